// The settings view: what it loads when shown, and the preference, backup and diagnostics
// sections, which are still to be built.
import { $ } from "../dom.js";
import { registerView, showView } from "../nav.js";
import { loadProvisioning } from "./accounts.js";

// Nothing to load or stop yet.
export async function loadAudio() {}
export async function loadForwarding() {}
export async function loadOutlook() {}
export async function loadMoh() {}
export async function loadWindow() {}
export function stopMoh() {}

registerView("settings", {
  show() {
    loadAudio();
    loadForwarding();
    loadOutlook().catch(() => {});
    loadProvisioning();
    loadMoh();
    loadWindow();
  },
  leave: stopMoh,
});

$("fwd-badge").addEventListener("click", () => showView("settings"));
