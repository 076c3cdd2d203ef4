// An address book brought in from elsewhere and the calls it names, in the real program and
// its page only: a phone's vCard and an Outlook CSV imported through the open dialog, a call
// from an imported number announced by name in the desktop notification, forwarding set in
// the settings, and the next call forwarded to a colleague and recorded as forwarded.
// Nothing here calls the bridge: every step is typed and clicked.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { journey, typeAccount } from "./support/journey.mjs";

const fixtures = path.join(root, "tests", "e2e", "fixtures");
const PASSWORD = "pw-201-contacts";

test("vCard and CSV imported, a caller named in the notification, a call forwarded and recorded", async (t) => {
  // 201 is this program's line; Studio Bianchi (vCard) and Luca Ferri (CSV) call from their
  // office numbers; 203 is the colleague the calls are forwarded to. A forwarded call reaches
  // its caller as a redirect, which the caller's phone follows (as this program does its own).
  const lab = await Lab.start(
    [["201", PASSWORD], ["0612345678", "pw-bianchi"], ["0287654321", "pw-ferri"], ["203", "pw-203-contacts"]],
    ["0612345678", "pw-bianchi"], { more: [["0287654321", "pw-ferri"], ["203", "pw-203-contacts"]], follow: true, audio: true });
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true, notifications: true });
  t.after(() => desktop.stop());
  const j = journey(await desktop.start([], { env: { PULSE_SERVER: lab.pulse } }), "contacts");
  const { page, shot, toast } = j;

  // The account through the first start's form.
  await typeAccount(page, { label: "Ufficio", username: "201", password: PASSWORD, domain: lab.domain });
  await j.waitPill("In linea", "the line to register");

  // The phone's vCard, then Outlook's CSV, each chosen in the open dialog.
  await page.locator("button[data-view=contacts]").click();
  await page.locator("#contacts-empty").waitFor({ state: "visible" });
  await page.locator("#contact-import").click();
  await j.chooseFile("Importa contatti", path.join(fixtures, "rubrica-telefono.vcf"), "01-vcard-dialog");
  await toast("Importati 2 contatti", "the vCard imported");
  await page.locator("#contact-import").click();
  await j.chooseFile("Importa contatti", path.join(fixtures, "rubrica-outlook.csv"));
  await toast("Importati 2 contatti", "the CSV imported");
  const items = page.locator("#contacts > li");
  await until(async () => (await items.count()) === 4, "four contacts listed");
  assert.deepEqual(await items.locator(".c-name").allTextContents(), ["Giulia Verdi", "Luca Ferri", "Paola Conti", "Studio Bianchi"]);
  assert.deepEqual(await items.nth(1).locator("button.num").evaluateAll((bs) => bs.map((b) => b.title)), ["Chiama 02 8765 4321"]);
  assert.equal(await items.nth(1).locator(".c-company").textContent(), "Ferri Trasporti");
  await shot("02-imported");
  // Imported contacts stay editable: the sheet opens for a change.
  await items.nth(3).locator(".c-head button").click();
  assert.equal(await page.locator("#contact-title").textContent(), "Modifica contatto");
  assert.equal(await page.locator("#phone-rows .phone-row input").first().inputValue(), "+39 06 1234 5678");
  await page.locator("#contact-cancel").click();

  // Studio Bianchi calls: the notification and the call screen name the caller.
  let mark = lab.events.length;
  assert.equal((await lab.command("nvdial", lab.far + " " + lab.aor("201"))).ok, true);
  const bianchi = await lab.event((e) => e.on === "0612345678" && e.type === "CALL_OUTGOING", "Studio Bianchi to call", mark);
  await page.locator("#answer-btn").waitFor({ state: "visible", timeout: 20000 });
  assert.equal(await page.locator("#call-name").textContent(), "Studio Bianchi");
  assert.equal(await page.locator("#call-state").textContent(), "Chiamata in arrivo");
  const notice = await until(async () => desktop.notifications().find((n) => n.title === "Chiamata in arrivo"),
    "the incoming-call notification", 20000);
  assert.equal(notice.body, "Studio Bianchi");
  assert.equal(await page.locator("#call-uri").textContent(), "Studio Bianchi Commercialisti · 0612345678");
  await shot("03-incoming");
  await page.locator("#answer-btn").click();
  await lab.event((e) => e.on === "0612345678" && e.type === "CALL_ESTABLISHED" && e.id === bianchi.id, "the answer at the caller", mark);
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the answered call", 20000);
  // A talk long enough for the history to show it: the call screen's clock past its first second.
  await until(async () => /^0:0[1-9]$/.test(await page.locator("#call-state").textContent()), "a second of talk", 20000);
  await page.locator("#hangup-btn").click();
  await lab.event((e) => e.on === "0612345678" && e.type === "CALL_CLOSED" && e.id === bianchi.id, "the caller to see the end", mark);
  await page.locator("#call").waitFor({ state: "hidden", timeout: 10000 });

  // Forwarding of every call to the colleague, set in the settings.
  await page.locator("button[data-view=settings]").click();
  await page.locator("#fwd-form [name=enabled]").check();
  await page.locator("#fwd-form [name=target]").pressSequentially("203");
  await page.locator("#fwd-form button[type=submit]").click();
  await page.locator("#fwd-badge").waitFor({ state: "visible", timeout: 10000 });
  assert.equal(await page.locator("#fwd-badge").textContent(), "Inoltro attivo: le chiamate vanno a 203");
  await page.locator("#fwd-form").scrollIntoViewIfNeeded();
  await shot("04-forwarding");

  // Luca Ferri calls: the colleague's phone rings instead, with Luca as the caller.
  mark = lab.events.length;
  const before = desktop.notifications().length;
  assert.equal((await lab.command("nvdial", lab.aor("0287654321") + " " + lab.aor("201"), "0287654321")).ok, true);
  const forwarded = await lab.event((e) => e.on === "203" && e.type === "CALL_INCOMING", "the colleague's phone to ring", mark);
  assert.match(forwarded.peeruri, /^sip:0287654321@/);
  await toast("Chiamata inoltrata a 203", "the forwarding toast");
  await shot("05-forwarded");
  assert.equal((await lab.command("accept", forwarded.id, "203")).ok, true);
  const ferri = await lab.event((e) => e.on === "0287654321" && e.type === "CALL_ESTABLISHED", "Luca to reach the colleague", mark);
  assert.equal((await lab.command("hangup", ferri.id, "0287654321")).ok, true);
  await lab.event((e) => e.on === "203" && e.type === "CALL_CLOSED" && e.id === forwarded.id, "the colleague to see the end", mark);
  // No notification for a call that never rang here.
  assert.equal(desktop.notifications().length, before);

  // The history: the forwarded call first, then the answered one, each with the caller's name.
  await page.locator("button[data-view=history]").click();
  const rows = page.locator("#history li");
  await until(async () => (await rows.count()) === 2, "both calls in the history", 20000);
  const seen = await rows.evaluateAll((lis) => lis.map((li) => ({
    cls: li.className, dir: li.querySelector(".dir").textContent, who: li.querySelector(".who").textContent,
    meta: li.querySelector(".meta").textContent,
  })));
  assert.deepEqual(seen[0], { cls: "", dir: "↪", who: "Luca Ferri (0287654321)", meta: "Inoltrata a 203" });
  assert.deepEqual({ ...seen[1], meta: undefined }, { cls: "", dir: "↙", who: "Studio Bianchi (0612345678)", meta: undefined });
  assert.match(seen[1].meta, /^0:0[1-9]$/);
  await shot("06-history");
  const stored = JSON.parse(fs.readFileSync(path.join(desktop.dataDir, "history.json"), "utf8"));
  assert.equal(stored[0].forwarded_to, "203");
  assert.equal(stored[0].answered, false);
});
