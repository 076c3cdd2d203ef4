// Preference, backup and diagnostics settings: Outlook, forwarding and its badge, window,
// hold music with its preview, audio, backup and restore, engine restart and log.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, deferred, waitUntil, Refusal, ACCOUNT_A, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

// What the settings view reads each time it is shown.
const SETTINGS = {
  outlook_status: { m365_account: null, m365_synced: null, classic_synced: null, m365_available: false, classic_available: false, m365_count: 0, classic_count: 0 },
  get_audio: {
    settings: { input: "default", output: "default", echo_cancel: true, volume: 100 },
    inputs: [{ id: "default", name: "Predefinito di sistema" }],
    outputs: [{ id: "default", name: "Predefinito di sistema" }],
  },
  moh_status: { custom: false, name: "", secs: 0, truncated: false },
  get_window_prefs: { always_on_top: false, front_on_ring: true, close_to: "taskbar", os: "macos" },
};

async function openSettings(t, answers = {}, opts = {}) {
  const phone = await env.open(t, { ...opts, answers: { ...SETTINGS, ...answers } });
  await phone.page.click("button[data-view=settings]");
  await phone.waitShown("#view-settings");
  return phone;
}

// A short 16-bit mono PCM WAV, as the core's preview would send it.
function wavDataUrl(secs = 0.3, rate = 8000) {
  const n = Math.round(secs * rate);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0); b.writeUInt32LE(36 + n * 2, 4); b.write("WAVE", 8);
  b.write("fmt ", 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write("data", 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return "data:audio/wav;base64," + b.toString("base64");
}

const shown = (phone, ids) => phone.js((list) => list.map((id) => !document.getElementById(id).closest(".hidden")), ids);

test("the Outlook section follows the link state", async (t) => {
  const base = SETTINGS.outlook_status;
  const at = new Date("2025-03-12T09:30:00+01:00").getTime() / 1000;
  const cases = [
    // [what, state, m365 status, classic status, shown: connect, sync, disconnect, classic row]
    ["this version: nothing available", base, " Non disponibile in questa versione", " Solo Outlook classico", [false, false, false, false]],
    ["an account still stored", { ...base, m365_account: "mario@acme.it", m365_count: 12, m365_synced: at },
      " Non disponibile in questa versione", " Solo Outlook classico", [false, true, true, false]],
    ["available, not connected", { ...base, m365_available: true }, " Non collegato", " Solo Outlook classico", [true, false, false, false]],
    ["connected and the classic link read", { ...base, m365_available: true, classic_available: true, m365_account: "mario@acme.it", m365_count: 12, m365_synced: at, classic_count: 3, classic_synced: at },
      " mario@acme.it · 12 contatti · aggiornato 09:30", " 3 contatti · aggiornato 09:30", [false, true, true, true]],
  ];
  for (const [what, state, m365, classic, want] of cases) {
    const phone = await openSettings(t, { outlook_status: state });
    await phone.page.clock.setFixedTime(new Date("2025-03-12T12:00:00+01:00"));
    await phone.page.click("button[data-view=phone]");
    await phone.page.click("button[data-view=settings]");
    await phone.waitText("#m365-status", m365);
    assert.equal(await phone.text("#classic-status"), classic, what);
    assert.deepEqual(await shown(phone, ["m365-connect", "m365-sync", "m365-disconnect", "classic-row"]), want, what);
  }
});

test("Outlook actions: the core's fixed refusals, a sync, and the disconnect", async (t) => {
  const gate = deferred();
  const phone = await openSettings(t, {
    outlook_status: { ...SETTINGS.outlook_status, m365_available: true, classic_available: true, m365_account: null },
    m365_connect: async () => { await gate.promise; return fail("Collegamento a Microsoft 365 non configurato in questa versione"); },
    outlook_classic_sync: fail("La lettura da Outlook classico è disponibile solo su Windows"),
  });
  await phone.page.click("#m365-connect");
  await phone.waitText("#toast", "Accedi con il tuo account Microsoft nella finestra del browser");
  assert.deepEqual(await phone.js(() => [document.getElementById("m365-connect").textContent, document.getElementById("m365-connect").disabled]), ["Attendere…", true]);
  gate.resolve();
  await phone.waitText("#outlook-error", "Collegamento a Microsoft 365 non configurato in questa versione");
  assert.deepEqual(await phone.js(() => [document.getElementById("m365-connect").textContent, document.getElementById("m365-connect").disabled]), ["Collega", false]);
  await phone.page.click("#classic-sync");
  await phone.waitText("#outlook-error", "La lettura da Outlook classico è disponibile solo su Windows");
  assert.equal(await phone.text("#classic-sync"), "Leggi contatti");

  // An account stored from before: sync and disconnect.
  phone.answers.outlook_status = { ...SETTINGS.outlook_status, m365_account: "mario@acme.it", m365_count: 4 };
  phone.answers.m365_sync = 4;
  phone.answers.m365_disconnect = null;
  await phone.page.click("button[data-view=phone]");
  await phone.page.click("button[data-view=settings]");
  await phone.waitShown("#m365-sync");
  const contacts = phone.calls("list_contacts").length;
  await phone.page.click("#m365-sync");
  await phone.waitText("#toast", "Rubrica aggiornata: 4 contatti da Microsoft 365");
  assert.equal(await phone.text("#outlook-error"), "");
  assert.ok(phone.calls("list_contacts").length > contacts);

  const asked = [];
  phone.page.once("dialog", (d) => { asked.push(d.message()); d.accept(); });
  phone.answers.outlook_status = SETTINGS.outlook_status;
  await phone.page.click("#m365-disconnect");
  await phone.waitForCall("m365_disconnect");
  assert.deepEqual(asked, ["Scollegare Microsoft 365? I suoi contatti verranno tolti dalla rubrica di Nuvora."]);
  await phone.waitGone("#m365-disconnect");
});

test("forwarding: saving, the page's own check, names and the core's refusals", async (t) => {
  const contacts = [{ id: "c1", name: "Ufficio Tecnico", company: "", phones: [{ label: "Interno", number: "205" }], email: "", notes: "", source: "pbx" }];
  const cases = [
    // [what, ticked, typed, core's answer, sent settings (null: nothing sent), error line, toast, badge]
    ["on to a number", true, " 333 1234567 ", null, { enabled: true, target: "333 1234567" }, "", "Inoltro attivo verso 333 1234567", "Inoltro attivo: le chiamate vanno a 333 1234567"],
    ["on to a contact's name", true, "tecnico", null, { enabled: true, target: "205" }, "", "Inoltro attivo verso 205", "Inoltro attivo: le chiamate vanno a 205"],
    ["on without a target", true, "  ", null, null, "Indica il numero a cui inoltrare", null, null],
    ["off with an empty target", false, "", null, { enabled: false, target: "" }, "", "Inoltro disattivato", null],
    ["refused by the core", true, "a b", fail("Carattere non valido nel numero: « »"), { enabled: true, target: "a b" }, "Carattere non valido nel numero: « »", null, null],
    ["no account to forward with", true, "201", fail("Nessun account configurato"), { enabled: true, target: "201" }, "Nessun account configurato", null, null],
  ];
  for (const [what, ticked, typed, answer, sent, error, toast, badge] of cases) {
    const phone = await openSettings(t, { list_contacts: contacts, set_forwarding: answer });
    await phone.page.setChecked("#fwd-form [name=enabled]", ticked);
    await phone.page.fill("#fwd-form [name=target]", typed);
    await phone.page.click("#fwd-form button[type=submit]");
    if (sent) assert.deepEqual((await phone.waitForCall("set_forwarding")).args, { settings: sent }, what);
    await phone.waitText("#fwd-error", error);
    await phone.page.waitForTimeout(30);
    if (!sent) assert.equal(phone.calls("set_forwarding").length, 0, what);
    if (toast) await phone.waitText("#toast", toast);
    assert.equal(await phone.page.inputValue("#fwd-form [name=target]"), typed, "the field keeps what was typed");
    assert.equal(await phone.visible("#fwd-badge"), badge !== null, what);
    if (badge) assert.equal(await phone.text("#fwd-badge"), badge, what);
  }
});

test("the forwarding badge is right from start-up, and a click on it opens the settings", async (t) => {
  const phone = await env.open(t, { answers: { ...SETTINGS, get_forwarding: { enabled: true, target: "0311234567" } } });
  await phone.waitShown("#fwd-badge");
  assert.equal(await phone.text("#fwd-badge"), "Inoltro attivo: le chiamate vanno a 0311234567");
  await phone.shot("header-forwarding-badge");
  await phone.page.click("#fwd-badge");
  await phone.waitShown("#view-settings");
  assert.equal(await phone.page.isChecked("#fwd-form [name=enabled]"), true);
  assert.equal(await phone.page.inputValue("#fwd-form [name=target]"), "0311234567");

  // Switched off: the badge goes.
  await phone.page.setChecked("#fwd-form [name=enabled]", false);
  phone.answers.set_forwarding = null;
  await phone.page.click("#fwd-form button[type=submit]");
  await phone.waitGone("#fwd-badge");
});

test("window preferences: wording by system, each change sends the whole record, a refusal puts the controls back", async (t) => {
  const linux = ["riducila nella barra delle applicazioni", "nascondila nell'area di notifica"];
  const wording = [
    ["macos", { ...SETTINGS.get_window_prefs, os: "macos" }, ["riducila nel Dock", "nascondila nella barra dei menu"]],
    ["linux", { ...SETTINGS.get_window_prefs, os: "linux" }, linux],
    // Unread, the system is not macOS's: its words are not shown on Linux.
    ["unread", fail("non disponibile"), linux],
  ];
  for (const [what, answer, texts] of wording) {
    const phone = await openSettings(t, { get_window_prefs: answer });
    await phone.waitForCall("get_window_prefs");
    await phone.waitText("#win-close-taskbar", texts[0]);
    assert.equal(await phone.text("#win-close-tray"), texts[1], what);
  }

  const phone = await openSettings(t, {
    get_window_prefs: { always_on_top: true, front_on_ring: false, close_to: "tray", os: "linux" },
    set_window_prefs: null,
  });
  await phone.page.waitForFunction(() => document.getElementById("win-close").value === "tray");
  assert.deepEqual(await phone.js(() => [document.getElementById("win-ontop").checked, document.getElementById("win-ring").checked]), [true, false]);
  const steps = [
    // [action, sent prefs]
    [() => phone.page.setChecked("#win-ontop", false), { always_on_top: false, front_on_ring: false, close_to: "tray" }],
    [() => phone.page.setChecked("#win-ring", true), { always_on_top: false, front_on_ring: true, close_to: "tray" }],
    [() => phone.page.selectOption("#win-close", "taskbar"), { always_on_top: false, front_on_ring: true, close_to: "taskbar" }],
  ];
  for (const [i, [action, prefs]] of steps.entries()) {
    await action();
    assert.deepEqual((await phone.waitForCall("set_window_prefs", i + 1)).args, { prefs });
  }
  phone.answers.set_window_prefs = fail("Permission denied (os error 13)");
  phone.answers.get_window_prefs = fail("non disponibile");
  // A click, not setChecked: the box is put back before the driver could look at it.
  await phone.page.click("#win-ontop");
  await phone.waitText("#win-error", "Permission denied (os error 13)");
  await phone.page.waitForFunction(() => document.getElementById("win-ontop").checked === false);
  assert.equal(await phone.js(() => document.getElementById("win-close").value), "taskbar");
});

test("window preferences are not sent before the core has given them", async (t) => {
  const phone = await openSettings(t, { get_window_prefs: fail("non ancora"), set_window_prefs: null });
  await phone.page.setChecked("#win-ontop", true);
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("set_window_prefs").length, 0);
  assert.equal(await phone.text("#win-error"), "");
});

