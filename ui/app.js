// Nuvora's page script: shared helpers, registration pill, start-up, phone, call screen and calls.
"use strict";

// The shell defines both before this script runs; the page uses nothing else of it.
const bridge = { invoke: window.invoke, listen: window.listen };

/* ====================================================================================== */
/* Shared constants and state                                                              */
/* ====================================================================================== */

const KEYS = [
  ["1", ""], ["2", "ABC"], ["3", "DEF"],
  ["4", "GHI"], ["5", "JKL"], ["6", "MNO"],
  ["7", "PQRS"], ["8", "TUV"], ["9", "WXYZ"],
  ["*", ""], ["0", "+"], ["#", ""],
];

const PHONE_LABELS = ["Ufficio", "Cellulare", "Casa", "Centralino", "Interno", "Telefono", "Altro"];

const CLOSE_REASONS = {
  401: "Autenticazione fallita",
  403: "Chiamata non consentita",
  404: "Numero inesistente",
  407: "Autenticazione fallita",
  408: "Nessuna risposta",
  480: "Non disponibile",
  486: "Occupato",
  487: "Chiamata annullata",
  488: "Formato audio non accettato",
  503: "Servizio non disponibile",
  603: "Chiamata rifiutata",
};

const DTMF_KEYS = "0123456789*#";
const CLOSE_DELAY_MS = 1500;

// Registration lines of the last registration answer, one per stored account.
let regLines = [];
let toastTimer = null;

// The page's copies of the core's data, replaced whole after every change.
let accounts = { accounts: [], default: null, max: 8 };
let contacts = [];
let extStates = {};
let pbxMode = false;
let panel = { count: 16, keys: new Array(16).fill(null), during_call: "blind", pickup_prefix: "**", side: false };

// Calls by the engine's call id, in the order each id first appeared.
const calls = new Map();
let focusId = null;
let screenOpen = false;
let pendingDial = null;

const $ = (id) => document.getElementById(id);
// Event fields and answers may be missing or null; both read as the empty text.
const str = (v) => (v === undefined || v === null ? "" : String(v));
const numberInput = $("number");

/* ====================================================================================== */
/* Shared functions                                                                         */
/* ====================================================================================== */

function toast(msg, ms = 3500) {
  const t = $("toast");
  t.textContent = msg;
  t.classList.remove("hidden");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.add("hidden"), ms);
}

function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  $("toast").classList.add("hidden");
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function buildPad(container, onKey) {
  for (const [digit, letters] of KEYS) {
    const b = el("button", null, digit);
    b.type = "button";
    b.appendChild(el("small", null, letters));
    b.addEventListener("click", () => onKey(digit));
    container.appendChild(b);
  }
}

// The core rejects with its failure text; anything else is shown as its own text.
function failureText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// A command whose failure the page does not show (loaders that fall back to empty copies).
async function quiet(cmd, args) {
  try {
    return { ok: true, value: await bridge.invoke(cmd, args || {}) };
  } catch (e) {
    return { ok: false, error: failureText(e) };
  }
}

async function act(cmd, args, errTarget = "call-error") {
  try {
    const value = await bridge.invoke(cmd, args || {});
    if (errTarget) {
      const line = $(errTarget);
      if (line) line.textContent = "";
    }
    return { ok: true, value };
  } catch (e) {
    const text = failureText(e);
    const line = errTarget ? $(errTarget) : null;
    if (line) line.textContent = text;
    else toast(text);
    return { ok: false, error: text };
  }
}

// Addresses come from the network: a "%" that starts no valid escape leaves the text as it is.
function userPart(uri) {
  const text = str(uri);
  const m = /^sips?:([^@;>]+)@/.exec(text);
  const raw = m ? m[1] : text.replace(/^sips?:/, "");
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return raw;
  }
}

function normNumber(n) {
  let s = str(n).trim();
  if (s.startsWith("tel:") || s.startsWith("sip:")) s = s.slice(4);
  const at = s.indexOf("@");
  if (at >= 0) s = s.slice(0, at);
  const plus = s.trim().startsWith("+");
  const digits = s.replace(/[^0-9]/g, "");
  let intl = null;
  if (plus) intl = digits;
  else if (digits.startsWith("00")) intl = digits.slice(2);
  if (intl === null) return digits;
  return intl.startsWith("39") ? intl.slice(2) : "00" + intl;
}

