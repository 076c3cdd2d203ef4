// The call screen with every call action, and the bar of open calls above the views.
import { severalLines } from "../accounts.js";
import {
  callName, stateText, isLive, isConsultation, focusedCall, focus, switchTo, answer, hold, toggleMute, dial,
} from "../calls.js";
import { act } from "../commands.js";
import { $, el, buildPad, toast, hideToast } from "../dom.js";
import { resolveTarget, userPart } from "../numbers.js";
import { state, changes, changed } from "../state.js";

const DTMF_KEYS = "0123456789*#";

const calls = state.calls;
let screenOpen = false;

function openScreen(id) {
  if (id !== undefined && id !== null) focus(id);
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

// Each drawing ends by telling the speed keys, which draw their part of the screen.
function render() {
  renderCallsBar();
  if (screenOpen) renderScreen();
  changed("callScreen");
}

function renderScreen() {
  const c = focusedCall();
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
  let text = stateText(c);
  if (severalLines() && c.line) {
    text = c.state === "incoming" ? "Chiamata in arrivo su " + c.line : text + " · " + c.line;
  }
  $("call-state").textContent = text;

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
  compactIfOpen();
}

function compactIfOpen() {
  const open = !$("dtmf-pad").classList.contains("hidden") || !$("xfer-panel").classList.contains("hidden");
  $("call").classList.toggle("compact", open);
}

// A panel of the screen opened or closed: the small key grids fit again.
function fitPanels() {
  compactIfOpen();
  changed("callScreen");
}

changes.addEventListener("calls", (e) => {
  const d = e.detail || {};
  if (d.added !== undefined) openScreen(d.added);
  else if (d.emptied) minimize();
  else render();
});

// Durations advance while any call is in the table.
setInterval(() => {
  if (calls.size > 0) render();
}, 1000);

// A number field of the call screen, a contact's name in it replaced by the contact's number.
function fieldTarget(id) {
  return resolveTarget($(id).value.trim());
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

$("mute-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (c && c.state === "active") toggleMute(c);
});

$("hold-btn").addEventListener("click", () => {
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  if (c.held) switchTo(c.id);
  else hold(c);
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
  const held = calls.get(b.consultFor);
  if (held) held.transferFailed = null;
  const r = await act("attended_transfer", { heldId: b.consultFor, consultId: b.id });
  if (!r.ok) return;
  // The far end may report the transfer failed before the reply comes: then that stays the
  // outcome (the reply would clear the error line and say it was done).
  if (held && held.transferFailed) {
    $("call-error").textContent = held.transferFailed;
    return;
  }
  const text = r.value === "blind"
    ? "Trasferimento eseguito (diretto: il provider non supporta la consultazione)"
    : "Trasferimento eseguito";
  toast(text);
  if (held) held.transferToast = text;
});

$("consult-cancel").addEventListener("click", async () => {
  const b = focusedCall();
  if (!b || b.state !== "active" || !isConsultation(b)) return;
  const waiting = b.consultFor;
  await act("hangup", { callId: b.id });
  if (calls.has(waiting)) await switchTo(waiting);
});

// A chord of Command, or of Ctrl without Alt, is a shortcut and types nothing. Alt, Option and
// AltGr (which some systems report as Ctrl+Alt) do type: on Italian layouts "#" needs one.
function typesCharacter(e) {
  if (e.metaKey) return false;
  return !e.ctrlKey || e.altKey || e.getModifierState("AltGraph");
}

// Keys typed outside a text field go to the call in focus as tones, judged by the character
// they type.
document.addEventListener("keydown", (e) => {
  if (!screenOpen || e.repeat || !typesCharacter(e)) return;
  if (e.key.length !== 1 || !DTMF_KEYS.includes(e.key)) return;
  const t = e.target;
  if (t && t.closest && t.closest("input, textarea, select, [contenteditable]")) return;
  const c = focusedCall();
  if (!c || c.state !== "active") return;
  e.preventDefault();
  sendTone(e.key);
});
