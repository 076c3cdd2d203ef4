// The page's copy of the speed-key panel: its loading.
import { quiet } from "./commands.js";
import { state, changed } from "./state.js";

export function isPanel(v) {
  return !!v && typeof v === "object" && Array.isArray(v.keys);
}

// A failure, or an empty answer, keeps the copy as it is.
export async function loadKeys() {
  const r = await quiet("get_keys");
  if (r.ok && isPanel(r.value)) state.panel = r.value;
  changed("panel");
}
