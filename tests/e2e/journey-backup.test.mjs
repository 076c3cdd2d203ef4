// A backup carried to a new computer, as a person does it in the real program: two lines, a
// speed key, hold music and a call on the first computer, saved through the save dialog; a
// fresh data folder and keyring on the second, the file opened, the restore confirmed, the
// passwords typed again; then every line registers, the key dials, and the far end of a call
// on hold hears the music that came with the backup. Nothing here calls the bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { accountRow, chooseAudio, hears, journey, typeAccount } from "./support/journey.mjs";

const LINES = [
  { label: "Ufficio", username: "401", password: "pw-401-ufficio" },
  { label: "Cellulare", username: "402", password: "pw-402-cellulare" },
];
const FAR = ["403", "pw-403-magazzino"];
// Far from the default music's melody (600 to 900 Hz) and from the program's 440 Hz microphone.
const MUSIC_HZ = 1800;

// Dials the far end from the speed key «Magazzino», has it answer, hears the program's
// microphone at the far end, puts the call on hold and waits for the far end to hear the
// chosen music; the call is ended again.
async function callOnHold(j, lab) {
  const { page } = j;
  await j.tab("phone");
  await page.locator("#mode-keys").click();
  const mark = lab.events.length;
  await page.locator("#keys-grid .skey", { hasText: "Magazzino" }).click();
  const ringing = await lab.event((e) => e.type === "CALL_INCOMING", "the far end to ring", mark);
  assert.equal((await lab.command("accept", ringing.id)).ok, true);
  await until(async () => /^\d+:\d\d( · |$)/.test(await page.locator("#call-state").textContent()), "the call to be established");
  await hears(lab, FAR[0], 440, "the far end to hear the microphone");
  await page.locator("#hold-btn").click();
  await lab.event((e) => e.type === "CALL_HOLD" && e.id === ringing.id, "the far end to be held", mark);
  const held = await hears(lab, FAR[0], MUSIC_HZ, "the far end to hear the hold music");
  await page.locator("#hangup-btn").click();
  await lab.event((e) => e.type === "CALL_CLOSED" && e.id === ringing.id, "the far end to see the end", mark);
  return held;
}

