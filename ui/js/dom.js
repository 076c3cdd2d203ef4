// Shared page means: elements by id, new elements, the keypad builder, the one toast, and work
// put off until the next frame.

export const KEYS = [
  ["1", ""], ["2", "ABC"], ["3", "DEF"],
  ["4", "GHI"], ["5", "JKL"], ["6", "MNO"],
  ["7", "PQRS"], ["8", "TUV"], ["9", "WXYZ"],
  ["*", ""], ["0", "+"], ["#", ""],
];

let toastTimer = null;

export const $ = (id) => document.getElementById(id);

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function buildPad(container, onKey) {
  for (const [digit, letters] of KEYS) {
    const b = el("button", null, digit);
    b.type = "button";
    b.appendChild(el("small", null, letters));
    b.addEventListener("click", () => onKey(digit));
    container.appendChild(b);
  }
}

export function toast(msg, ms = 3500) {
  const t = $("toast");
  t.textContent = msg;
  t.classList.remove("hidden");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.add("hidden"), ms);
}

export function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  $("toast").classList.add("hidden");
}

// Each function asked for runs once before the next frame is drawn, however often it was asked
// until then. A window that draws no frames (hidden in the tray) still runs them soon after.
const frameWork = new Set();
let frameAsked = false;

function runFrameWork() {
  if (!frameAsked) return;
  frameAsked = false;
  const work = [...frameWork];
  frameWork.clear();
  for (const fn of work) fn();
}

export function nextFrame(fn) {
  frameWork.add(fn);
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(runFrameWork);
  setTimeout(runFrameWork, 100);
}
