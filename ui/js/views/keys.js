// The speed-key panel: its copy and the extension states, its place beside the dialler or in
// its own column, and the pad/keys switch; the keys themselves are still to be built.
import { quiet } from "../commands.js";
import { $ } from "../dom.js";
import { state, changes } from "../state.js";

const wideMQ = window.matchMedia("(min-width: 720px)");

export async function loadExtStates() {
  const r = await quiet("get_ext_states");
  state.extStates = r.ok && r.value && typeof r.value === "object" ? r.value : {};
}

export function setExtState(number, extState) {
  state.extStates[number] = extState;
}

export function forgetExtStates() {
  state.extStates = {};
}

export async function loadKeys() {
  const r = await quiet("get_keys");
  if (r.ok && r.value) state.panel = r.value;
  renderKeys(true);
}

// Draws the panel (with `force` even when nothing it shows has changed); nothing to draw yet.
export function renderKeys(force) {}

// Hides the rows of the call screen's small key grids that do not fit; none yet.
export function fitCallScreen() {}

function setPhoneMode(mode) {
  try {
    localStorage.setItem("phoneMode", mode);
  } catch (e) {
    // The mode then lasts until the page reloads.
  }
  for (const [id, m] of [["mode-pad", "pad"], ["mode-keys", "keys"]]) {
    $(id).classList.toggle("active", m === mode);
    $(id).setAttribute("aria-selected", String(m === mode));
  }
  $("pad-area").classList.toggle("hidden", mode === "keys");
  $("keys-area").classList.toggle("hidden", mode === "pad");
}

function placePanel() {
  const home = wideMQ.matches ? $("keys-side") : $("keys-area");
  const p = $("keys-panel");
  if (p.parentElement !== home) home.appendChild(p);
  renderKeys(true);
}

$("mode-pad").addEventListener("click", () => setPhoneMode("pad"));
$("mode-keys").addEventListener("click", () => setPhoneMode("keys"));
wideMQ.addEventListener("change", placePanel);
changes.addEventListener("contacts", () => renderKeys(true));

let storedMode = null;
try {
  storedMode = localStorage.getItem("phoneMode");
} catch (e) {
  storedMode = null;
}
setPhoneMode(storedMode === "keys" ? "keys" : "pad");
placePanel();
