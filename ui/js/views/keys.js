// The speed-key panel: its two homes (a column beside the phone in a wide window, a page of the
// phone view otherwise); what a key does by the state of the phone; the key sheet, the panel's
// options and size; and the call screen's small key grids.
import { callName, dial, focusedCall, isConsultation } from "../calls.js";
import { act } from "../commands.js";
import { $, el, toast } from "../dom.js";
import { extState, extDot, extText, stateClass } from "../extensions.js";
import { str } from "../format.js";
import { contactFor, isExtension, resolveTarget, trimSpace } from "../numbers.js";
import { isPanel } from "../panel.js";
import { state, changes } from "../state.js";

export const KEY_COUNTS = [8, 16, 32, 64, 128];

const wideMQ = window.matchMedia("(min-width: 720px)");

let keysEdit = false;
let keysPage = 0;
let keysSig = "";
let editingKey = -1;

// ---- The panel's copy ----

const keyCount = () => state.panel.keys.length;
const pageSize = () => Math.min(16, keyCount()) || 16;
const pageCount = () => Math.max(1, Math.ceil(keyCount() / pageSize()));

function showPanel() {
  $("keys-during").value = str(state.panel.during_call) || "blind";
  $("keys-pickup").value = str(state.panel.pickup_prefix);
  fillCountSelects();
  renderKeys(true);
}

function fillCountSelects() {
  for (const id of ["keys-count", "set-keys-count"]) {
    const select = $(id);
    if (select.options.length === 0) {
      for (const n of KEY_COUNTS) {
        const o = el("option", null, n + " tasti");
        o.value = String(n);
        select.appendChild(o);
      }
    }
    select.value = String(keyCount());
  }
}

// Sends the whole panel; the answer, as the core stored it, becomes the copy.
async function saveKeys(panel, errTarget = "keys-error") {
  const r = await act("save_keys", { panel }, errTarget);
  if (r.ok && isPanel(r.value)) {
    state.panel = r.value;
    renderKeys(true);
  }
  return r;
}

// ---- What a key is and does ----

// What a key does is decided by the call on the call screen.
function keyContext() {
  const c = focusedCall();
  if (!c || c.state === "closed") return { kind: "idle", call: null };
  if (c.state === "incoming") return { kind: "forward", call: c };
  if (c.state === "active" && !isConsultation(c)) return { kind: "transfer", call: c };
  return { kind: "busy", call: c };
}

function keyLabel(k) {
  if (str(k.label)) return str(k.label);
  const c = contactFor(k.number);
  return c && str(c.name) ? str(c.name) : str(k.number);
}

function keyTitle(k, ctx, word) {
  const name = keyLabel(k);
  const who = name === str(k.number) ? name : name + " (" + str(k.number) + ")";
  const st = word ? " · " + extText(word) : "";
  if (keysEdit) return "Modifica il tasto " + who;
  if (ctx.kind === "transfer") {
    return state.panel.during_call === "consult"
      ? "Parla prima con " + who + ", poi trasferisci" + st
      : "Passa la chiamata a " + who + st;
  }
  if (ctx.kind === "forward") return "Inoltra la chiamata a " + who + st;
  if (word === "ringing" && str(state.panel.pickup_prefix)) return "Squilla il telefono di " + who + ": tocca per rispondere tu";
  return "Chiama " + who + st;
}

function keyButton(k, pos, full, ctx, onKey) {
  const b = el("button", "skey");
  b.type = "button";
  let title;
  if (!k) {
    b.classList.add("vacant");
    b.appendChild(el("span", "skey-plus", "+"));
    title = "Tasto " + (pos + 1) + " libero: tocca per memorizzare un numero";
  } else {
    const word = extState(k.number);
    if (word && stateClass(word)) b.classList.add("st-" + word);
    const top = el("span", "skey-top");
    const dot = extDot(k.number);
    if (dot) top.appendChild(dot);
    top.appendChild(el("span", "skey-label", keyLabel(k)));
    b.appendChild(top);
    const pickup = full && ctx.kind === "idle" && word === "ringing" && str(state.panel.pickup_prefix);
    b.appendChild(el("span", "skey-num", pickup ? "Rispondi" : str(k.number)));
    title = keyTitle(k, ctx, word);
  }
  b.title = title;
  b.setAttribute("aria-label", title);
  b.addEventListener("click", () => onKey(pos));
  return b;
}

