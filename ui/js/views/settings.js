// The settings view: what it loads when shown, and the Outlook, forwarding, window, hold-music,
// audio, backup and diagnostics sections, with the forwarding badge of the header.
import { loadAccounts, loadProvisioning } from "../accounts.js";
import { act, invoke, quiet } from "../commands.js";
import { loadContacts } from "../contacts.js";
import { $, el, toast } from "../dom.js";
import { str, fmtDuration, fmtWhen } from "../format.js";
import { registerView, showView } from "../nav.js";
import { resolveTarget } from "../numbers.js";
import { loadKeys } from "../panel.js";
import { refreshReg } from "../registration.js";
import { state, changes } from "../state.js";
import { changeVolume } from "../volume.js";

// ---- Outlook ----

function syncedText(count, synced) {
  let text = " " + (count || 0) + " contatti";
  if (synced !== undefined && synced !== null) text += " · aggiornato " + fmtWhen(synced);
  return text;
}

export async function loadOutlook() {
  const r = await quiet("outlook_status");
  if (!r.ok || !r.value) return;
  const o = r.value;
  const account = o.m365_account;
  $("m365-connect").classList.toggle("hidden", !(o.m365_available === true && !account));
  $("m365-sync").classList.toggle("hidden", !account);
  $("m365-disconnect").classList.toggle("hidden", !account);
  let status;
  if (o.m365_available !== true) status = " Non disponibile in questa versione";
  else if (account) status = " " + account + " ·" + syncedText(o.m365_count, o.m365_synced);
  else status = " Non collegato";
  $("m365-status").textContent = status;
  $("classic-row").classList.toggle("hidden", o.classic_available !== true);
  $("classic-status").textContent = o.classic_synced !== undefined && o.classic_synced !== null
    ? syncedText(o.classic_count, o.classic_synced)
    : " Solo Outlook classico";
}

async function outlookAction(button, cmd, done) {
  const text = button.textContent;
  button.disabled = true;
  button.textContent = "Attendere…";
  const r = await act(cmd, {}, "outlook-error");
  button.textContent = text;
  button.disabled = false;
  if (!r.ok) return;
  await loadContacts();
  await loadOutlook();
  toast(done(r.value));
}

$("m365-connect").addEventListener("click", (e) => {
  toast("Accedi con il tuo account Microsoft nella finestra del browser", 6000);
  outlookAction(e.currentTarget, "m365_connect", (n) => "Microsoft 365 collegato: " + n + " contatti");
});
$("m365-sync").addEventListener("click", (e) =>
  outlookAction(e.currentTarget, "m365_sync", (n) => "Rubrica aggiornata: " + n + " contatti da Microsoft 365"));
$("classic-sync").addEventListener("click", (e) =>
  outlookAction(e.currentTarget, "outlook_classic_sync", (n) => "Letti " + n + " contatti da Outlook"));
$("m365-disconnect").addEventListener("click", async () => {
  if (!window.confirm("Scollegare Microsoft 365? I suoi contatti verranno tolti dalla rubrica di Nuvora.")) return;
  const r = await act("m365_disconnect", {}, "outlook-error");
  if (!r.ok) return;
  await loadContacts();
  await loadOutlook();
});

// ---- Forwarding and the header badge ----

const fwdForm = $("fwd-form");

export function showFwdBadge(enabled, target) {
  const badge = $("fwd-badge");
  badge.classList.toggle("hidden", !enabled);
  badge.textContent = enabled ? "Inoltro attivo: le chiamate vanno a " + target : "Inoltro attivo";
}

export async function loadForwarding() {
  const r = await quiet("get_forwarding");
  if (!r.ok || !r.value) return;
  const enabled = r.value.enabled === true;
  const target = str(r.value.target);
  fwdForm.elements.namedItem("enabled").checked = enabled;
  fwdForm.elements.namedItem("target").value = target;
  showFwdBadge(enabled, target);
}

fwdForm.addEventListener("submit", async (e) => {
  e.preventDefault();
  const enabled = fwdForm.elements.namedItem("enabled").checked;
  // The field keeps what was typed; a name goes to the core as the contact's number.
  const target = resolveTarget(fwdForm.elements.namedItem("target").value.trim());
  if (enabled && !target) {
    $("fwd-error").textContent = "Indica il numero a cui inoltrare";
    return;
  }
  const r = await act("set_forwarding", { settings: { enabled, target } }, "fwd-error");
  if (!r.ok) return;
  showFwdBadge(enabled, target);
  toast(enabled ? "Inoltro attivo verso " + target : "Inoltro disattivato");
});

