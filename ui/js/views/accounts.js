// Account and activation settings: the account rows and form, and activation at the operator's
// portal.
import { loadAccounts, loadProvisioning, setDefaultAccount } from "../accounts.js";
import { act } from "../commands.js";
import { loadContacts } from "../contacts.js";
import { $, el, toast } from "../dom.js";
import { loadExtStates, forgetExtStates } from "../extensions.js";
import { str, fmtWhen } from "../format.js";
import { showView } from "../nav.js";
import { refreshReg, regLineText, regClass } from "../registration.js";
import { state, changes } from "../state.js";

// The configuration fields the form takes from an account, in form order.
const ACC_FIELDS = ["display_name", "username", "domain", "auth_user", "outbound_proxy", "transport", "srtp", "regint"];
const PW_HINT = "Password salvata nel portachiavi. Lascia vuoto per non cambiarla.";

const form = $("account-form");
const field = (name) => form.elements.namedItem(name);
const activateForm = $("activate-form");

// The account open in the form, or null (a new account, or no form open).
let editingAccount = null;
// Whether the last activation state said this computer is activated.
let managed = false;

function accountRow(a, many) {
  const line = state.regLines.find((l) => l.id === a.id) || (a.enabled ? null : { type: "DISABLED", param: null });
  const row = el("div", "ol-row acc-row");
  const body = el("div", "acc-body");
  const title = el("strong", "acc-title");
  title.append(el("span", "acc-dot " + regClass(line)), a.name);
  if (a.is_default && many) title.appendChild(el("span", "tag", "Per chiamare"));
  if (a.managed) title.appendChild(el("span", "tag", "Dal portale"));
  if (a.pbx) title.appendChild(el("span", "tag", "Centralino"));
  let status = " " + a.username + "@" + a.domain + " · " + regLineText(line);
  if (!a.managed && a.enabled && !a.has_password) status += " · manca la password";
  body.append(title, el("div", "ol-status", status));

  const buttons = el("div", "ol-buttons");
  const button = (text, cls, onClick) => {
    const b = el("button", cls, text);
    b.type = "button";
    b.addEventListener("click", onClick);
    buttons.appendChild(b);
  };
  if (many && a.enabled && !a.is_default) button("Usa per chiamare", "secondary small", () => setDefaultAccount(a.id));
  if (!a.managed) {
    button("Modifica", "secondary small", () => openAccountForm(a));
    button("Elimina", "link danger small", () => deleteAccount(a));
  }
  row.append(body, buttons);
  return row;
}

export function renderAccounts() {
  const list = state.accounts.accounts || [];
  const box = $("acc-list");
  box.textContent = "";
  const many = list.length > 1;
  for (const a of list) box.appendChild(accountRow(a, many));
  const full = list.length >= (state.accounts.max || 8);
  $("acc-add").classList.toggle("hidden", full || !form.classList.contains("hidden"));
  // Only the first account cannot be skipped: once one exists (an activation made it, say),
  // the form open since the first start can be closed.
  $("acc-cancel").classList.toggle("hidden", list.length === 0);
}

// Opens the form on the account `a`, or empty for a new account when `a` is null.
export function openAccountForm(a) {
  const list = state.accounts.accounts || [];
  form.reset();
  editingAccount = a ? a.id : null;
  $("acc-form-title").textContent = a
    ? "Modifica «" + a.name + "»"
    : (list.length ? "Nuovo account" : "Il tuo account VoIP");
  if (a) {
    for (const name of ACC_FIELDS) field(name).value = str(a[name]);
    field("label").value = str(a.label);
    field("transport").value = a.transport || "udp";
    field("srtp").value = a.srtp || "off";
    field("regint").value = a.regint === undefined || a.regint === null ? "300" : String(a.regint);
    field("pbx").checked = a.pbx === true;
    field("enabled").checked = !!a.enabled;
  }
  field("password").value = "";
  $("pw-hint").textContent = a && a.has_password ? PW_HINT : "";
  $("form-error").textContent = "";
  $("acc-cancel").classList.toggle("hidden", list.length === 0);
  form.classList.remove("hidden");
  $("acc-add").classList.add("hidden");
  field("username").focus();
}

export function closeAccountForm() {
  form.classList.add("hidden");
  // A typed password is not kept in a hidden form.
  field("password").value = "";
  editingAccount = null;
  renderAccounts();
}

function optionalText(name) {
  const v = field(name).value.trim();
  return v ? v : null;
}

function readRegint() {
  const n = parseInt(field("regint").value, 10);
  if (Number.isNaN(n)) return 300;
  return Math.max(0, n);
}

// A refusal of the engine comes after the core has stored the change: the list is read again
// so it shows what is stored, and a new account that got in is changed by the next press
// rather than added a second time.
async function reloadAfterRefusal(account) {
  const known = new Set((state.accounts.accounts || []).map((a) => a.id));
  if (!(await loadAccounts()) || editingAccount !== null) return;
  const aor = ("sip:" + account.username + "@" + account.domain).toLowerCase();
  const stored = (state.accounts.accounts || []).find((a) => !known.has(a.id) && str(a.aor).toLowerCase() === aor);
  if (!stored) return;
  editingAccount = stored.id;
  $("acc-form-title").textContent = "Modifica «" + stored.name + "»";
}

