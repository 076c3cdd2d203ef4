// A real call through the real program: the page in its window, the engine it starts, a
// private kamailio and a far-end engine. Screenshots of each step go to tests/e2e/artifacts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const run = promisify(execFile);
const artifacts = path.join(root, "tests", "e2e", "artifacts");

test("account, outgoing call with hold and DTMF, history, incoming call, engine restart", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const lab = await Lab.start([["201", "pw-201-e2e"], ["202", "pw-202-e2e"]], ["202", "pw-202-e2e"]);
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true, notifications: true });
  t.after(() => desktop.stop());
  const app = await desktop.start();
  const page = app.page;
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name + ".png") });
  const pill = () => page.locator("#reg-text").textContent();
  const waitPill = (want, what) => until(async () => (await pill()).startsWith(want), what, 20000);

  // A first start opens the account form. The page is up before the engine: an account saved
  // before the engine runs is stored but refused with "Il motore telefonico non è attivo", so
  // wait until the pill says that no account is set, as a person would.
  const form = page.locator("#account-form");
  await form.waitFor({ state: "visible", timeout: 20000 });
  await waitPill("Non configurato", "the engine to start");

  // The account, with its password, typed into the form.
  await form.locator("[name=label]").pressSequentially("Ufficio");
  await form.locator("[name=display_name]").pressSequentially("Nuvora");
  await form.locator("[name=username]").pressSequentially("201");
  await form.locator("[name=password]").pressSequentially("pw-201-e2e");
  await form.locator("[name=domain]").pressSequentially(lab.domain);
  await form.locator("button[type=submit]").click();
  await waitPill("In linea", "the line to register");
  await page.locator("button[data-view=phone]").click();
  await shot("01-registered");
  // The password went to the keyring, not to a file.
  const files = fs.readdirSync(desktop.dataDir, { recursive: true })
    .map((f) => path.join(desktop.dataDir, f)).filter((f) => fs.statSync(f).isFile());
  for (const f of files) assert.ok(!fs.readFileSync(f).includes("pw-201-e2e"), f);

  // Dial the far end from the keypad; it answers.
  await page.fill("#number", "202");
  await page.click("#call-btn");
  const ringing = await lab.event((e) => e.type === "CALL_INCOMING", "the far end to ring");
  assert.ok(ringing.peeruri.startsWith("sip:201@"), ringing.peeruri);
  assert.equal((await lab.command("accept", ringing.id)).ok, true);
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the call to be established");
  await shot("02-talking");

  // Hold and resume: the far end is told both ways.
  let mark = lab.events.length;
  await page.click("#hold-btn");
  await lab.event((e) => e.type === "CALL_HOLD" && e.id === ringing.id, "the far end to be held", mark);
  await until(async () => (await page.locator("#call-state").textContent()).startsWith("In attesa"), "the call screen to show the hold");
  await shot("03-held");
  mark = lab.events.length;
  await page.click("#hold-btn");
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the call to be resumed");

  // One DTMF digit from the call screen's keypad.
  await page.click("#keypad-btn");
  mark = lab.events.length;
  await page.locator("#dtmf-pad button", { hasText: "5" }).first().click();
  const dtmf = await lab.event((e) => e.type === "CALL_DTMF_START", "the digit at the far end", mark);
  assert.equal(dtmf.param, "5");
  await shot("04-dtmf");
  await page.waitForTimeout(1200);

  // Hang up; the history shows the call with its duration.
  await page.click("#hangup-btn");
  await lab.event((e) => e.type === "CALL_CLOSED" && e.id === ringing.id, "the far end to hang up");
  await page.locator("button[data-view=history]").click();
  const item = page.locator("#history li").first();
  await item.waitFor({ timeout: 10000 });
  assert.equal(await item.locator(".dir").textContent(), "↗");
  assert.match(await item.locator(".who").textContent(), /202/);
  assert.match(await item.locator(".meta").textContent(), /^0:0[1-9]/);
  await shot("05-history");

  // An incoming call: the desktop notification, then the answer from the call screen.
  mark = lab.events.length;
  assert.equal((await lab.command("nvdial", lab.far + " " + lab.aor("201"))).ok, true);
  const outgoing = await lab.event((e) => e.type === "CALL_OUTGOING", "the far end to call", mark);
  await page.locator("#answer-btn").waitFor({ state: "visible", timeout: 15000 });
  await shot("06-incoming");
  const notified = await until(() => desktop.notifications().find((n) => n.title === "Chiamata in arrivo"),
    "the incoming-call notification");
  assert.match(notified.app + " " + notified.body, /Nuvora|202/);
  await page.click("#answer-btn");
  await lab.event((e) => e.type === "CALL_ESTABLISHED" && e.id === outgoing.id, "the answer at the far end", mark);
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the answered call");
  await shot("07-answered");
  await page.click("#hangup-btn");
  await lab.event((e) => e.type === "CALL_CLOSED" && e.id === outgoing.id, "the far end to see the end", mark);

  // The engine killed from outside: the page says so; a restart brings the line back.
  const { stdout } = await run("pgrep", ["-P", String(app.pid), "-x", "baresip"]);
  const enginePid = Number(stdout.trim().split("\n")[0]);
  assert.ok(enginePid > 0);
  process.kill(enginePid, "SIGKILL");
  await waitPill("Motore non attivo", "the stopped engine to show");
  assert.equal(await page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type)), "ENGINE_STOPPED");
  await shot("08-engine-stopped");
  assert.equal(await page.evaluate(() => window.invoke("restart_engine", {})), null);
  await waitPill("In linea", "the line to come back");
  await shot("09-restarted");
});