function sameNumber(a, b) {
  const x = normNumber(a);
  const y = normNumber(b);
  if (x.length < 3 || y.length < 3) return false;
  if (x === y) return true;
  return x.length >= 9 && y.length >= 9 && x.slice(-9) === y.slice(-9);
}

function resolveTarget(t) {
  if (!t || /[0-9@]/.test(t)) return t;
  const q = t.toLowerCase();
  const c = contacts.find((c) => String(c.name || "").toLowerCase().includes(q) && (c.phones || []).length > 0);
  return c ? c.phones[0].number : t;
}

function fmtDuration(s) {
  const total = Math.max(0, Math.floor(s));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + sec : m + ":" + sec;
}

function fmtWhen(unix) {
  const d = new Date(unix * 1000);
  const time = d.toLocaleTimeString("it-IT", { hour: "2-digit", minute: "2-digit" });
  if (d.toDateString() === new Date().toDateString()) return time;
  return d.toLocaleDateString("it-IT", { day: "2-digit", month: "2-digit" }) + " " + time;
}

function closeReason(param) {
  const m = /^\d+/.exec(str(param));
  if (!m) return null;
  return CLOSE_REASONS[Number(m[0])] || null;
}

/* ====================================================================================== */
/* Navigation                                                                               */
/* ====================================================================================== */

function showView(name) {
  for (const v of document.querySelectorAll(".view")) v.classList.toggle("active", v.id === "view-" + name);
  for (const b of document.querySelectorAll(".tabs button")) b.classList.toggle("active", b.dataset.view === name);
  if (name === "history") loadHistory();
  else if (name === "contacts") renderContacts();
  else if (name === "settings") {
    loadAudio();
    loadForwarding();
    loadOutlook().catch(() => {});
    loadProvisioning();
    loadMoh();
    loadWindow();
  }
  if (name !== "settings") stopMoh();
  if (name === "phone") numberInput.focus();
}

for (const b of document.querySelectorAll(".tabs button")) {
  b.addEventListener("click", () => showView(b.dataset.view));
}
$("reg").addEventListener("click", () => showView("settings"));
$("fwd-badge").addEventListener("click", () => showView("settings"));
$("help-btn").addEventListener("click", () => openSupport());

/* ====================================================================================== */
/* Registration pill                                                                        */
/* ====================================================================================== */

function regLineText(st) {
  const type = st ? st.type : null;
  if (type === "REGISTER_OK" || type === "NO_REGISTER") return "in linea";
  if (type === "REGISTER_FAIL") return st.param ? "non registrato (" + st.param + ")" : "non registrato";
  if (type === "DISABLED") return "disattivato";
  if (type === "UNREGISTERING") return "disconnessione…";
  return "registrazione…";
}

function regClass(st) {
  if (!st) return "st-busy";
  if (st.type === "REGISTER_OK" || st.type === "NO_REGISTER") return "st-ok";
  if (st.type === "REGISTER_FAIL") return "st-fail";
  if (st.type === "DISABLED") return "st-off";
  return "st-busy";
}

function openDiagnostics(text) {
  const line = $("engine-error");
  line.textContent = text;
  const box = line.closest("details");
  if (box) box.open = true;
}