// The full grid shows the current page, vacant keys included; a small grid every programmed key.
function fillGrid(box, onKey, full, ctx) {
  const keys = state.panel.keys;
  let positions;
  if (full) {
    const size = pageSize();
    const start = keysPage * size;
    positions = [];
    for (let p = start; p < Math.min(start + size, keys.length); p++) positions.push(p);
    box.style.setProperty("--rows", String(Math.ceil(size / 4)));
  } else {
    positions = keys.map((k, p) => (k ? p : -1)).filter((p) => p >= 0);
    box.classList.toggle("hidden", positions.length === 0);
  }
  box.replaceChildren(...positions.map((p) => keyButton(keys[p], p, full, ctx, onKey)));
}

function renderPages() {
  const box = $("keys-pages");
  box.textContent = "";
  const count = pageCount();
  box.classList.toggle("hidden", count < 2);
  if (count < 2) return;
  const size = pageSize();
  for (let i = 0; i < count; i++) {
    const first = i * size;
    const last = Math.min(first + size, keyCount());
    const rings = state.panel.keys.slice(first, last).some((k) => k && extState(k.number) === "ringing");
    const b = el("button", "kpage", String(i + 1));
    b.type = "button";
    b.setAttribute("role", "tab");
    b.setAttribute("aria-selected", String(i === keysPage));
    if (i === keysPage) b.classList.add("active");
    if (rings) b.classList.add("ringing");
    b.title = "Tasti da " + (first + 1) + " a " + last + (rings ? " · squilla un collega" : "");
    b.addEventListener("click", () => {
      keysPage = i;
      renderKeys(true);
    });
    box.appendChild(b);
  }
}

// Draws the panel; cheap when nothing it shows has changed, unless forced. Whether it drew.
// The states it shows are those of its own keys' numbers.
function renderKeys(force) {
  if (keysPage >= pageCount()) keysPage = pageCount() - 1;
  const ctx = keyContext();
  const sig = JSON.stringify([
    state.panel, keysEdit, keysPage, ctx.kind, ctx.call ? ctx.call.id : null, ctx.call ? callName(ctx.call) : null,
    state.pbxMode, state.panel.keys.map((k) => (k ? extState(k.number) : null)), state.contacts.length, wideMQ.matches,
  ]);
  if (!force && sig === keysSig) return false;
  keysSig = sig;

  const name = ctx.call ? callName(ctx.call) : "";
  $("keys-hint").textContent = keysEdit ? "Tocca un tasto per modificarlo"
    : ctx.kind === "transfer" ? "Tocca per passare " + name
    : ctx.kind === "forward" ? "Tocca per inoltrare " + name
    : "";
  const panel = $("keys-panel");
  panel.classList.toggle("editing", keysEdit);
  panel.dataset.ctx = keysEdit ? "edit" : ctx.kind;

  renderPages();
  fillGrid($("keys-grid"), pressKey, true, ctx);
  fillGrid($("xfer-keys"), (p) => pickTarget("xfer-number", p), false, ctx);
  fillGrid($("deflect-keys"), (p) => pickTarget("deflect-number", p), false, ctx);
  fitCallScreen();

  $("keys-edit").textContent = keysEdit ? "Fine" : "Modifica tasti";
  $("keys-options").classList.toggle("hidden", !keysEdit);
  $("pickup-row").classList.toggle("hidden", !state.pbxMode);
  $("keys-side-btn").textContent = wideMQ.matches ? "Nascondi pulsantiera" : "Affianca al telefono";
  return true;
}

