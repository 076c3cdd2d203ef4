// The support view, opened by the help button; its tickets and mail are still to be built.
import { $ } from "../dom.js";
import { registerView, showView } from "../nav.js";

export function openSupport() {
  showView("support");
}

registerView("support", {});

$("help-btn").addEventListener("click", () => openSupport());