function setReg(state) {
  const pill = $("reg");
  pill.classList.remove("ok", "fail", "busy");
  const s = state || {};
  const type = str(s.type);
  const param = str(s.param);
  regLines = Array.isArray(s.accounts) ? s.accounts : [];

  let dot = null;
  let text;
  switch (type) {
    case "REGISTER_OK":
      dot = "ok";
      text = param ? "In linea · " + param : "In linea";
      break;
    case "REGISTER_PARTIAL":
      dot = "busy";
      text = param + " in linea";
      break;
    case "REGISTERING":
      dot = "busy";
      text = "Registrazione…";
      break;
    case "ENGINE_STARTING":
    case "ENGINE_READY":
      dot = "busy";
      text = "Avvio…";
      break;
    case "REGISTER_FAIL":
      dot = "fail";
      text = param ? "Non registrato (" + param + ")" : "Non registrato";
      break;
    case "UNREGISTERING":
      text = "Disconnessione…";
      break;
    case "NO_ACCOUNT":
      text = "Non configurato";
      break;
    case "ENGINE_OUTDATED": {
      dot = "fail";
      text = "Reinstalla Nuvora";
      const warning = "Attenzione: " + param + ".";
      openDiagnostics(warning);
      if (!window.__outdatedShown) {
        window.__outdatedShown = true;
        toast(warning, 12000);
      }
      break;
    }
    case "ENGINE_FAILED":
    case "ENGINE_STOPPED":
      dot = "fail";
      text = "Motore non attivo";
      openDiagnostics("Motore telefonico non attivo" + (param ? ": " + param : " (si è fermato)") +
        ". Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.");
      break;
    default:
      text = type || "—";
  }
  if (dot) pill.classList.add(dot);
  $("reg-text").textContent = text;

  pill.title = regLines.length > 1
    ? regLines.map((l) => l.name + ": " + regLineText(l)).join("\n")
    : (param || text);

  if (type !== "ENGINE_FAILED" && type !== "ENGINE_STOPPED" && type !== "ENGINE_OUTDATED") {
    $("engine-error").textContent = "";
  }
}

async function refreshReg() {
  const r = await act("registration_state", {}, null);
  if (r.ok) setReg(r.value);
  renderAccounts();
  renderLineSelect();
}

/* ====================================================================================== */
/* Phone view: dialler, line choice, call volume                                            */
/* ====================================================================================== */

function storedNumber() {
  try {
    return localStorage.getItem("lastNumber");
  } catch (e) {
    return null;
  }
}

function storeNumber(n) {
  try {
    localStorage.setItem("lastNumber", n);
  } catch (e) {
    // Without storage the call button simply has nothing to recall.
  }
}

function showMatch() {
  const t = numberInput.value.trim();
  const c = /[0-9]{3}/.test(t) ? contactFor(t) : null;
  let text = "";
  if (c) {
    text = c.name;
    if (c.company && c.company !== c.name) text += " · " + c.company;
  }
  $("number-match").textContent = text;
}

async function holdActiveCalls(exceptId) {
  let changed = false;
  for (const c of [...calls.values()]) {
    if (c.id === exceptId || c.state !== "active" || c.held) continue;
    const r = await act("set_hold", { callId: c.id, hold: true }, null);
    if (r.ok) {
      c.held = true;
      changed = true;
    }
  }
  if (changed) render();
}

async function dial(target, consultFor) {
  const raw = target === null || target === undefined ? numberInput.value : String(target);
  const t = resolveTarget(raw.trim());
  if (!t) return false;
  await holdActiveCalls(null);
  // The call's first event may arrive before the command answers: it takes this mark.
  pendingDial = { consultFor: consultFor || null };
  const r = await act("dial", { target: t }, null);
  if (r.ok) {
    storeNumber(t);
    numberInput.value = "";
    showMatch();
  } else {
    pendingDial = null;
  }
  return r.ok;
}

function pressPadKey(digit) {
  numberInput.value += digit;
  numberInput.focus();
  showMatch();
}

buildPad($("pad"), pressPadKey);

$("backspace").addEventListener("click", () => {
  numberInput.value = numberInput.value.slice(0, -1);
  numberInput.focus();
  showMatch();
});
numberInput.addEventListener("input", showMatch);
numberInput.addEventListener("keydown", (e) => {
  if (e.key === "Enter") {
    e.preventDefault();
    dial(null, null);
  }
});
$("call-btn").addEventListener("click", () => {
  if (!numberInput.value.trim()) {
    const last = storedNumber();
    if (last) {
      numberInput.value = last;
      showMatch();
    }
    return;
  }
  dial(null, null);
});

function enabledAccounts() {
  return (accounts.accounts || []).filter((a) => a.enabled);
}

