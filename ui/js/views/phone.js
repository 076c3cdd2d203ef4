// The phone view: the number field with its contact match, the keypad, dialling,
// the line choice and the call volume.
import { holdActiveCalls, markPendingDial, clearPendingDial } from "../calls.js";
import { act } from "../commands.js";
import { $, el, buildPad, toast } from "../dom.js";
import { registerView } from "../nav.js";
import { resolveTarget, contactFor } from "../numbers.js";
import { state, changes } from "../state.js";
import { enabledAccounts, loadAccounts } from "./accounts.js";

const numberInput = $("number");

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

export function showMatch() {
  const t = numberInput.value.trim();
  const c = /[0-9]{3}/.test(t) ? contactFor(t) : null;
  let text = "";
  if (c) {
    text = c.name;
    if (c.company && c.company !== c.name) text += " · " + c.company;
  }
  $("number-match").textContent = text;
}

// A null target dials the number field; `consultFor` names the call to transfer after consultation.
export async function dial(target, consultFor) {
  const raw = target === null || target === undefined ? numberInput.value : String(target);
  const t = resolveTarget(raw.trim());
  if (!t) return false;
  await holdActiveCalls(null);
  // The call's first event may arrive before the command answers: it takes this mark.
  markPendingDial(consultFor || null);
  const r = await act("dial", { target: t }, null);
  if (r.ok) {
    storeNumber(t);
    numberInput.value = "";
    showMatch();
  } else {
    clearPendingDial();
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

export function renderLineSelect() {
  const enabled = enabledAccounts();
  const select = $("out-line");
  $("line-row").classList.toggle("hidden", enabled.length < 2);
  select.textContent = "";
  for (const a of enabled) {
    const line = state.regLines.find((l) => l.id === a.id);
    const offline = line && line.type !== "REGISTER_OK" && line.type !== "NO_REGISTER";
    const o = el("option", null, a.name + (offline ? " (non in linea)" : ""));
    o.value = a.id;
    select.appendChild(o);
  }
  const wanted = state.accounts.default || (enabled[0] ? enabled[0].id : "");
  select.value = enabled.some((a) => a.id === wanted) ? wanted : "";
}

export async function setDefaultAccount(id) {
  const r = await act("set_default_account", { id }, null);
  await loadAccounts();
  if (!r.ok) return;
  const a = (state.accounts.accounts || []).find((x) => x.id === id);
  if (a) toast("Le chiamate partono da «" + a.name + "»");
}

$("out-line").addEventListener("change", (e) => setDefaultAccount(e.target.value));
changes.addEventListener("accounts", () => renderLineSelect());
changes.addEventListener("regLines", () => renderLineSelect());

export function showVolume(v, announce) {
  for (const l of document.querySelectorAll(".vol-level")) l.textContent = v.percent + "%";
  for (const b of document.querySelectorAll(".vol-btn")) {
    const up = Number(b.dataset.delta) > 0;
    b.title = (up ? "Alza" : "Abbassa") + " il volume delle chiamate (ora " + v.percent + "%)";
    b.disabled = up ? v.percent >= v.max : v.percent <= v.min;
  }
  if (announce) toast("Volume delle chiamate: " + v.percent + "%", 1500);
}

export async function changeVolume(delta) {
  const r = await act("change_volume", { delta }, null);
  if (r.ok && r.value) showVolume(r.value, delta !== 0);
}

for (const b of document.querySelectorAll(".vol-btn")) {
  b.addEventListener("click", () => changeVolume(Number(b.dataset.delta)));
}

registerView("phone", { show: () => numberInput.focus() });