test("the hold-music section names the music in use and its length", async (t) => {
  const cases = [
    // [what, state, pbx account, name, info, reset shown, pbx note shown]
    ["the default music", SETTINGS.moh_status, false, "Brano predefinito di Nuvora", " Musica originale, già pronta", false, false],
    ["two minutes five", { custom: true, name: "Jingle.mp3", secs: 124.6, truncated: false }, true, "Jingle.mp3", " Musica tua · 2:05", true, true],
    ["exactly one hour", { custom: true, name: "Lunga.flac", secs: 3600, truncated: false }, false, "Lunga.flac", " Musica tua · 1:00:00", true, false],
  ];
  for (const [what, status, pbx, name, info, reset, note] of cases) {
    const account = pbx ? ACCOUNT_A : ACCOUNT_B;
    const phone = await openSettings(t, { moh_status: status, get_accounts: { accounts: [{ ...account, is_default: true }], default: account.id, max: 8 } });
    await phone.waitText("#moh-name", name);
    assert.equal(await phone.text("#moh-info"), info, what);
    assert.deepEqual(await shown(phone, ["moh-reset", "moh-pbx-note"]), [reset, note], what);
  }
});

test("the preview plays the core's data URL, stops on a second click, at its end and on leaving", async (t) => {
  const phone = await openSettings(t, { moh_preview: wavDataUrl(30) });
  const player = () => phone.js(() => {
    const a = document.getElementById("moh-audio");
    const b = document.getElementById("moh-play");
    return { paused: a.paused, src: a.src.slice(0, 22), text: b.textContent, pressed: b.getAttribute("aria-pressed") };
  });
  await phone.page.click("#moh-play");
  await phone.page.waitForFunction(() => !document.getElementById("moh-audio").paused);
  assert.deepEqual(await player(), { paused: false, src: "data:audio/wav;base64,", text: "Ferma", pressed: "true" });
  await phone.shot("settings-moh-playing");
  await phone.page.click("#moh-play");
  assert.deepEqual(await player(), { paused: true, src: "data:audio/wav;base64,", text: "Ascolta", pressed: "false" });
  assert.equal(phone.calls("moh_preview").length, 1, "stopping asks nothing");

  await phone.page.click("#moh-play");
  await phone.page.waitForFunction(() => !document.getElementById("moh-audio").paused);
  await phone.page.click("button[data-view=contacts]");
  assert.deepEqual((await player()).text, "Ascolta");
  assert.equal((await player()).paused, true, "another view stops the preview");

  phone.answers.moh_preview = wavDataUrl(0.2);
  await phone.page.click("button[data-view=settings]");
  await phone.page.click("#moh-play");
  await phone.page.waitForFunction(() => document.getElementById("moh-audio").ended, null, { timeout: 5000 });
  await phone.waitText("#moh-play", "Ascolta");
  assert.equal(await phone.js(() => document.getElementById("moh-play").getAttribute("aria-pressed")), "false");
});