function severalLines() {
  return enabledAccounts().length > 1;
}

function renderLineSelect() {
  const enabled = enabledAccounts();
  const select = $("out-line");
  $("line-row").classList.toggle("hidden", enabled.length < 2);
  select.textContent = "";
  for (const a of enabled) {
    const line = regLines.find((l) => l.id === a.id);
    const offline = line && line.type !== "REGISTER_OK" && line.type !== "NO_REGISTER";
    const o = el("option", null, a.name + (offline ? " (non in linea)" : ""));
    o.value = a.id;
    select.appendChild(o);
  }
  const wanted = accounts.default || (enabled[0] ? enabled[0].id : "");
  select.value = enabled.some((a) => a.id === wanted) ? wanted : "";
}

async function setDefaultAccount(id) {
  const r = await act("set_default_account", { id }, null);
  await loadAccounts();
  if (!r.ok) return;
  const a = (accounts.accounts || []).find((x) => x.id === id);
  if (a) toast("Le chiamate partono da «" + a.name + "»");
}

$("out-line").addEventListener("change", (e) => setDefaultAccount(e.target.value));

function showVolume(v, announce) {
  for (const l of document.querySelectorAll(".vol-level")) l.textContent = v.percent + "%";
  for (const b of document.querySelectorAll(".vol-btn")) {
    const up = Number(b.dataset.delta) > 0;
    b.title = (up ? "Alza" : "Abbassa") + " il volume delle chiamate (ora " + v.percent + "%)";
    b.disabled = up ? v.percent >= v.max : v.percent <= v.min;
  }
  if (announce) toast("Volume delle chiamate: " + v.percent + "%", 1500);
}

async function changeVolume(delta) {
  const r = await act("change_volume", { delta }, null);
  if (r.ok && r.value) showVolume(r.value, delta !== 0);
}

for (const b of document.querySelectorAll(".vol-btn")) {
  b.addEventListener("click", () => changeVolume(Number(b.dataset.delta)));
}

/* ====================================================================================== */
/* Calls: the table driven by the engine's call events                                      */
/* ====================================================================================== */

function callName(c) {
  return c.contact || c.name || userPart(c.peeruri) || "Sconosciuto";
}

function stateText(c) {
  switch (c.state) {
    case "incoming": return "Chiamata in arrivo";
    case "outgoing": return "Chiamata in corso…";
    case "ringing": return "Squilla…";
    case "closed": return c.closeText || "Chiamata terminata";
    default: {
      const since = c.establishedAt === null ? "" : fmtDuration((Date.now() - c.establishedAt) / 1000);
      return (c.held ? "In attesa · " : "") + since;
    }
  }
}

const isLive = (c) => c.state !== "closed";

function isConsultation(c) {
  return !!(c && c.consultFor && calls.has(c.consultFor));
}

function pickFocus() {
  const live = [...calls.values()].filter(isLive);
  const pick = live.find((c) => c.state === "incoming") ||
    live.find((c) => c.state === "active" && !c.held) ||
    live.find((c) => c.state === "outgoing" || c.state === "ringing") ||
    live[0];
  return pick ? pick.id : null;
}

function baseEntry(ev) {
  return {
    id: String(ev.id),
    direction: str(ev.direction),
    peeruri: str(ev.peeruri),
    name: ev.peerdisplayname ? String(ev.peerdisplayname) : null,
    contact: ev.contact ? String(ev.contact) : null,
    company: str(ev.company),
    line: ev.line ? String(ev.line) : null,
    state: "outgoing",
    held: false,
    muted: false,
    establishedAt: null,
    consultFor: null,
    closeText: "",
  };
}

function scheduleRemoval(c) {
  const delay = focusId === c.id ? CLOSE_DELAY_MS : 0;
  setTimeout(() => {
    // A newer entry under the same id is a different call.
    if (calls.get(c.id) !== c) return;
    calls.delete(c.id);
    if (focusId === c.id) {
      focusId = c.consultFor && calls.has(c.consultFor) ? c.consultFor : pickFocus();
    }
    if (calls.size === 0) minimize();
    else render();
  }, delay);
}

