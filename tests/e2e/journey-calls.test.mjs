// A day's calls of a user with an own SIP account, in the real program and its page only: the
// account added through the form, a call placed by the contact's name, hold with the user's
// own music as the far end hears it, a consulted transfer to a colleague's engine, the history
// with both calls, its export to a workbook read back with openpyxl, and the history cleared.
// A private PulseAudio carries the sound: the program speaks 440 Hz, each far end its own tone.
// Nothing here calls the bridge: every step is typed and clicked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { chooseAudio, hears, journey, typeAccount } from "./support/journey.mjs";

const run = promisify(execFile);
const PASSWORD = "pw-201-calls";
// The user's hold music: far from the program's 440 Hz and from the far ends' tones.
const MUSIC_HZ = 2400;

test("own account, a call by name, hold music, consulted transfer, history exported and cleared", async (t) => {
  // 201 is this program's line, 202 the customer Mario Rossi, 203 the colleague.
  const lab = await Lab.start([["201", PASSWORD], ["202", "pw-202-calls"], ["203", "pw-203-calls"]],
    ["202", "pw-202-calls"], { more: [["203", "pw-203-calls"]], audio: true });
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  const music = path.join(desktop.env.HOME, "Musica", "Attesa.mp3");
  fs.mkdirSync(path.dirname(music), { recursive: true });
  await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `sine=frequency=${MUSIC_HZ}:duration=4:sample_rate=44100`,
    "-ac", "2", "-y", music]);
  const j = journey(await desktop.start([], { env: { PULSE_SERVER: lab.pulse } }), "calls");
  const { page, shot, toast } = j;
  const state = () => page.locator("#call-state").textContent();
  const talking = (what) => until(async () => /^\d+:\d\d$/.test(await state()), what, 20000);

  // The account through the first start's form.
  await typeAccount(page, { label: "Ufficio", username: "201", password: PASSWORD, domain: lab.domain });
  await j.waitPill("In linea", "the line to register");
  await toast("Account salvato", "the saved account");
  await shot("01-registered");

  // The headset: the sound server's microphone and loudspeaker of this computer.
  await page.locator("button[data-view=settings]").click();
  await chooseAudio(page, desktop.dataDir, "Mic_1", "Spk_1");
  await shot("02-audio");

  // The user's own hold music, chosen in the open dialog and converted.
  await page.locator("#moh-pick").click();
  await j.chooseFile("Musica di attesa", music, "03-music-dialog");
  await toast("Musica di attesa impostata: vale dalla prossima messa in attesa", "the music set");
  assert.equal(await page.locator("#moh-name").textContent(), "Attesa.mp3");
  assert.equal(await page.locator("#moh-reset").isVisible(), true);
  await page.locator("#moh-name").scrollIntoViewIfNeeded();
  await shot("04-music");

  // The customer in the address book.
  await page.locator("button[data-view=contacts]").click();
  await page.locator("#contact-new").click();
  await page.locator("#contact-form [name=name]").pressSequentially("Mario Rossi");
  await page.locator("#contact-form [name=company]").pressSequentially("Rossi Impianti");
  await page.locator("#phone-rows .phone-row input").first().pressSequentially("202");
  await page.locator("#contact-form button[type=submit]").click();
  await toast("Contatto salvato", "the contact saved");
  await shot("05-contact");

  // A call by name from the dialler.
  await page.locator("button[data-view=phone]").click();
  await page.locator("#number").pressSequentially("mario");
  let mark = lab.events.length;
  await page.locator("#call-btn").click();
  const first = await lab.event((e) => e.on === "202" && e.type === "CALL_INCOMING", "Mario's phone to ring", mark);
  assert.match(first.peeruri, /^sip:201@/);
  assert.equal(await page.locator("#call-name").textContent(), "Mario Rossi");
  assert.equal(await page.evaluate(() => localStorage.getItem("lastNumber")), "202");
  assert.equal((await lab.command("accept", first.id, "202")).ok, true);
  const answeredAt = Date.now();
  await talking("the call to Mario to be connected");
  await hears(lab, "202", 440, "Mario to hear the user");
  await shot("06-talking");

  // Hold: Mario hears the user's music; resumed, the user again.
  mark = lab.events.length;
  await page.locator("#hold-btn").click();
  await lab.event((e) => e.on === "202" && e.type === "CALL_HOLD" && e.id === first.id, "Mario to be held", mark);
  await until(async () => (await state()).startsWith("In attesa"), "the call screen to show the hold");
  await hears(lab, "202", MUSIC_HZ, "Mario to hear the hold music");
  await shot("07-held");
  await page.locator("#hold-btn").click();
  await talking("the call to be resumed");
  await hears(lab, "202", 440, "Mario to hear the user again");

  // The consulted transfer: Mario waits with the music while the colleague is asked.
  await page.locator("#xfer-btn").click();
  await page.locator("#xfer-number").pressSequentially("203");
  mark = lab.events.length;
  await page.locator("#xfer-consult").click();
  const consult = await lab.event((e) => e.on === "203" && e.type === "CALL_INCOMING", "the colleague's phone to ring", mark);
  assert.equal(await page.locator("#consult-banner").textContent(), "Consultazione: Mario Rossi è in attesa con musica");
  assert.equal((await lab.command("accept", consult.id, "203")).ok, true);
  await page.locator("#consult-actions").waitFor({ state: "visible", timeout: 20000 });
  await hears(lab, "202", MUSIC_HZ, "Mario to hear the music while the colleague is asked");
  await hears(lab, "203", 440, "the colleague to hear the user");
  await shot("08-consulting");

  mark = lab.events.length;
  await page.locator("#consult-complete").click();
  await until(async () => (await page.locator("#toast").textContent()).startsWith("Trasferimento eseguito"), "the transfer done", 20000);
  await lab.event((e) => e.on === "202" && e.type === "CALL_CLOSED" && e.id === first.id, "the user's call with Mario to end", mark);
  const talkSecs = (Date.now() - answeredAt) / 1000;
  await page.locator("#call").waitFor({ state: "hidden", timeout: 20000 });
  // Mario now talks with the colleague: each hears the other's tone.
  await hears(lab, "202", lab.tones["203"], "Mario to hear the colleague");
  await hears(lab, "203", lab.tones["202"], "the colleague to hear Mario");
  await shot("09-transferred");
  const joined = await until(() => lab.events.slice(mark).find((e) => e.on === "202" && e.type === "CALL_ESTABLISHED" && e.id !== first.id),
    "Mario's new call to the colleague");
  assert.equal((await lab.command("hangup", joined.id, "202")).ok, true);

  // The history: both calls answered, the newest first.
  await page.locator("button[data-view=history]").click();
  const items = page.locator("#history li");
  await until(async () => (await items.count()) === 2, "both calls in the history", 20000);
  const rows = await items.evaluateAll((lis) => lis.map((li) => ({
    dir: li.querySelector(".dir").textContent, who: li.querySelector(".who").textContent, meta: li.querySelector(".meta").textContent,
  })));
  assert.deepEqual(rows.map((r) => [r.dir, r.who]).sort(), [["↗", "203"], ["↗", "Mario Rossi (202)"]]);
  for (const r of rows) assert.match(r.meta, /^\d+:\d\d$/);
  // Mario's call lasted from the answer to the transfer, hold and consultation included.
  const [min, sec] = rows.find((r) => r.who.startsWith("Mario")).meta.split(":").map(Number);
  assert.ok(Math.abs(min * 60 + sec - talkSecs) <= 2, `Mario's call: ${min}:${sec}, talked ${talkSecs.toFixed(1)} s`);
  await shot("10-history");

  // The export, saved where the user types, and read back as a spreadsheet program would.
  const saved = path.join(desktop.env.HOME, "Storico chiamate.xlsx");
  await page.locator("#export-history").click();
  await j.chooseFile("Esporta lo storico chiamate", saved, "11-export-dialog");
  await toast("Storico salvato in " + saved, "the export toast");
  await shot("12-exported");
  const { stdout } = await run("/usr/bin/python3", [path.join(root, "tests", "e2e", "support", "workbook.py"), saved]);
  const book = JSON.parse(stdout);
  assert.deepEqual(book.sheets, ["Chiamate", "Riepilogo"]);
  const [head, ...calls] = book.rows.Chiamate;
  assert.deepEqual(head, ["Data e ora", "Direzione", "Numero", "Nome", "Esito", "Durata", "Inoltrata a", "Linea"]);
  assert.deepEqual(calls.map((c) => [c[1], c[2], c[3], c[4], c[6], c[7]]).sort(),
    [["Uscita", "202", "Mario Rossi", "Risposta", null, "Ufficio"], ["Uscita", "203", null, "Risposta", null, "Ufficio"]]);
  // The times are the page's: each call's start within this test, each talk time as listed.
  assert.deepEqual(book.dates, [true, true]);
  for (const c of calls) assert.ok(Math.abs(Date.now() - new Date(c[0]).getTime()) < 10 * 60000, "started " + c[0]);
  const listed = Object.fromEntries(rows.map((r) => [r.who.match(/\d+/g).at(-1), r.meta]));
  for (const c of calls) assert.equal(`${Math.floor(c[5] / 60)}:${String(c[5] % 60).padStart(2, "0")}`, listed[c[2]], c[2]);
  assert.deepEqual(book.formats, ["dd/mm/yyyy hh:mm", "General", "General", "General", "General", "[h]:mm:ss", "General", "General"]);
  assert.equal(book.filter, "A1:H3");
  const summary = book.rows.Riepilogo.filter((r) => r[0]).map((r) => [r[0].trim(), r[1]]);
  assert.deepEqual(summary.slice(0, 2), [["Traffico telefonico Nuvora", null], [`Ufficio <sip:201@${lab.domain}>`, null]]);
  assert.deepEqual(summary.slice(3), [["Chiamate in entrata", 0], ["di cui risposte", 0], ["di cui perse", 0],
    ["di cui inoltrate", 0], ["Chiamate in uscita", 2], ["di cui risposte", 2], ["Tempo totale di conversazione", calls[0][5] + calls[1][5]]]);

  // Cleared after the web view's confirmation.
  await j.confirm("13-confirm-clear", () => page.locator("#clear-history").click());
  await page.locator("#history-empty").waitFor({ state: "visible", timeout: 10000 });
  assert.equal(await items.count(), 0);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(desktop.dataDir, "history.json"), "utf8")), []);
  await shot("14-cleared");
});
