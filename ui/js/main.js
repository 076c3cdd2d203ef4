// Start-up of the page: every view wires itself as it loads; then the seven event
// subscriptions, and the loads in their order, each waiting for the one before. Only this
// module knows the views; they meet through the shared state (state.js).
import { loadAccounts, loadProvisioning } from "./accounts.js";
import { dial, onSipEvent } from "./calls.js";
import { listen, failureText } from "./commands.js";
import { loadContacts } from "./contacts.js";
import { $, toast } from "./dom.js";
import { loadExtStates, setExtState, forgetExtStates } from "./extensions.js";
import { str } from "./format.js";
import { showView } from "./nav.js";
import { loadKeys } from "./panel.js";
import { refreshReg } from "./registration.js";
import { changeVolume } from "./volume.js";
import { openAccountForm } from "./views/accounts.js";
import "./views/call.js";
import "./views/contacts.js";
import { loadHistory } from "./views/history.js";
import "./views/keys.js";
import "./views/phone.js";
import { loadForwarding } from "./views/settings.js";
import "./views/support.js";

async function onProvisioningChanged(payload) {
  await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  if (payload && payload.revoked === true) {
    forgetExtStates();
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
    // The views draw it before the next frame, with every other state that came meanwhile.
    setExtState(p.number, p.state);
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
