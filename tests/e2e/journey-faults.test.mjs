// Faults a person meets in the real program, with a line from the portal double and one of
// their own (both over TCP): the engine killed in the middle of a call (the history keeps the
// call, the page says "Motore non attivo", a restart from the page brings the lines back);
// kamailio stopped and started (the lines go off line and come back by themselves); the
// portal answering 500 (the last configuration keeps working, also across a program start).
// Nothing here calls the bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { Portal } from "./support/portal.mjs";
import { accountRow, journey, typeAccount } from "./support/journey.mjs";

const run = promisify(execFile);
const MANAGED = ["601", "pw-601-portale"];
const OWN = { label: "Diretta", username: "602", password: "pw-602-diretta", transport: "tcp" };
const FAR = ["603", "pw-603-magazzino"];
const established = (text) => /^\d+:\d\d( · |$)/.test(text);

// Chooses the line for outgoing calls, dials the far end from the keypad's field and has it
// answer; the far end's call id.
async function callFar(j, lab, line) {
  const { page } = j;
  await j.tab("phone");
  const select = page.locator("#out-line");
  if ((await select.locator("option:checked").textContent()) !== line) {
    await select.selectOption({ label: line });
    await j.toast(`Le chiamate partono da «${line}»`);
  }
  const mark = lab.events.length;
  await page.locator("#number").fill("");
  await page.locator("#number").pressSequentially(FAR[0]);
  await page.locator("#call-btn").click();
  const ringing = await lab.event((e) => e.type === "CALL_INCOMING", "the far end to ring", mark);
  assert.equal((await lab.command("accept", ringing.id)).ok, true);
  await until(async () => established(await page.locator("#call-state").textContent()), "the call to be established");
  return ringing.id;
}

const lineOptions = (page) => page.locator("#out-line option").allTextContents();