test("a preview the core refuses or the player cannot play", async (t) => {
  const phone = await openSettings(t, { moh_preview: fail("WAV inatteso") });
  await phone.page.click("#moh-play");
  await phone.waitText("#moh-error", "WAV inatteso");
  assert.equal(await phone.text("#moh-play"), "Ascolta");

  phone.answers.moh_preview = "data:audio/wav;base64,AAAA";
  await phone.page.click("#moh-play");
  await phone.page.waitForFunction(() => document.getElementById("moh-error").textContent.startsWith("Impossibile riprodurre l'anteprima: "));
  assert.ok((await phone.text("#moh-error")).length > "Impossibile riprodurre l'anteprima: ".length, "the player's own reason follows");
  assert.deepEqual(await phone.js(() => [document.getElementById("moh-play").textContent, document.getElementById("moh-play").getAttribute("aria-pressed")]), ["Ascolta", "false"]);
});

test("choosing a hold music: converted, cut at five minutes, cancelled, refused; and the reset", async (t) => {
  const custom = { custom: true, name: "Jingle.mp3", secs: 12, truncated: false };
  const cases = [
    // [what, core's answer, toast, error line, status reloaded]
    ["converted", custom, "Musica di attesa impostata: vale dalla prossima messa in attesa", "", true],
    ["cut at five minutes", { ...custom, secs: 300, truncated: true }, "Musica impostata: usati i primi 5 minuti, con dissolvenza", "", true],
    ["cancelled", null, null, "", false],
    ["unsupported", fail("formato audio non riconosciuto o non supportato (Invalid data found when processing input)"), null,
      "formato audio non riconosciuto o non supportato (Invalid data found when processing input)", false],
    ["refused by the engine", fail("Il motore non ha accettato la musica: file non trovato"), null, "Il motore non ha accettato la musica: file non trovato", false],
  ];
  for (const [what, answer, toast, error] of cases) {
    const gate = deferred();
    const phone = await openSettings(t, { moh_choose: async () => { await gate.promise; return answer; } });
    await phone.waitForCall("moh_status");
    await phone.page.click("#moh-pick");
    await phone.waitForCall("moh_choose");
    assert.deepEqual(await phone.js(() => [document.getElementById("moh-pick").textContent, document.getElementById("moh-pick").disabled]), ["Conversione…", true], what);
    if (answer && !(answer instanceof Refusal)) phone.answers.moh_status = answer;
    gate.resolve();
    await phone.waitText("#moh-pick", "Scegli un file…");
    assert.equal(await phone.js(() => document.getElementById("moh-pick").disabled), false, what);
    await phone.waitText("#moh-error", error);
    if (toast) {
      await phone.waitText("#toast", toast);
      await phone.waitText("#moh-name", "Jingle.mp3");
    } else {
      await phone.page.waitForTimeout(50);
      assert.equal(await phone.visible("#toast"), false, what);
      assert.equal(await phone.text("#moh-name"), "Brano predefinito di Nuvora", what);
    }
  }

  const phone = await openSettings(t, { moh_status: custom, moh_reset: fail("timeout del comando 'nvmohfile'") });
  await phone.waitShown("#moh-reset");
  await phone.page.click("#moh-reset");
  await phone.waitText("#moh-error", "timeout del comando 'nvmohfile'");
  assert.equal(await phone.text("#moh-name"), "Jingle.mp3");
  phone.answers.moh_reset = null;
  phone.answers.moh_status = SETTINGS.moh_status;
  await phone.page.click("#moh-reset");
  await phone.waitText("#toast", "Torna il brano predefinito");
  await phone.waitText("#moh-name", "Brano predefinito di Nuvora");
  assert.equal(await phone.text("#moh-error"), "");
  await phone.waitGone("#moh-reset");
});

