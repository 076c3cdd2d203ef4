// Shared page means: elements by id, new elements, the keypad builder and the one toast.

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