async function pressKey(p) {
  const k = state.panel.keys[p];
  if (keysEdit || !k) {
    openKeyEditor(p);
    return;
  }
  const ctx = keyContext();
  const name = keyLabel(k);
  const number = str(k.number);
  if (ctx.kind === "transfer") {
    if (state.panel.during_call === "consult") {
      await dial(number, ctx.call.id);
      return;
    }
    const r = await act("transfer", { callId: ctx.call.id, target: number }, null);
    if (r.ok) toast("Chiamata passata a " + name);
  } else if (ctx.kind === "forward") {
    const r = await act("deflect", { callId: ctx.call.id, target: number }, null);
    if (r.ok) toast("Chiamata inoltrata a " + name);
  } else if (ctx.kind === "busy") {
    toast("Prima concludi la chiamata in corso o il trasferimento");
  } else if (extState(number) === "ringing" && str(state.panel.pickup_prefix)) {
    // The PBX's pickup code before the colleague's extension answers the call ringing there.
    toast("Rispondi al posto di " + name + "…");
    await dial(str(state.panel.pickup_prefix) + number, null);
  } else {
    await dial(number, null);
  }
}

// A key of the call screen's small grids only fills the field; the user then chooses there.
function pickTarget(fieldId, p) {
  const k = state.panel.keys[p];
  if (!k) return;
  const field = $(fieldId);
  field.value = str(k.number);
  field.focus();
}

// The call screen never scrolls: the small grids give up whole rows from the bottom instead.
function fitCallScreen() {
  for (const b of document.querySelectorAll("#xfer-keys .skey, #deflect-keys .skey")) b.classList.remove("over");
  const screen = $("call");
  if (screen.classList.contains("hidden")) return;
  for (const id of ["deflect-keys", "xfer-keys"]) {
    const grid = $(id);
    if (grid.getClientRects().length === 0) continue;
    let keys = [...grid.children];
    while (screen.scrollHeight > screen.clientHeight + 1 && keys.length > 0) {
      const row = keys.length % 4 || 4;
      for (const k of keys.slice(-row)) k.classList.add("over");
      keys = keys.slice(0, -row);
    }
  }
}

// ---- Size, options and placement ----

async function setKeyCount(n, errTarget) {
  const keys = state.panel.keys;
  const lost = keys.slice(n).filter(Boolean);
  if (lost.length > 0) {
    const what = lost.length === 1 ? "un tasto programmato" : lost.length + " tasti programmati";
    const names = lost.slice(0, 3).map(keyLabel).join(", ") + (lost.length > 3 ? "…" : "");
    if (!window.confirm("Con " + n + " tasti si perdono " + what + " (" + names + "). Continuare?")) {
      fillCountSelects();
      return;
    }
  }
  const next = keys.slice(0, n);
  while (next.length < n) next.push(null);
  const r = await act("save_keys", { panel: { ...state.panel, count: n, keys: next } }, errTarget);
  if (r.ok && isPanel(r.value)) {
    state.panel = r.value;
    if (keysPage >= pageCount()) keysPage = pageCount() - 1;
    renderKeys(true);
    toast("Pulsantiera da " + n + " tasti");
  }
  fillCountSelects();
}

function fillFromExtensions() {
  const onKeys = new Set(state.panel.keys.filter(Boolean).map((k) => str(k.number)));
  const found = [];
  for (const c of state.contacts) {
    for (const p of Array.isArray(c.phones) ? c.phones : []) {
      if (!isExtension(p)) continue;
      const number = trimSpace(p.number);
      if (number && !onKeys.has(number) && !found.includes(number)) found.push(number);
    }
  }
  if (found.length === 0) {
    toast("Nessun interno in rubrica da aggiungere");
    return;
  }
  const keys = state.panel.keys.map((k) => (k || found.length === 0 ? k : { label: "", number: found.shift() }));
  saveKeys({ ...state.panel, keys }).then((r) => {
    if (r.ok) toast("Tasti liberi riempiti con gli interni della rubrica");
  });
}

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

// ---- The key sheet ----

const keyForm = $("key-form");