test("audio: the devices, a stored device no longer there, changes sent without the volume", async (t) => {
  const phone = await openSettings(t, {
    get_audio: {
      settings: { input: "usb-headset", output: "default", echo_cancel: false, volume: 140 },
      inputs: [{ id: "default", name: "Predefinito di sistema" }, { id: "mic-1", name: "Microfono interno" }],
      outputs: [{ id: "default", name: "Predefinito di sistema" }, { id: "spk-1", name: "Altoparlanti" }],
    },
    set_audio: null,
  });
  await phone.page.waitForFunction(() => document.querySelector("#audio-form [name=input]").options.length === 3);
  const lists = await phone.js(() => ["input", "output"].map((n) => {
    const s = document.querySelector(`#audio-form [name=${n}]`);
    return { options: [...s.options].map((o) => [o.value, o.textContent]), value: s.value };
  }));
  assert.deepEqual(lists, [
    { options: [["default", "Predefinito di sistema"], ["mic-1", "Microfono interno"], ["usb-headset", "Non collegato"]], value: "usb-headset" },
    { options: [["default", "Predefinito di sistema"], ["spk-1", "Altoparlanti"]], value: "default" },
  ]);
  assert.equal(await phone.page.isChecked("#audio-form [name=echo_cancel]"), false);
  await phone.shot("settings-audio");

  await phone.page.selectOption("#audio-form [name=output]", "spk-1");
  assert.deepEqual((await phone.waitForCall("set_audio")).args, { settings: { input: "usb-headset", output: "spk-1", echo_cancel: false } });
  await phone.waitText("#toast", "Impostazioni audio applicate");
  await phone.page.setChecked("#audio-form [name=echo_cancel]", true);
  assert.deepEqual((await phone.waitForCall("set_audio", 2)).args, { settings: { input: "usb-headset", output: "spk-1", echo_cancel: true } });

  phone.answers.set_audio = fail("Dispositivo audio non valido");
  await phone.page.selectOption("#audio-form [name=input]", "mic-1");
  await phone.waitText("#audio-error", "Dispositivo audio non valido");

  const volume = phone.calls("change_volume").length;
  await phone.page.click("#audio-form .vol-btn[data-delta='1']");
  await phone.waitForCall("change_volume", volume + 1);
  assert.equal(phone.calls("set_audio").length, 3, "the volume buttons are not a change of the form");
  assert.equal(await phone.text("#audio-form .vol-level"), "140%");
});