function onSipEvent(ev) {
  if (!ev || typeof ev !== "object") return;
  const cls = str(ev.class);
  const type = str(ev.type);
  const param = str(ev.param);

  if (cls === "engine" || type.startsWith("REGISTER") || type === "UNREGISTERING" || type === "ENGINE_STOPPED") {
    refreshReg();
    if (type === "ENGINE_STOPPED") {
      calls.clear();
      focusId = null;
      minimize();
    }
    return;
  }
  if (cls !== "call" || ev.id === undefined || ev.id === null) return;

  const id = String(ev.id);
  const entry = calls.get(id);
  switch (type) {
    case "CALL_OUTGOING": {
      const c = baseEntry(ev);
      c.state = "outgoing";
      if (pendingDial) {
        c.consultFor = pendingDial.consultFor;
        pendingDial = null;
      }
      calls.set(id, c);
      openScreen(id);
      break;
    }
    case "CALL_INCOMING": {
      const c = baseEntry(ev);
      c.state = "incoming";
      calls.set(id, c);
      openScreen(id);
      break;
    }
    case "CALL_RINGING":
    case "CALL_PROGRESS":
      if (entry && entry.state === "outgoing") entry.state = "ringing";
      break;
    case "CALL_ESTABLISHED": {
      let c = entry;
      if (!c) {
        c = baseEntry(ev);
        calls.set(id, c);
      }
      c.state = "active";
      c.establishedAt = Date.now();
      c.held = false;
      const focusFree = focusId === null || !calls.has(focusId);
      if (c.direction === "incoming" || c.consultFor || focusId === id || focusFree) focusId = id;
      break;
    }
    case "CALL_HOLD":
      if (entry) toast(callName(entry) + " ti ha messo in attesa");
      break;
    case "CALL_TRANSFER":
      toast("La chiamata viene trasferita…");
      break;
    case "CALL_REDIRECT": {
      const field = param.split(",")[1];
      toast("Deviata verso " + userPart(str(field).trim()) + ": richiamo…");
      break;
    }
    case "TRANSFER_FAILED":
      $("call-error").textContent = "Trasferimento non riuscito" + (param ? ": " + param : "");
      break;
    case "CALL_CLOSED":
      if (!entry) return;
      entry.state = "closed";
      entry.closeText = entry.establishedAt !== null
        ? "Chiamata terminata"
        : (closeReason(param) || "Chiamata terminata");
      scheduleRemoval(entry);
      break;
    default:
      break;
  }
  render();
}

/* ====================================================================================== */
/* Call screen and calls bar                                                                */
/* ====================================================================================== */

function openScreen(id) {
  if (id !== undefined && id !== null) focusId = id;
  screenOpen = true;
  $("call").classList.remove("hidden");
  hideToast();
  render();
}

function minimize() {
  screenOpen = false;
  $("call").classList.add("hidden");
  render();
}

function renderCallsBar() {
  const bar = $("calls-bar");
  bar.textContent = "";
  const live = [...calls.values()].filter(isLive);
  bar.classList.toggle("hidden", screenOpen || live.length === 0);
  if (screenOpen) return;
  for (const c of live) {
    const chip = el("button", "chip", callName(c) + " · " + stateText(c));
    chip.type = "button";
    if (c.held) chip.classList.add("held");
    else if (c.state === "incoming") chip.classList.add("ringing");
    chip.addEventListener("click", () => openScreen(c.id));
    bar.appendChild(chip);
  }
}

