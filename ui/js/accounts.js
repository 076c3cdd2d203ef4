// The page's copy of the accounts and of the activation state, which every view reads: their
// loading, the line for calls, and which accounts are enabled.
import { act, quiet } from "./commands.js";
import { toast } from "./dom.js";
import { state, changed } from "./state.js";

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
  changed("accounts");
  return (state.accounts.accounts || []).length > 0;
}

export async function setDefaultAccount(id) {
  const r = await act("set_default_account", { id }, null);
  await loadAccounts();
  if (!r.ok) return;
  const a = (state.accounts.accounts || []).find((x) => x.id === id);
  if (a) toast("Le chiamate partono da «" + a.name + "»");
}

// An answer that cannot be read leaves the copy as it was.
export async function loadProvisioning() {
  const r = await quiet("provisioning_status");
  if (!r.ok || !r.value) return;
  state.provisioning = r.value;
  changed("provisioning");
}