test("audio: a device list the engine cannot give leaves the lists as they were", async (t) => {
  const phone = await openSettings(t);
  await phone.page.waitForFunction(() => document.querySelector("#audio-form [name=input]").options.length === 1);
  phone.answers.get_audio = fail("timeout del comando 'ausrc'");
  await phone.page.click("button[data-view=phone]");
  await phone.page.click("button[data-view=settings]");
  await phone.waitText("#audio-error", "timeout del comando 'ausrc'");
  assert.equal(await phone.js(() => document.querySelector("#audio-form [name=input]").options.length), 1);
});

test("audio: lists read before the engine ran are read again once it has started", async (t) => {
  const none = { settings: { input: "mic-1", output: "default", echo_cancel: true, volume: 100 }, inputs: [], outputs: [] };
  const phone = await openSettings(t, { get_audio: none });
  await phone.waitForCall("get_audio");
  // Before the engine runs the stored microphone is shown as not connected.
  await phone.page.waitForFunction(() => document.querySelector("#audio-form [name=input]").options[0]?.textContent === "Non collegato");
  phone.answers.get_audio = {
    ...none,
    inputs: [{ id: "default", name: "Predefinito di sistema" }, { id: "mic-1", name: "Microfono interno" }],
    outputs: [{ id: "default", name: "Predefinito di sistema" }],
  };
  const before = phone.calls("get_audio").length;
  await phone.emit("sip-event", { class: "engine", type: "STATE" });
  await phone.waitForCall("get_audio", before + 1);
  await phone.page.waitForFunction(() => [...document.querySelector("#audio-form [name=input]").options]
    .map((o) => o.textContent).join() === "Predefinito di sistema,Microfono interno");
  assert.equal(await phone.js(() => document.querySelector("#audio-form [name=input]").value), "mic-1");

  // Elsewhere in the page the start reads nothing: the view reads the lists when shown.
  await phone.page.click("button[data-view=phone]");
  const away = phone.calls("get_audio").length;
  await phone.emit("sip-event", { class: "engine", type: "STATE" });
  await phone.page.click("button[data-view=history]");
  assert.equal(phone.calls("get_audio").length, away);
});