function openKeyEditor(p) {
  editingKey = p;
  const keys = state.panel.keys;
  const k = keys[p];
  $("key-title").textContent = "Tasto " + (p + 1) + (k ? "" : " (libero)");
  keyForm.elements.number.value = k ? str(k.number) : "";
  keyForm.elements.label.value = k ? str(k.label) : "";
  const pos = keyForm.elements.pos;
  pos.textContent = "";
  keys.forEach((other, i) => {
    const text = i === p ? " (questo)" : other ? " · scambia con " + keyLabel(other) : " · libero";
    const o = el("option", null, (i + 1) + text);
    o.value = String(i);
    pos.appendChild(o);
  });
  pos.value = String(p);
  $("key-clear").classList.toggle("hidden", !k);
  $("key-error").textContent = "";
  $("key-dialog").classList.remove("hidden");
  keyForm.elements.number.focus();
}

function closeKeyEditor() {
  $("key-dialog").classList.add("hidden");
  editingKey = -1;
}

keyForm.addEventListener("submit", async (e) => {
  e.preventDefault();
  const p = editingKey;
  if (p < 0) return;
  const typed = trimSpace(keyForm.elements.number.value);
  if (!typed) {
    $("key-error").textContent = "Scrivi un numero, un interno o un nome della rubrica";
    return;
  }
  const number = resolveTarget(typed);
  if (!/[0-9@]/.test(number)) {
    $("key-error").textContent = "«" + typed + "» non è in rubrica: scrivi il numero";
    return;
  }
  const keys = [...state.panel.keys];
  const q = Number(keyForm.elements.pos.value);
  const aside = keys[q];
  keys[q] = { label: trimSpace(keyForm.elements.label.value), number };
  if (q !== p) keys[p] = aside || null;
  const r = await act("save_keys", { panel: { ...state.panel, keys } }, "key-error");
  if (!r.ok || !isPanel(r.value)) return;
  state.panel = r.value;
  closeKeyEditor();
  keysPage = Math.floor(q / pageSize());
  renderKeys(true);
});

$("key-cancel").addEventListener("click", closeKeyEditor);
$("key-dialog").addEventListener("click", (e) => {
  if (e.target === $("key-dialog")) closeKeyEditor();
});
$("key-clear").addEventListener("click", async () => {
  const p = editingKey;
  if (p < 0) return;
  const keys = [...state.panel.keys];
  keys[p] = null;
  const r = await saveKeys({ ...state.panel, keys });
  if (r.ok) closeKeyEditor();
});

// ---- Wiring ----

$("keys-edit").addEventListener("click", () => {
  keysEdit = !keysEdit;
  renderKeys(true);
});
$("keys-during").addEventListener("change", (e) => saveKeys({ ...state.panel, during_call: e.target.value }));
$("keys-pickup").addEventListener("change", (e) => saveKeys({ ...state.panel, pickup_prefix: trimSpace(e.target.value) }));
$("keys-fill").addEventListener("click", fillFromExtensions);
$("keys-count").addEventListener("change", (e) => setKeyCount(Number(e.target.value), "keys-error"));
$("set-keys-count").addEventListener("change", (e) => setKeyCount(Number(e.target.value), "set-keys-error"));
$("keys-side-btn").addEventListener("click", async () => {
  // The core widens or narrows the window; the change of width then moves the panel.
  const side = !wideMQ.matches;
  const r = await act("set_keys_side", { side }, "keys-error");
  if (r.ok) state.panel = { ...state.panel, side };
});

$("mode-pad").addEventListener("click", () => setPhoneMode("pad"));
$("mode-keys").addEventListener("click", () => setPhoneMode("keys"));
wideMQ.addEventListener("change", placePanel);
window.addEventListener("resize", () => requestAnimationFrame(fitCallScreen));
changes.addEventListener("contacts", () => renderKeys(true));
changes.addEventListener("accounts", () => renderKeys(true));
changes.addEventListener("panel", showPanel);
changes.addEventListener("extStates", () => renderKeys(false));
// The call screen was drawn: the call in focus decides what a key does, and the small grids
// must fit what the screen shows now.
changes.addEventListener("callScreen", () => {
  if (!renderKeys(false)) fitCallScreen();
});

let storedMode = null;
try {
  storedMode = localStorage.getItem("phoneMode");
} catch (e) {
  storedMode = null;
}
setPhoneMode(storedMode === "keys" ? "keys" : "pad");
fillCountSelects();
placePanel();
