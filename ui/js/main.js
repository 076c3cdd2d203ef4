// Start-up of the page: every view wires itself as it loads; then the seven event
// subscriptions, and the loads in their order, each waiting for the one before.
import { onSipEvent } from "./calls.js";
import { listen, failureText } from "./commands.js";
import { $, toast } from "./dom.js";
import { str } from "./format.js";
import { showView } from "./nav.js";
import { refreshReg } from "./registration.js";
import { loadAccounts, loadProvisioning, openAccountForm } from "./views/accounts.js";
import "./views/call.js";
import { loadContacts, renderContacts, fillSuggestions } from "./views/contacts.js";
import { loadHistory } from "./views/history.js";
import { loadKeys, loadExtStates, setExtState, forgetExtStates, renderKeys } from "./views/keys.js";
import { dial, changeVolume } from "./views/phone.js";
import { loadForwarding } from "./views/settings.js";
import "./views/support.js";

async function onProvisioningChanged(payload) {
  await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  if (payload && payload.revoked === true) {
    forgetExtStates();
    renderContacts();
    toast("Questo PC è stato disattivato dall'amministratore", 6000);
  }
}

const SUBSCRIPTIONS = [
  ["sip-event", (e) => onSipEvent(e.payload)],
  ["history-updated", () => {
    if ($("view-history").classList.contains("active")) loadHistory();
  }],
  ["contacts-updated", () => loadContacts()],
  ["provisioning-changed", (e) => onProvisioningChanged(e.payload)],
  ["ext-state", (e) => {
    const p = e.payload || {};
    setExtState(p.number, p.state);
    renderContacts();
    fillSuggestions();
    renderKeys(false);
  }],
  ["call-forwarded", (e) => toast("Chiamata inoltrata a " + str((e.payload || {}).target))],
  ["dial-request", (e) => dial(str(e.payload), null)],
];

async function start() {
  for (const [event, handler] of SUBSCRIPTIONS) {
    try {
      await listen(event, handler);
    } catch (e) {
      toast(failureText(e));
    }
  }
  const hasAccount = await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  await loadExtStates();
  await loadContacts();
  await loadKeys();
  loadForwarding().catch(() => {});
  changeVolume(0);
  if (hasAccount) {
    showView("phone");
  } else {
    showView("settings");
    openAccountForm(null);
  }
}

start();
