// The table of calls, built from the engine's call events, and every change the page makes to
// it, placing a call included. The call screen (views/call.js) draws it on each "calls" change:
// with `added` a call id when a new call asks for the screen, with `emptied` when the table
// became empty; "dialled" tells the dialler that the core took a number.
import { act } from "./commands.js";
import { $, toast, hideToast } from "./dom.js";
import { str, fmtDuration, closeReason } from "./format.js";
import { resolveTarget, userPart } from "./numbers.js";
import { refreshReg } from "./registration.js";
import { state, changed } from "./state.js";

const CLOSE_DELAY_MS = 1500;

const calls = state.calls;
// Set while a `dial` command is under way; the next CALL_OUTGOING takes its consultFor.
let pendingDial = null;

export function callName(c) {
  return c.contact || c.name || userPart(c.peeruri) || "Sconosciuto";
}

export function stateText(c) {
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

export const isLive = (c) => c.state !== "closed";

export function isConsultation(c) {
  return !!(c && c.consultFor && calls.has(c.consultFor));
}

export function pickFocus() {
  const live = [...calls.values()].filter(isLive);
  const pick = live.find((c) => c.state === "incoming") ||
    live.find((c) => c.state === "active" && !c.held) ||
    live.find((c) => c.state === "outgoing" || c.state === "ringing") ||
    live[0];
  return pick ? pick.id : null;
}

export function focusedCall() {
  return state.focusId === null ? undefined : calls.get(state.focusId);
}

export function focus(id) {
  state.focusId = id;
}

function storeNumber(n) {
  try {
    localStorage.setItem("lastNumber", n);
  } catch (e) {
    // Without storage the call button simply has nothing to recall.
  }
}

// Places a call to `target`, a contact's name dialled as the contact's number; `consultFor`
// names the call to transfer after consultation. Whether the core took it.
export async function dial(target, consultFor) {
  const t = resolveTarget(str(target).trim());
  if (!t) return false;
  await holdActiveCalls(null);
  // The call's first event may arrive before the command answers: it takes this mark.
  pendingDial = { consultFor: consultFor || null };
  const r = await act("dial", { target: t }, null);
  if (r.ok) {
    storeNumber(t);
    changed("dialled", { target: t });
  } else {
    pendingDial = null;
  }
  return r.ok;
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
    // A transfer of this call: what the error line said when the engine reported it failed,
    // and the toast that said it was done (a far end may fail it after taking it).
    transferFailed: null,
    transferToast: null,
  };
}

function scheduleRemoval(c) {
  const delay = state.focusId === c.id ? CLOSE_DELAY_MS : 0;
  setTimeout(() => {
    // A newer entry under the same id is a different call.
    if (calls.get(c.id) !== c) return;
    calls.delete(c.id);
    if (state.focusId === c.id) {
      state.focusId = c.consultFor && calls.has(c.consultFor) ? c.consultFor : pickFocus();
    }
    changed("calls", calls.size === 0 ? { emptied: true } : undefined);
  }, delay);
}

// A new call takes the screen: a failure of an earlier call would read as the new call's.
function clearCallError() {
  const line = $("call-error");
  if (line) line.textContent = "";
}

export function onSipEvent(ev) {
  if (!ev || typeof ev !== "object") return;
  const cls = str(ev.class);
  const type = str(ev.type);
  const param = str(ev.param);

  if (cls === "engine" || type.startsWith("REGISTER") || type === "UNREGISTERING" || type === "ENGINE_STOPPED") {
    refreshReg();
    // A started engine has devices a view read before it may not have shown.
    if (cls === "engine" && type === "STATE") changed("engine");
    if (type === "ENGINE_STOPPED") {
      calls.clear();
      state.focusId = null;
      changed("calls", { emptied: true });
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
      clearCallError();
      changed("calls", { added: id });
      break;
    }
    case "CALL_INCOMING": {
      const c = baseEntry(ev);
      c.state = "incoming";
      calls.set(id, c);
      clearCallError();
      changed("calls", { added: id });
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
      const focusFree = state.focusId === null || !calls.has(state.focusId);
      if (c.direction === "incoming" || c.consultFor || state.focusId === id || focusFree) state.focusId = id;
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
      // One outcome: a toast that said this transfer was done goes.
      if (entry) {
        entry.transferFailed = $("call-error").textContent;
        const t = $("toast");
        const shown = !t.classList.contains("hidden") && t.textContent === entry.transferToast;
        if (entry.transferToast && shown) hideToast();
        entry.transferToast = null;
      }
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
  changed("calls");
}

export async function holdActiveCalls(exceptId) {
  let held = false;
  for (const c of [...calls.values()]) {
    if (c.id === exceptId || c.state !== "active" || c.held) continue;
    const r = await act("set_hold", { callId: c.id, hold: true }, null);
    if (r.ok) {
      c.held = true;
      held = true;
    }
  }
  if (held) changed("calls");
}

export async function switchTo(id) {
  await holdActiveCalls(id);
  const c = calls.get(id);
  if (c && c.held) {
    const r = await act("set_hold", { callId: id, hold: false });
    if (r.ok) c.held = false;
  }
  state.focusId = id;
  changed("calls");
}

export async function answer(id) {
  await holdActiveCalls(id);
  state.focusId = id;
  await act("answer", { callId: id });
  changed("calls");
}

// The hold tile of a call not yet held.
export async function hold(c) {
  const r = await act("set_hold", { callId: c.id, hold: true });
  if (r.ok) {
    c.held = true;
    changed("calls");
  }
}

export async function toggleMute(c) {
  const r = await act("set_mute", { callId: c.id, muted: !c.muted });
  if (r.ok) {
    c.muted = !c.muted;
    changed("calls");
  }
}