function otherCallButton(text, onClick) {
  const b = el("button", "secondary small", text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

function renderOtherCalls(focused) {
  const list = $("other-calls");
  list.textContent = "";
  for (const c of calls.values()) {
    if (c === focused || !isLive(c)) continue;
    const li = el("li");
    const label = el("span", "oc-text", callName(c) + " ");
    label.appendChild(el("span", "oc-state", stateText(c)));
    li.appendChild(label);
    if (c.state === "active") li.appendChild(otherCallButton(c.held ? "Riprendi" : "Passa a", () => switchTo(c.id)));
    if (c.state === "incoming") {
      li.appendChild(otherCallButton("Rispondi", () => answer(c.id)));
      li.appendChild(otherCallButton("Rifiuta", () => act("reject", { callId: c.id })));
    } else {
      li.appendChild(otherCallButton("Chiudi", () => act("hangup", { callId: c.id })));
    }
    list.appendChild(li);
  }
}

function render() {
  renderCallsBar();
  renderKeys(false);
  if (!screenOpen) return;

  const c = focusId === null ? undefined : calls.get(focusId);
  if (!c) {
    if (![...calls.values()].some(isLive)) {
      $("call").classList.add("hidden");
      screenOpen = false;
    }
    return;
  }

  const name = callName(c);
  $("call-name").textContent = name;
  const user = userPart(c.peeruri);
  const uri = [];
  if (c.company && c.company !== name) uri.push(c.company);
  if (user && user !== name) uri.push(user);
  $("call-uri").textContent = uri.join(" · ");
  const initial = /[A-Za-z0-9]/.exec(name);
  $("call-avatar").textContent = initial ? initial[0].toUpperCase() : "?";
  let state = stateText(c);
  if (severalLines() && c.line) {
    state = c.state === "incoming" ? "Chiamata in arrivo su " + c.line : state + " · " + c.line;
  }
  $("call-state").textContent = state;

  const consult = isConsultation(c);
  const banner = $("consult-banner");
  banner.classList.toggle("hidden", !consult);
  banner.textContent = consult
    ? "Consultazione: " + callName(calls.get(c.consultFor)) + " è in attesa con musica"
    : "";
  $("xfer-btn").classList.toggle("hidden", consult);
  if (consult) $("xfer-panel").classList.add("hidden");

  const incoming = c.state === "incoming";
  const inCall = c.state === "outgoing" || c.state === "ringing" || c.state === "active";
  const active = c.state === "active";
  $("incoming-actions").classList.toggle("hidden", !incoming);
  const otherTalking = [...calls.values()].some((o) => o !== c && o.state === "active" && !o.held);
  $("answer-note").classList.toggle("hidden", !(incoming && otherTalking));
  $("active-actions").classList.toggle("hidden", !inCall);
  for (const id of ["mute-btn", "hold-btn", "keypad-btn", "xfer-btn"]) $(id).disabled = !active;
  $("mute-btn").classList.toggle("on", c.muted);
  $("hold-btn").classList.toggle("on", c.held);
  $("hold-btn").querySelector(".tile-label").textContent = c.held ? "Riprendi" : "Attesa";
  $("consult-actions").classList.toggle("hidden", !(active && consult));

  renderOtherCalls(c);
  fitPanels();
}

function fitPanels() {
  const open = !$("dtmf-pad").classList.contains("hidden") || !$("xfer-panel").classList.contains("hidden");
  $("call").classList.toggle("compact", open);
  fitCallScreen();
}

// Durations advance while any call is in the table.
setInterval(() => {
  if (calls.size > 0) render();
}, 1000);

async function switchTo(id) {
  await holdActiveCalls(id);
  const c = calls.get(id);
  if (c && c.held) {
    const r = await act("set_hold", { callId: id, hold: false });
    if (r.ok) c.held = false;
  }
  focusId = id;
  render();
}

async function answer(id) {
  await holdActiveCalls(id);
  focusId = id;
  await act("answer", { callId: id });
  render();
}

// A number field of the call screen, a contact's name in it replaced by the contact's number.
function fieldTarget(id) {
  return resolveTarget($(id).value.trim());
}

function focusedCall() {
  return focusId === null ? undefined : calls.get(focusId);
}

$("call-minimize").addEventListener("click", minimize);

$("answer-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (c && c.state === "incoming") answer(c.id);
});

$("reject-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (c && c.state === "incoming") act("reject", { callId: c.id });
});

$("deflect-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const c = focusedCall();
  if (!c || c.state !== "incoming") return;
  const field = $("deflect-number");
  const target = fieldTarget("deflect-number");
  if (!target) return;
  const r = await act("deflect", { callId: c.id, target });
  if (r.ok) {
    toast("Chiamata inoltrata a " + target);
    field.value = "";
  }
});

