// Colleagues' extension states by number, as the core reports them: their loading, each event
// applied as it comes, the views told once a frame, and how a state reads and shows.
import { quiet } from "./commands.js";
import { el, nextFrame } from "./dom.js";
import { str } from "./format.js";
import { trimSpace } from "./numbers.js";
import { state, changed } from "./state.js";

export const EXT_TEXT = {
  free: "Libero",
  ringing: "Squilla",
  busy: "Al telefono",
  offline: "Non connesso",
  unknown: "Stato sconosciuto",
};

// Numbers whose state changed since the views were last told.
let pending = new Set();

function announce() {
  const numbers = pending;
  pending = new Set();
  if (numbers.size > 0) changed("extStates", { numbers });
}

// Every state replaced: the views hear of it at once. The table has no prototype, so that any
// number's text (even "__proto__") is an entry of its own, changed in place.
function replaceAll(states) {
  state.extStates = states;
  pending = new Set();
  changed("extStates", { all: true });
}

export async function loadExtStates() {
  const r = await quiet("get_ext_states");
  const v = r.ok && r.value && typeof r.value === "object" && !Array.isArray(r.value) ? r.value : {};
  replaceAll(Object.assign(Object.create(null), v));
}

// A PBX full of extensions sends its states in bursts: each is stored at once, in order, and
// the views draw what changed once before the next frame.
export function setExtState(number, word) {
  if (number === undefined || number === null) return;
  const key = String(number);
  if (key in state.extStates && state.extStates[key] === word) return;
  state.extStates[key] = word;
  pending.add(key);
  nextFrame(announce);
}

export function forgetExtStates() {
  replaceAll(Object.create(null));
}

// Only on a PBX; the number must be the one the core reports, exactly, once trimmed.
export function extState(number) {
  if (!state.pbxMode) return null;
  const word = state.extStates[trimSpace(number)];
  return word === undefined || word === null || word === "" ? null : String(word);
}

// A word the table does not know is shown as it came.
export function extText(word) {
  return Object.prototype.hasOwnProperty.call(EXT_TEXT, word) ? EXT_TEXT[word] : str(word);
}

// The state word as a class name, when it can be one (the engine's words are not ours).
export function stateClass(word) {
  return /^[A-Za-z][A-Za-z0-9_-]*$/.test(str(word)) ? word : null;
}

export function extDot(number) {
  const word = extState(number);
  if (!word) return null;
  const dot = el("span", "ext-dot");
  const cls = stateClass(word);
  if (cls) dot.classList.add(cls);
  dot.title = extText(word);
  dot.setAttribute("aria-label", extText(word));
  return dot;
}