const SUMMARY = {
  created_at: new Date("2025-03-12T14:05:00+01:00").getTime() / 1000, app_version: "0.6.3", device: "PC-UFFICIO",
  accounts: ["Ufficio (sip:201@pbx.test)", "Cellulare (sip:0311234567@voip.test)"], contacts: 42, keys: 5, key_count: 16,
  history: 120, moh: "Jingle.mp3", forward: "333 1234567",
};

test("backup export: the saved path, a cancelled dialog, a failure", async (t) => {
  const cases = [
    ["/home/mario/Backup Nuvora 2025-03-12.nuvora", "Backup salvato in /home/mario/Backup Nuvora 2025-03-12.nuvora", ""],
    [null, null, ""],
    [fail("Permission denied (os error 13)"), null, "Permission denied (os error 13)"],
  ];
  for (const [answer, toast, error] of cases) {
    const gate = deferred();
    const phone = await openSettings(t, { backup_export: async () => { await gate.promise; return answer; } });
    await phone.page.click("#backup-save");
    await phone.waitForCall("backup_export");
    assert.equal(await phone.js(() => document.getElementById("backup-save").disabled), true);
    gate.resolve();
    await phone.page.waitForFunction(() => !document.getElementById("backup-save").disabled);
    await phone.waitText("#backup-error", error);
    if (toast) await phone.waitText("#toast", toast);
    else assert.equal(await phone.visible("#toast"), false);
  }
});