$("hangup-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (c && isLive(c) && c.state !== "incoming") act("hangup", { callId: c.id });
});

$("mute-btn").addEventListener("click", async () => {
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  const r = await act("set_mute", { callId: c.id, muted: !c.muted });
  if (r.ok) {
    c.muted = !c.muted;
    render();
  }
});

$("hold-btn").addEventListener("click", async () => {
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  if (c.held) {
    switchTo(c.id);
    return;
  }
  const r = await act("set_hold", { callId: c.id, hold: true });
  if (r.ok) {
    c.held = true;
    render();
  }
});

$("keypad-btn").addEventListener("click", () => {
  $("dtmf-pad").classList.toggle("hidden");
  $("xfer-panel").classList.add("hidden");
  fitPanels();
});

function sendTone(digit) {
  const c = focusedCall();
  if (c && c.state === "active") act("send_dtmf", { callId: c.id, digits: digit });
}

buildPad($("dtmf-pad"), sendTone);

$("xfer-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (!c || c.state !== "active" || isConsultation(c)) return;
  const shown = $("xfer-panel").classList.toggle("hidden") === false;
  $("dtmf-pad").classList.add("hidden");
  fitPanels();
  if (shown) $("xfer-number").focus();
});

$("xfer-blind").addEventListener("click", async () => {
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  const field = $("xfer-number");
  const target = fieldTarget("xfer-number");
  if (!target) return;
  const r = await act("transfer", { callId: c.id, target });
  if (r.ok) {
    toast("Trasferimento a " + target + "…");
    field.value = "";
    $("xfer-panel").classList.add("hidden");
    fitPanels();
  }
});

// Consulted transfer: the caller waits on hold while the colleague is called, then a join.
$("xfer-consult").addEventListener("click", () => {
  const c = focusedCall();
  if (!c || c.state !== "active" || isConsultation(c)) return;
  const field = $("xfer-number");
  const target = fieldTarget("xfer-number");
  if (!target) return;
  field.value = "";
  $("xfer-panel").classList.add("hidden");
  dial(target, c.id);
});

$("consult-complete").addEventListener("click", async () => {
  const b = focusedCall();
  if (!b || b.state !== "active" || !isConsultation(b)) return;
  const r = await act("attended_transfer", { heldId: b.consultFor, consultId: b.id });
  if (r.ok) {
    toast(r.value === "blind"
      ? "Trasferimento eseguito (diretto: il provider non supporta la consultazione)"
      : "Trasferimento eseguito");
  }
});

$("consult-cancel").addEventListener("click", async () => {
  const b = focusedCall();
  if (!b || b.state !== "active" || !isConsultation(b)) return;
  const waiting = b.consultFor;
  await act("hangup", { callId: b.id });
  if (calls.has(waiting)) await switchTo(waiting);
});

// Keys typed outside a text field go to the call in focus as tones.
document.addEventListener("keydown", (e) => {
  if (!screenOpen || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.key.length !== 1 || !DTMF_KEYS.includes(e.key)) return;
  const t = e.target;
  if (t && t.closest && t.closest("input, textarea, select, [contenteditable]")) return;
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  e.preventDefault();
  sendTone(e.key);
});

/* ====================================================================================== */
/* Data the phone reads from the other views                                               */
/* ====================================================================================== */

async function loadAccounts() {
  const r = await act("get_accounts", {}, "acc-error");
  if (!r.ok) return false;
  if (r.value) accounts = r.value;
  pbxMode = enabledAccounts().some((a) => a.pbx);
  renderAccounts();
  renderLineSelect();
  return (accounts.accounts || []).length > 0;
}

async function loadContacts() {
  const r = await quiet("list_contacts");
  contacts = r.ok && Array.isArray(r.value) ? r.value : [];
  fillSuggestions();
  renderContacts();
  renderKeys(true);
}

function contactFor(number) {
  return contacts.find((c) => (c.phones || []).some((p) => sameNumber(p.number, number))) || null;
}