test("a backup brings lines, speed key, hold music and history to a fresh computer", async (t) => {
  const lab = await Lab.start([...LINES.map((l) => [l.username, l.password]), FAR], FAR, { audio: true });
  t.after(() => lab.stop());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "nuvora-journey-backup-"));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const music = path.join(folder, "Attesa.wav");
  execFileSync("sox", ["-q", "-n", "-r", "44100", "-c", "2", music, "synth", "4", "sine", String(MUSIC_HZ), "vol", "0.5"]);
  const file = path.join(folder, "Configurazione Rossi.nuvora");
  const env = { PULSE_SERVER: lab.pulse };

  // ---- The first computer ----
  const first = await Desktop.start({ wm: true, keyring: true });
  t.after(() => first.stop());
  const a = journey(await first.start([], { env }), "backup");
  await a.waitPill("Non configurato", "the first start without accounts");
  await typeAccount(a.page, { ...LINES[0], domain: lab.domain });
  await a.waitPill("In linea", "the first line to register");
  await a.page.locator("nav.tabs button[data-view=settings]").click();
  await a.page.locator("#acc-add").click();
  await typeAccount(a.page, { ...LINES[1], domain: lab.domain });
  await a.waitPill("In linea · 2 linee", "both lines to register");
  await chooseAudio(a.page, first.dataDir, "Mic_1", "Spk_1");
  await a.section("#account-title");
  await a.shot("01-first-computer-lines");

  // A speed key for the warehouse, through the key sheet.
  await a.tab("phone");
  await a.page.locator("#mode-keys").click();
  await a.page.locator("#keys-grid .skey").first().click();
  const sheet = a.page.locator("#key-form");
  await sheet.waitFor({ state: "visible" });
  await sheet.locator("[name=number]").pressSequentially(FAR[0]);
  await sheet.locator("[name=label]").pressSequentially("Magazzino");
  await sheet.locator("button[type=submit]").click();
  await a.page.locator("#key-dialog").waitFor({ state: "hidden" });
  await a.page.locator("#keys-grid .skey", { hasText: "Magazzino" }).waitFor();
  await a.shot("02-speed-key");

  // The hold music, chosen in the open dialog.
  await a.section("#moh-pick");
  await a.page.locator("#moh-pick").click();
  await a.chooseFile("Musica di attesa", music);
  await a.toast("Musica di attesa impostata: vale dalla prossima messa in attesa");
  assert.equal(await a.page.locator("#moh-name").textContent(), "Attesa.wav");
  assert.equal(await a.page.locator("#moh-info").textContent(), " Musica tua · 0:04");
  await a.shot("03-hold-music");

  // A call from the key: the far end hears the microphone, then the chosen music on hold.
  await callOnHold(a, lab);
  await a.tab("history");
  await a.page.locator("#history li").first().waitFor();

  // The backup, saved where the person types.
  await a.section("#backup-save");
  await a.page.locator("#backup-save").click();
  await a.chooseFile("Salva il backup della configurazione", file);
  await a.toast("Backup salvato in " + file);
  await a.shot("04-backup-saved");
  const saved = fs.readFileSync(file, "utf8");
  for (const l of LINES) assert.ok(!saved.includes(l.password), "no password in the backup");
  await first.stop();

  // ---- The second computer: its own data folder and keyring, nothing in them ----
  const second = await Desktop.start({ wm: true, keyring: true });
  t.after(() => second.stop());
  const b = journey(await second.start([], { env }), "backup");
  await b.waitPill("Non configurato", "the fresh start without accounts");
  await b.page.locator("#account-form").waitFor({ state: "visible", timeout: 20000 });
  await chooseAudio(b.page, second.dataDir, "Mic_1", "Spk_1");
  await b.shot("05-second-computer");

  await b.section("#backup-restore");
  await b.page.locator("#backup-restore").click();
  await b.chooseFile("Ripristina una configurazione", file);
  await b.confirm("06-confirm-restore");
  await b.toast("Configurazione ripristinata: 2 account, 0 contatti, 1 chiamate nello storico");
  assert.equal(await b.page.locator("#backup-error").textContent(),
    "Manca la password di: Ufficio, Cellulare. Inseriscila con «Modifica» nella sezione Account VoIP.");
  await b.section("#account-title");
  for (const l of LINES) {
    await until(async () => (await accountRow(b.page, l.label).locator(".ol-status").textContent()).endsWith("manca la password"),
      `the row of ${l.label} to miss its password`);
  }
  await b.shot("07-restored");

  // The passwords typed again, one line at a time.
  for (const l of LINES) {
    await b.section("#account-title");
    await accountRow(b.page, l.label).locator("button", { hasText: "Modifica" }).click();
    await typeAccount(b.page, { password: l.password });
    await b.toast("Account salvato");
  }
  await b.waitPill("In linea · 2 linee", "every restored line to register");
  await b.section("#account-title");
  for (const l of LINES) {
    assert.equal(await accountRow(b.page, l.label).locator(".ol-status").textContent(), ` ${l.username}@${lab.domain} · in linea`);
  }
  await b.shot("08-lines-registered");

  // The key and the hold music are back.
  await b.tab("phone");
  await b.page.locator("#mode-keys").click();
  const key = b.page.locator("#keys-grid .skey").first();
  assert.equal(await key.locator(".skey-label").textContent(), "Magazzino");
  assert.equal(await key.locator(".skey-num").textContent(), FAR[0]);
  await b.shot("09-key-back");
  await b.section("#moh-name");
  assert.equal(await b.page.locator("#moh-name").textContent(), "Attesa.wav");
  assert.equal(await b.page.locator("#moh-info").textContent(), " Musica tua · 0:04");

  await callOnHold(b, lab);

  // The history holds the call made on the first computer and the new one.
  await b.tab("history");
  await until(async () => (await b.page.locator("#history li").count()) === 2, "both calls in the history");
  await b.shot("10-history");
});
