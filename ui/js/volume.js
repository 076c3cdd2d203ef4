// The call volume: every volume button of the document (the phone view's, the call screen's and
// the audio settings') and every level shown.
import { act } from "./commands.js";
import { toast } from "./dom.js";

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