async function loadExtStates() {
  const r = await quiet("get_ext_states");
  extStates = r.ok && r.value && typeof r.value === "object" ? r.value : {};
}

async function loadKeys() {
  const r = await quiet("get_keys");
  if (r.ok && r.value) panel = r.value;
  renderKeys(true);
}

/* ====================================================================================== */
/* Speed-key panel placement                                                                */
/* ====================================================================================== */

const wideMQ = window.matchMedia("(min-width: 720px)");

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

/* ====================================================================================== */
/* History                                                                                  */
/* ====================================================================================== */

function historyItem(h) {
  const forwarded = str(h.forwarded_to);
  const missed = h.direction === "incoming" && !h.answered && !forwarded;
  const li = el("li", missed ? "missed" : null);
  li.title = "Richiama";
  const mark = h.direction === "incoming" ? (forwarded ? "↪" : "↙") : "↗";
  li.appendChild(el("span", "dir", mark));

  const number = userPart(str(h.peer_uri));
  const name = str(h.contact) || str(h.peer_name);
  const body = el("div", "h-body");
  body.appendChild(el("div", "who", name ? name + " (" + number + ")" : number));
  let meta = h.answered ? fmtDuration(h.duration_secs) : forwarded ? "Inoltrata a " + forwarded
    : missed ? "Persa" : "Non risposta";
  if (severalLines() && str(h.line)) meta += " · " + str(h.line);
  body.appendChild(el("div", "meta", meta));
  li.appendChild(body);

  const right = el("div", "h-right");
  right.appendChild(el("span", "when", fmtWhen(h.started_at)));
  if (!str(h.contact) && typeof openContact === "function") {
    const add = el("button", "icon-btn small", "+");
    add.type = "button";
    add.title = "Aggiungi alla rubrica";
    add.addEventListener("click", (e) => {
      e.stopPropagation();
      openContact({ id: "", name: str(h.peer_name), company: "", email: "", notes: "", source: "local",
        phones: [{ label: "Telefono", number }] });
    });
    right.appendChild(add);
  }
  li.appendChild(right);

  li.addEventListener("click", () => {
    showView("phone");
    $("number").value = number;
    showMatch();
  });
  return li;
}

async function loadHistory() {
  const r = await quiet("get_history");
  if (!r.ok) return;
  const list = Array.isArray(r.value) ? r.value : [];
  const ul = $("history");
  ul.replaceChildren(...list.map(historyItem));
  $("history-empty").classList.toggle("hidden", list.length > 0);
}

$("clear-history").addEventListener("click", async () => {
  if (!window.confirm("Svuotare lo storico delle chiamate?")) return;
  const r = await quiet("clear_history");
  if (r.ok) loadHistory();
});

/* ====================================================================================== */
/* Views wired by their own sections: the frame calls them by these names                  */
/* ====================================================================================== */

function renderKeys() {}
function fitCallScreen() {}
function renderContacts() {}
function fillSuggestions() {}
function renderAccounts() {}
function openAccountForm() {
  $("account-form").classList.remove("hidden");
  $("acc-form-title").textContent = (accounts.accounts || []).length ? "Nuovo account" : "Il tuo account VoIP";
  $("acc-cancel").classList.toggle("hidden", (accounts.accounts || []).length === 0);
  $("acc-add").classList.add("hidden");
}
async function loadProvisioning() {}
async function loadForwarding() {}
async function loadOutlook() {}
async function loadAudio() {}
async function loadMoh() {}
async function loadWindow() {}
function stopMoh() {}
function openSupport() {
  showView("support");
}

/* ====================================================================================== */
/* Start-up                                                                                 */
/* ====================================================================================== */

async function onProvisioningChanged(payload) {
  await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  if (payload && payload.revoked === true) {
    extStates = {};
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
    extStates[p.number] = p.state;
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
      await bridge.listen(event, handler);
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

let storedMode = null;
try {
  storedMode = localStorage.getItem("phoneMode");
} catch (e) {
  storedMode = null;
}
setPhoneMode(storedMode === "keys" ? "keys" : "pad");
placePanel();
start();
