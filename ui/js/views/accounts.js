// Account and activation settings: the page's copy of the accounts, which the other views read,
// and the account form; the account rows and the activation section are still to be built.
import { act } from "../commands.js";
import { $ } from "../dom.js";
import { state, changes, changed } from "../state.js";

export function enabledAccounts() {
  return (state.accounts.accounts || []).filter((a) => a.enabled);
}

export function severalLines() {
  return enabledAccounts().length > 1;
}

// Whether at least one account exists (false also when the list cannot be read).
export async function loadAccounts() {
  const r = await act("get_accounts", {}, "acc-error");
  if (!r.ok) return false;
  if (r.value) state.accounts = r.value;
  state.pbxMode = enabledAccounts().some((a) => a.pbx);
  renderAccounts();
  changed("accounts");
  return (state.accounts.accounts || []).length > 0;
}

// The account rows with each account's registration line; nothing to draw yet.
export function renderAccounts() {}

export function openAccountForm() {
  const list = state.accounts.accounts || [];
  $("account-form").classList.remove("hidden");
  $("acc-form-title").textContent = list.length ? "Nuovo account" : "Il tuo account VoIP";
  $("acc-cancel").classList.toggle("hidden", list.length === 0);
  $("acc-add").classList.add("hidden");
}

// The activation section; nothing to load yet.
export async function loadProvisioning() {}

changes.addEventListener("regLines", () => renderAccounts());
