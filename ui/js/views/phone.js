// The phone view: the number field with its contact match, the keypad, the call button and
// the line choice.
import { enabledAccounts, setDefaultAccount } from "../accounts.js";
import { dial } from "../calls.js";
import { $, el, buildPad } from "../dom.js";
import { registerView } from "../nav.js";
import { contactFor } from "../numbers.js";
import { state, changes } from "../state.js";

const numberInput = $("number");

function storedNumber() {
  try {
    return localStorage.getItem("lastNumber");
  } catch (e) {
    return null;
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
    dial(numberInput.value, null);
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
  dial(numberInput.value, null);
});

function renderLineSelect() {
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

$("out-line").addEventListener("change", (e) => setDefaultAccount(e.target.value));
changes.addEventListener("accounts", () => renderLineSelect());
changes.addEventListener("regLines", () => renderLineSelect());

// A call placed from anywhere empties the field; a number recalled from the history fills it.
changes.addEventListener("dialled", () => {
  numberInput.value = "";
  showMatch();
});
changes.addEventListener("recall", (e) => {
  numberInput.value = e.detail.number;
  showMatch();
});

registerView("phone", { show: () => numberInput.focus() });