$("fwd-badge").addEventListener("click", () => showView("settings"));

// ---- Window ----

// The preferences last read or saved; null until the core has answered once.
let winPrefs = null;

function showWindowPrefs() {
  $("win-ontop").checked = winPrefs.always_on_top;
  $("win-ring").checked = winPrefs.front_on_ring;
  $("win-close").value = winPrefs.close_to;
}

export async function loadWindow() {
  const r = await quiet("get_window_prefs");
  if (!r.ok || !r.value) return;
  const p = r.value;
  winPrefs = {
    always_on_top: p.always_on_top === true,
    front_on_ring: p.front_on_ring !== false,
    close_to: p.close_to || "taskbar",
  };
  showWindowPrefs();
  const mac = p.os === "macos";
  $("win-close-taskbar").textContent = mac ? "riducila nel Dock" : "riducila nella barra delle applicazioni";
  $("win-close-tray").textContent = mac ? "nascondila nella barra dei menu" : "nascondila nell'area di notifica";
}

async function saveWindow(key, value) {
  if (winPrefs === null) return;
  const prefs = { ...winPrefs, [key]: value };
  const r = await act("set_window_prefs", { prefs }, "win-error");
  if (r.ok) {
    winPrefs = prefs;
    return;
  }
  // Back to what the core keeps, even when it cannot be asked again.
  showWindowPrefs();
  loadWindow();
}

$("win-ontop").addEventListener("change", (e) => saveWindow("always_on_top", e.target.checked));
$("win-ring").addEventListener("change", (e) => saveWindow("front_on_ring", e.target.checked));
$("win-close").addEventListener("change", (e) => saveWindow("close_to", e.target.value));

// ---- Music on hold ----

const player = $("moh-audio");
const playButton = $("moh-play");

export async function loadMoh() {
  const r = await quiet("moh_status");
  if (!r.ok || !r.value) return;
  const m = r.value;
  const custom = m.custom === true;
  $("moh-name").textContent = custom ? str(m.name) : "Brano predefinito di Nuvora";
  $("moh-info").textContent = custom
    ? " Musica tua · " + fmtDuration(Math.round(Number(m.secs) || 0))
    : " Musica originale, già pronta";
  $("moh-reset").classList.toggle("hidden", !custom);
  $("moh-pbx-note").classList.toggle("hidden", !state.pbxMode);
}

export function stopMoh() {
  player.pause();
  playButton.textContent = "Ascolta";
  playButton.setAttribute("aria-pressed", "false");
}

playButton.addEventListener("click", async () => {
  if (!player.paused) {
    stopMoh();
    return;
  }
  const r = await act("moh_preview", {}, "moh-error");
  if (!r.ok) return;
  player.src = str(r.value);
  playButton.textContent = "Ferma";
  playButton.setAttribute("aria-pressed", "true");
  try {
    await player.play();
  } catch (e) {
    stopMoh();
    $("moh-error").textContent = "Impossibile riprodurre l'anteprima: " + (e && e.message ? e.message : String(e));
  }
});
player.addEventListener("ended", stopMoh);

$("moh-pick").addEventListener("click", async (e) => {
  const button = e.currentTarget;
  stopMoh();
  button.disabled = true;
  button.textContent = "Conversione…";
  const r = await act("moh_choose", {}, "moh-error");
  button.textContent = "Scegli un file…";
  button.disabled = false;
  if (!r.ok || r.value === null || r.value === undefined) return;
  await loadMoh();
  toast(r.value.truncated === true
    ? "Musica impostata: usati i primi 5 minuti, con dissolvenza"
    : "Musica di attesa impostata: vale dalla prossima messa in attesa", 5000);
});

$("moh-reset").addEventListener("click", async () => {
  stopMoh();
  const r = await act("moh_reset", {}, "moh-error");
  if (!r.ok) return;
  await loadMoh();
  toast("Torna il brano predefinito");
});

// ---- Audio ----

const audioForm = $("audio-form");

function fillSelect(select, devices, stored) {
  select.textContent = "";
  const list = Array.isArray(devices) ? devices : [];
  for (const d of list) {
    const o = el("option", null, str(d.name));
    o.value = str(d.id);
    select.appendChild(o);
  }
  const value = str(stored);
  if (value && !list.some((d) => str(d.id) === value)) {
    const o = el("option", null, "Non collegato");
    o.value = value;
    select.appendChild(o);
  }
  select.value = value || "default";
}