test("engine killed mid-call, registrar down and back, portal failing", async (t) => {
  const lab = await Lab.start([MANAGED, [OWN.username, OWN.password], FAR], FAR, { audio: true });
  t.after(() => lab.stop());
  const portal = await Portal.start();
  t.after(() => portal.stop());
  const config = {
    tenant: { name: "Bianchi Impianti" },
    account: { display_name: "Centralino", username: MANAGED[0], domain: lab.domain, transport: "tcp", password: MANAGED[1] },
    extensions: [{ name: "Magazzino", number: FAR[0], department: "Logistica" }],
    refresh_secs: 900,
  };
  portal.answer("POST /v1/activate", { status: 201, headers: [["ETag", '"v1"']], body: JSON.stringify({ device_token: "tok-faults", config }) });
  // Until it fails, the portal's configuration does not change.
  portal.answer("GET /v1/config", { status: 304, headers: [["ETag", '"v1"']], body: "" });
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  let app = await desktop.start([], { env: { PULSE_SERVER: lab.pulse } });
  let j = journey(app, "faults");

  // The computer activated through the page, and a line of the person's own beside it.
  const activate = j.page.locator("#activate-form");
  await activate.waitFor({ state: "visible", timeout: 20000 });
  await activate.locator("[name=code]").pressSequentially("nuv-0601");
  await activate.locator("[name=server]").pressSequentially(portal.base);
  await activate.locator("button[type=submit]").click();
  await j.toast("Nuvora configurato per Bianchi Impianti");
  await j.waitPill("In linea", "the managed line to register");
  // The first start's empty form is still open in the settings, now for one more line: it
  // can be closed, or filled in.
  await j.page.locator("nav.tabs button[data-view=settings]").click();
  assert.equal(await j.page.locator("#account-form").isVisible(), true);
  assert.equal(await j.page.locator("#acc-cancel").isVisible(), true);
  await typeAccount(j.page, { ...OWN, domain: lab.domain });
  await j.waitPill("In linea · 2 linee", "both lines to register");
  await j.tab("phone");
  assert.deepEqual(await lineOptions(j.page), ["Centralino", "Diretta"]);
  await j.shot("01-two-lines");

  // ---- The engine killed in the middle of a call ----
  const farCall = await callFar(j, lab, "Diretta");
  await j.shot("02-talking");
  const { stdout } = await run("pgrep", ["-P", String(app.pid), "-x", "baresip"]);
  const engine = Number(stdout.trim().split("\n")[0]);
  assert.ok(engine > 0);
  process.kill(engine, "SIGKILL");
  await j.waitPill("Motore non attivo", "the page to see the engine gone");
  await j.page.locator("#call").waitFor({ state: "hidden" });
  await j.shot("03-engine-stopped");
  // The far end gives up on the call that lost its other side.
  assert.equal((await lab.command("hangup", farCall)).ok, true);

  // The call is in the history, with how long it lasted, and in its file.
  await j.tab("history");
  const item = j.page.locator("#history li").first();
  await item.waitFor({ timeout: 10000 });
  assert.equal(await item.locator(".dir").textContent(), "↗");
  assert.match(await item.locator(".who").textContent(), new RegExp(FAR[0]));
  assert.match(await item.locator(".meta").textContent(), /^0:\d\d · Diretta$/);
  const stored = JSON.parse(fs.readFileSync(path.join(desktop.dataDir, "history.json"), "utf8"));
  assert.equal(stored.length, 1);
  assert.equal(stored[0].answered, true);
  assert.ok(stored[0].peer_uri.startsWith(`sip:${FAR[0]}@`), stored[0].peer_uri);
  await j.shot("04-history-keeps-the-call");

  // The diagnostics explain it, open; their restart brings both lines back.
  await j.section(".diag");
  assert.equal(await j.page.locator(".diag").getAttribute("open"), "");
  assert.equal(await j.page.locator("#engine-error").textContent(),
    "Motore telefonico non attivo (si è fermato). Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.");
  await j.shot("05-diagnostics");
  await j.page.locator("#restart").click();
  await j.toast("Riavvio del motore…");
  await j.waitPill("In linea · 2 linee", "the lines to come back after the restart");
  assert.equal(await j.page.locator("#engine-error").textContent(), "");
  await j.shot("06-restarted");

  // ---- The registrar goes down, then comes back ----
  await lab.stopKamailio();
  await j.waitPill("Non registrato", "the lines to lose the registrar");
  await j.tab("phone");
  await until(async () => (await lineOptions(j.page)).join() === "Centralino (non in linea),Diretta (non in linea)",
    "both lines offered as off line");
  await j.shot("07-registrar-down");
  await j.section("#account-title");
  for (const name of ["Centralino", "Diretta"])
    assert.equal(await accountRow(j.page, name).locator(".acc-dot").getAttribute("class"), "acc-dot st-fail");
  await lab.startKamailio();
  // Nobody touches anything: the engine registers again on its own.
  await j.waitPill("In linea · 2 linee", "the lines to come back by themselves", 120000);
  for (const name of ["Centralino", "Diretta"])
    assert.equal(await accountRow(j.page, name).locator(".acc-dot").getAttribute("class"), "acc-dot st-ok");
  await j.shot("08-registrar-back");
  await j.tab("phone");
  assert.deepEqual(await lineOptions(j.page), ["Centralino", "Diretta"]);
  // Calls go through the registrar again.
  await callFar(j, lab, "Diretta");
  await j.page.locator("#hangup-btn").click();
  await j.page.locator("#call").waitFor({ state: "hidden" });

  // ---- The portal fails: the configuration it gave keeps working ----
  await j.section("#prov-managed");
  assert.equal(await j.page.locator("#prov-error").textContent(), "");
  portal.answer("GET /v1/config", { status: 500, body: "errore interno" });
  await j.page.locator("#prov-refresh").click();
  await until(async () => /^Ultimo controllo non riuscito: .*500/.test(await j.page.locator("#prov-error").textContent()),
    "the failed check to show");
  assert.equal(await j.page.locator("#prov-tenant").textContent(), "Bianchi Impianti");
  assert.deepEqual(await accountRow(j.page, "Centralino").locator(".tag").allTextContents(), ["Dal portale"]);
  await j.shot("09-portal-failing");
  await callFar(j, lab, "Centralino");
  await j.shot("10-managed-line-calls");
  await j.page.locator("#hangup-btn").click();
  await j.page.locator("#call").waitFor({ state: "hidden" });

  // The program starts again while the portal still fails: its first check fails too, and
  // the managed line, its password and the extension directory are all still there.
  const checks = () => portal.requests().filter((r) => r.path === "/v1/config").length;
  const before = checks();
  await app.stop();
  app = await desktop.start([], { env: { PULSE_SERVER: lab.pulse } });
  j = journey(app, "faults");
  await until(() => checks() > before, "the check at start", 20000);
  await j.waitPill("In linea · 2 linee", "both lines after the new start");
  await j.section("#prov-managed");
  await until(async () => /^Ultimo controllo non riuscito: .*500/.test(await j.page.locator("#prov-error").textContent()),
    "the failed check at start to show");
  await j.tab("contacts");
  await j.page.locator("#contacts li", { hasText: "Magazzino" }).waitFor();
  await callFar(j, lab, "Centralino");
  await j.shot("11-after-new-start");
  await j.page.locator("#hangup-btn").click();
  await j.page.locator("#call").waitFor({ state: "hidden" });
});