async function saveAccount(e) {
  e.preventDefault();
  const account = {
    display_name: field("display_name").value.trim(),
    username: field("username").value.trim(),
    domain: field("domain").value.trim(),
    auth_user: optionalText("auth_user"),
    outbound_proxy: optionalText("outbound_proxy"),
    transport: field("transport").value,
    srtp: field("srtp").value,
    pbx: field("pbx").checked,
    regint: readRegint(),
  };
  const first = (state.accounts.accounts || []).length === 0;
  const submit = form.querySelector('button[type="submit"]');
  submit.disabled = true;
  $("form-error").textContent = "";
  const password = field("password").value;
  const r = await act("save_account", {
    id: editingAccount,
    label: field("label").value.trim(),
    enabled: field("enabled").checked,
    account,
    password: password === "" ? null : password,
  }, "form-error");
  submit.disabled = false;
  if (!r.ok) {
    await reloadAfterRefusal(account);
    return;
  }
  field("password").value = "";
  closeAccountForm();
  await loadAccounts();
  await refreshReg();
  forgetExtStates();
  toast("Account salvato");
  if (first) showView("phone");
}

export async function deleteAccount(a) {
  let question = "Eliminare l'account «" + a.name + "» (" + a.username + "@" + a.domain + ")? " +
    "La password salvata viene tolta dal portachiavi.";
  if ((state.accounts.accounts || []).length === 1) {
    question += " Non ci saranno più account: Nuvora non potrà chiamare né ricevere.";
  }
  if (!window.confirm(question)) return;
  const r = await act("delete_account", { id: a.id }, "acc-error");
  if (!r.ok) {
    // Refused by the engine, the deletion is stored all the same: the list shows it gone.
    await loadAccounts();
    const gone = !(state.accounts.accounts || []).some((x) => x.id === a.id);
    if (gone && !form.classList.contains("hidden") && editingAccount === a.id) closeAccountForm();
    $("acc-error").textContent = r.error;
    return;
  }
  if (!form.classList.contains("hidden") && editingAccount === a.id) closeAccountForm();
  await loadAccounts();
  await refreshReg();
  toast("Account «" + a.name + "» eliminato");
}

function renderProvisioning() {
  const p = state.provisioning;
  if (!p) return;
  managed = p.managed === true;
  $("prov-activate").classList.toggle("hidden", managed);
  $("prov-managed").classList.toggle("hidden", !managed);
  if (managed) {
    $("prov-tenant").textContent = p.tenant || "Configurato dal portale";
    const acc = (state.accounts.accounts || []).find((a) => a.managed);
    let summary = " ";
    if (acc) summary += acc.name + " · " + acc.username + "@" + acc.domain;
    if (p.last_check !== undefined && p.last_check !== null) summary += " · controllato " + fmtWhen(p.last_check);
    $("prov-summary").textContent = summary;
    $("prov-error").textContent = p.last_error ? "Ultimo controllo non riuscito: " + p.last_error : "";
  } else {
    const server = activateForm.elements.namedItem("server");
    if (!server.value && p.default_server) server.value = p.default_server;
    $("prov-server-box").open = !p.default_server;
  }
}

async function activate(e) {
  e.preventDefault();
  const submit = activateForm.querySelector('button[type="submit"]');
  submit.disabled = true;
  submit.textContent = "Attivazione…";
  const code = activateForm.elements.namedItem("code");
  const r = await act("activate_device", {
    server: activateForm.elements.namedItem("server").value.trim(),
    code: code.value,
  }, "activate-error");
  submit.disabled = false;
  submit.textContent = "Attiva";
  if (!r.ok) return;
  code.value = "";
  await loadAccounts();
  await loadProvisioning();
  await loadExtStates();
  await loadContacts();
  toast(r.value ? "Nuvora configurato per " + r.value : "Nuvora configurato");
  showView("phone");
}

async function refreshProvisioning() {
  const button = $("prov-refresh");
  button.disabled = true;
  const r = await act("provisioning_refresh", {}, "prov-error");
  button.disabled = false;
  await loadProvisioning();
  // A failure the core does not record (a missing device token) would otherwise vanish.
  if (!r.ok && managed && !$("prov-error").textContent) $("prov-error").textContent = r.error;
  if (r.ok) toast("Configurazione aggiornata");
}

async function deactivate() {
  const question = "Disattivare Nuvora su questo PC? Account e interni del portale verranno tolti; " +
    "per riattivarlo servirà un nuovo codice.";
  if (!window.confirm(question)) return;
  const r = await act("deactivate_device", {}, "prov-error");
  if (!r.ok) return;
  await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  await loadContacts();
  toast("Questo PC è stato disattivato");
}

form.addEventListener("submit", saveAccount);
// A refused field inside the closed advanced settings could not show why the form is not sent.
form.addEventListener("invalid", (e) => {
  const box = e.target.closest("details");
  if (box) box.open = true;
}, true);
activateForm.addEventListener("submit", activate);
$("acc-add").addEventListener("click", () => openAccountForm(null));
$("acc-cancel").addEventListener("click", closeAccountForm);
$("prov-refresh").addEventListener("click", refreshProvisioning);
$("prov-deactivate").addEventListener("click", deactivate);
changes.addEventListener("accounts", () => renderAccounts());
changes.addEventListener("regLines", () => renderAccounts());
changes.addEventListener("provisioning", () => renderProvisioning());