export async function loadAudio() {
  const r = await act("get_audio", {}, "audio-error");
  if (!r.ok || !r.value) return;
  const settings = r.value.settings || {};
  fillSelect(audioForm.elements.namedItem("input"), r.value.inputs, settings.input);
  fillSelect(audioForm.elements.namedItem("output"), r.value.outputs, settings.output);
  audioForm.elements.namedItem("echo_cancel").checked = settings.echo_cancel === true;
}

// Only the two lists and the box change the form: the volume buttons send their own command.
audioForm.addEventListener("change", async () => {
  const settings = {
    input: audioForm.elements.namedItem("input").value,
    output: audioForm.elements.namedItem("output").value,
    echo_cancel: audioForm.elements.namedItem("echo_cancel").checked,
  };
  const r = await act("set_audio", { settings }, "audio-error");
  if (r.ok) toast("Impostazioni audio applicate");
});
audioForm.addEventListener("submit", (e) => e.preventDefault());

// ---- Backup and restore ----

function restoreQuestion(s) {
  const created = new Date(Number(s.created_at) * 1000)
    .toLocaleString("it-IT", { dateStyle: "long", timeStyle: "short" });
  const accounts = Array.isArray(s.accounts) ? s.accounts : [];
  const extras = [];
  if (s.moh) extras.push("musica di attesa «" + s.moh + "»");
  if (s.forward) extras.push("inoltro a " + s.forward);
  return [
    "Backup del " + created + (s.device ? " (" + s.device + ")" : "") + ", Nuvora " + str(s.app_version) + ".",
    "",
    accounts.length ? "Account: " + accounts.join(", ") : "Account: nessuno",
    "Rubrica: " + s.contacts + " contatti · Pulsantiera: " + s.keys + " tasti programmati su " + s.key_count,
    "Storico: " + s.history + " chiamate" + (extras.length ? " · " + extras.join(" · ") : ""),
    "",
    "Le impostazioni di questo PC verranno sostituite (restano l'account del portale e i dispositivi audio; lo storico si aggiunge). Continuare?",
  ].join("\n");
}

// Everything a backup may have changed, read again.
async function reloadRestored() {
  await loadAccounts();
  await refreshReg();
  await loadKeys();
  await loadContacts();
  loadForwarding();
  loadAudio();
  loadMoh();
  loadWindow();
  changeVolume(0);
}

$("backup-save").addEventListener("click", async (e) => {
  const button = e.currentTarget;
  button.disabled = true;
  const r = await act("backup_export", {}, "backup-error");
  button.disabled = false;
  if (r.ok && r.value) toast("Backup salvato in " + r.value, 6000);
});

$("backup-restore").addEventListener("click", async (e) => {
  const button = e.currentTarget;
  button.disabled = true;
  try {
    const opened = await act("backup_open", {}, "backup-error");
    if (!opened.ok || !opened.value) return;
    if (!window.confirm(restoreQuestion(opened.value))) return;
    const r = await act("backup_restore", {}, "backup-error");
    // A restore that fails half-way keeps the steps it made: the copies follow the core either way.
    await reloadRestored();
    if (!r.ok) return;
    const done = r.value || {};
    let text = "Configurazione ripristinata: " + done.accounts + " account, " + done.contacts + " contatti";
    if (done.history_added) text += ", " + done.history_added + " chiamate nello storico";
    toast(text, 6000);
    // What the restore could not bring back, for the user to finish by hand.
    const notes = [];
    const missing = Array.isArray(done.need_password) ? done.need_password : [];
    if (missing.length) {
      notes.push("Manca la password di: " + missing.join(", ") +
        ". Inseriscila con «Modifica» nella sezione Account VoIP.");
    }
    if (typeof done.forward_skipped === "string") {
      notes.push("L'inoltro del backup non è stato ripristinato: " + done.forward_skipped +
        ". Impostalo di nuovo in «Inoltro chiamate».");
    }
    if (notes.length) $("backup-error").textContent = notes.join(" ");
  } finally {
    button.disabled = false;
  }
});

// ---- Diagnostics ----

$("restart").addEventListener("click", () => {
  // The new engine's state arrives as an engine event; the answer says nothing more.
  invoke("restart_engine", {}).catch(() => {});
  toast("Riavvio del motore…");
});

$("show-log").addEventListener("click", async () => {
  const r = await quiet("engine_log");
  if (!r.ok) return;
  const log = $("log");
  log.textContent = str(r.value);
  log.classList.toggle("hidden", !log.textContent);
});

// The device lists come from the engine: read before it ran (a first start shows the settings
// at once), they are read again once it has started.
changes.addEventListener("engine", () => {
  if ($("view-settings").classList.contains("active")) loadAudio();
});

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