test("restore: the summary to confirm, and what a restore reloads and says", async (t) => {
  const cases = [
    // [what, summary, expected lines 3 and 5 of the question]
    ["everything", SUMMARY, ["Account: Ufficio (sip:201@pbx.test), Cellulare (sip:0311234567@voip.test)",
      "Storico: 120 chiamate · musica di attesa «Jingle.mp3» · inoltro a 333 1234567"]],
    ["no accounts, no extras", { ...SUMMARY, device: "", accounts: [], moh: null, forward: null },
      ["Account: nessuno", "Storico: 120 chiamate"]],
    ["forwarding only", { ...SUMMARY, moh: null }, [null, "Storico: 120 chiamate · inoltro a 333 1234567"]],
  ];
  for (const [what, summary, [accounts, history]] of cases) {
    const phone = await openSettings(t, { backup_open: summary });
    const asked = [];
    phone.page.once("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await phone.page.click("#backup-restore");
    await waitUntil(() => asked.length === 1, "the question");
    const lines = asked[0].split("\n");
    assert.equal(lines.length, 7, what);
    assert.match(lines[0], summary.device ? /^Backup del 12 marzo 2025.*14:05 \(PC-UFFICIO\), Nuvora 0\.6\.3\.$/ : /^Backup del 12 marzo 2025.*14:05, Nuvora 0\.6\.3\.$/, what);
    assert.equal(lines[1], "");
    if (accounts) assert.equal(lines[2], accounts, what);
    assert.equal(lines[3], "Rubrica: 42 contatti · Pulsantiera: 5 tasti programmati su 16");
    assert.equal(lines[4], history, what);
    assert.equal(lines[5], "");
    assert.equal(lines[6], "Le impostazioni di questo PC verranno sostituite (restano l'account del portale e i dispositivi audio; lo storico si aggiunge). Continuare?");
    await phone.page.waitForFunction(() => !document.getElementById("backup-restore").disabled);
    assert.equal(phone.calls("backup_restore").length, 0, "declined: nothing restored");
  }
});

test("restore outcomes: success with and without missing passwords or forwarding, refusals, a cancelled or failed open", async (t) => {
  const ok = { accounts: 2, need_password: [], contacts: 42, history_added: 0, forward_skipped: null };
  const skipped = "L'inoltro del backup non è stato ripristinato: Nessun account configurato. Impostalo di nuovo in «Inoltro chiamate».";
  const cases = [
    // [what, open answer, restore answer, toast, error line]
    ["restored", SUMMARY, ok, "Configurazione ripristinata: 2 account, 42 contatti", ""],
    ["with history and missing passwords", SUMMARY, { ...ok, history_added: 7, need_password: ["Ufficio", "Cellulare"] },
      "Configurazione ripristinata: 2 account, 42 contatti, 7 chiamate nello storico",
      "Manca la password di: Ufficio, Cellulare. Inseriscila con «Modifica» nella sezione Account VoIP."],
    ["forwarding skipped", SUMMARY, { ...ok, forward_skipped: "Nessun account configurato" },
      "Configurazione ripristinata: 2 account, 42 contatti", skipped],
    ["missing passwords and forwarding skipped", SUMMARY,
      { ...ok, need_password: ["Ufficio"], forward_skipped: "Nessun account configurato" },
      "Configurazione ripristinata: 2 account, 42 contatti",
      "Manca la password di: Ufficio. Inseriscila con «Modifica» nella sezione Account VoIP. " + skipped],
    ["calls in progress", SUMMARY, fail("Termina le chiamate in corso prima di ripristinare la configurazione"), null,
      "Termina le chiamate in corso prima di ripristinare la configurazione"],
    ["open cancelled", null, ok, null, ""],
    ["open refused", fail("Il backup è stato fatto con una versione più recente di Nuvora (0.9.0): aggiorna l'app e riprova"), ok, null,
      "Il backup è stato fatto con una versione più recente di Nuvora (0.9.0): aggiorna l'app e riprova"],
  ];
  for (const [what, opened, restored, toast, error] of cases) {
    const phone = await openSettings(t, { backup_open: opened, backup_restore: restored, get_accounts: { accounts: [ACCOUNT_A, ACCOUNT_B], default: "a1", max: 8 } });
    phone.page.on("dialog", (d) => d.accept());
    const mark = phone.log.length;
    await phone.page.click("#backup-restore");
    await phone.waitForCall("backup_open");
    await phone.page.waitForFunction(() => !document.getElementById("backup-restore").disabled);
    if (toast) await phone.waitText("#toast", toast);
    await phone.waitText("#backup-error", error);
    const after = phone.log.slice(mark).map((c) => c.cmd);
    const restoredAtAll = opened !== null && !(opened instanceof Refusal);
    assert.equal(after.includes("backup_restore"), restoredAtAll, what);
    if (restoredAtAll) {
      // Accounts, line state, keys and contacts in this order, then the rest.
      const reload = after.slice(after.indexOf("backup_restore") + 1);
      assert.deepEqual(reload.slice(0, 4), ["get_accounts", "registration_state", "get_keys", "list_contacts"], what);
      for (const cmd of ["get_forwarding", "get_audio", "moh_status", "get_window_prefs", "change_volume"]) assert.ok(reload.includes(cmd), `${what}: ${cmd}`);
    }
    if (what === "with history and missing passwords") await phone.shot("settings-backup-restored");
    if (what === "missing passwords and forwarding skipped") await phone.shot("settings-backup-forward-skipped");
  }
});

test("diagnostics: restart without waiting, and the log on each click", async (t) => {
  const never = deferred();
  let log = "";
  const phone = await openSettings(t, { restart_engine: () => never.promise, engine_log: () => log });
  await phone.page.click(".diag summary");
  await phone.page.click("#restart");
  await phone.waitText("#toast", "Riavvio del motore…");
  await phone.waitForCall("restart_engine");

  await phone.page.click("#show-log");
  await phone.waitForCall("engine_log");
  await phone.page.waitForTimeout(30);
  assert.equal(await phone.visible("#log"), false, "an empty log keeps the box hidden");
  log = "baresip 3.0\n<script>alert(1)</script> registrato\n";
  await phone.page.click("#show-log");
  await phone.waitShown("#log");
  assert.equal(await phone.text("#log"), log);
  assert.equal(await phone.js(() => document.querySelector("#log script")), null, "the log is text");
  await phone.shot("settings-diagnostics");

  phone.answers.engine_log = fail("non leggibile");
  await phone.page.click("#show-log");
  await phone.waitForCall("engine_log", 3);
  await phone.page.waitForTimeout(30);
  assert.equal(await phone.text("#log"), log, "a failure changes nothing");
  never.resolve(null);
});

test("every settings section, light and dark", async (t) => {
  const answers = {
    outlook_status: { ...SETTINGS.outlook_status, m365_account: "mario@acme.it", m365_count: 12 },
    get_forwarding: { enabled: true, target: "333 1234567" },
    moh_status: { custom: true, name: "Jingle aziendale.mp3", secs: 125, truncated: false },
    get_window_prefs: { ...SETTINGS.get_window_prefs, os: "linux" },
  };
  const sections = ["Attivazione", "Account VoIP", "Rubrica di Outlook", "Inoltro chiamate", "Pulsantiera", "Finestra",
    "Musica di attesa", "Audio", "Backup della configurazione"];
  for (const colorScheme of ["light", "dark"]) {
    const phone = await openSettings(t, answers, { colorScheme });
    await phone.waitText("#moh-name", "Jingle aziendale.mp3");
    const order = await phone.js(() => [...document.querySelectorAll("#view-settings h2")]
      .filter((h) => !h.closest(".hidden")).map((h) => h.textContent));
    assert.deepEqual(order, sections, "the sections in their order");
    for (const [i, name] of sections.entries()) {
      await phone.page.locator("#view-settings h2", { hasText: name }).first().evaluate((h) => h.scrollIntoView());
      await phone.shot(`settings-${colorScheme}-${String(i + 1).padStart(2, "0")}`);
    }
    await phone.page.click(".diag summary");
    await phone.page.locator(".diag").evaluate((d) => d.scrollIntoView());
    await phone.shot(`settings-${colorScheme}-10`);
  }
});
