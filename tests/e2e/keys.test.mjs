// A colleague's speed key in the real program: the extension watch of the real engine against
// a private kamailio's dialog presence turns the key "ringing" while someone calls that
// colleague, and a touch on the key dials the PBX's pickup code before the extension.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const artifacts = path.join(root, "tests", "e2e", "artifacts");

test("a colleague's key shows the extension's state and a touch dials the pickup code", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  // 201 is this program's line, 202 a caller, 203 the colleague on key 1.
  const lab = await Lab.start([["201", "pw-201-keys"], ["202", "pw-202-keys"], ["203", "pw-203-keys"]],
    ["202", "pw-202-keys"], { more: [["203", "pw-203-keys"]] });
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  desktop.writeSetting("keys.json", {
    count: 16, keys: [{ label: "Collega", number: "203" }, ...new Array(15).fill(null)],
    during_call: "blind", pickup_prefix: "**", side: false,
  });
  const app = await desktop.start();
  const page = app.page;
  const shot = (name) => page.screenshot({ path: path.join(artifacts, "keys-" + name + ".png") });

  // The page shows the panel the core loaded; without the core's key commands there is none.
  const keys = await page.evaluate(() => window.invoke("get_keys", {}).then((p) => p, (e) => ({ refused: String(e) })));
  if (keys.refused) {
    t.skip("this build has no speed-key commands: " + keys.refused);
    return;
  }
  assert.deepEqual(keys.keys[0], { label: "Collega", number: "203" });

  // A PBX line, once the engine runs (the pill says so); its registration starts the
  // extension watch.
  await until(async () => (await page.locator("#reg-text").textContent()) === "Non configurato",
    "the engine to run without a line", 20000);
  await page.evaluate((domain) => window.invoke("save_account", {
    id: null, label: "Centralino", enabled: true, password: "pw-201-keys",
    account: { display_name: "Nuvora", username: "201", domain, transport: "udp", regint: 300, srtp: "off", pbx: true },
  }), lab.domain);
  await page.evaluate(async () => {
    await (await import("/js/views/accounts.js")).loadAccounts();
    await (await import("/js/registration.js")).refreshReg();
  });
  await until(async () => (await page.locator("#reg-text").textContent()).startsWith("In linea"), "the line to register", 20000);
  await page.locator("button[data-view=phone]").click();
  await page.click("#mode-keys");

  const key = page.locator("#keys-grid .skey").first();
  const look = () => key.evaluate((b) => ({
    cls: b.className, dot: b.querySelector(".ext-dot")?.className ?? null, num: b.querySelector(".skey-num").textContent, title: b.title,
  }));
  await until(async () => (await look()).cls === "skey st-free", "the colleague's key to show \"free\"", 20000);
  assert.deepEqual(await look(), { cls: "skey st-free", dot: "ext-dot free", num: "203", title: "Chiama Collega (203) · Libero" });
  await shot("01-free");

  // 202 calls 203: the colleague's phone rings, and so does the key.
  const mark = lab.events.length;
  const dialled = await lab.command("nvdial", lab.far + " " + lab.aor("203"));
  assert.equal(dialled.ok, true, dialled.data);
  await lab.event((e) => e.on === "203" && e.type === "CALL_INCOMING", "the colleague's phone to ring", mark);
  await until(async () => (await look()).cls === "skey st-ringing", "the key to show \"ringing\"", 20000);
  assert.deepEqual(await look(), {
    cls: "skey st-ringing", dot: "ext-dot ringing", num: "Rispondi", title: "Squilla il telefono di Collega (203): tocca per rispondere tu",
  });
  await shot("02-ringing");

  // The touch dials the pickup code and the extension; the PBX answers that request itself
  // (this test kamailio has no pickup service, so it finds no such user).
  await app.collect("sip-event");
  await key.click();
  await until(async () => (await page.locator("#toast").textContent()) === "Rispondi al posto di Collega…", "the pickup notice");
  const closed = await until(async () => (await app.events("sip-event"))
    .find((e) => e.type === "CALL_CLOSED"), "the pickup call to be answered by the server", 15000);
  const outgoing = (await app.events("sip-event")).find((e) => e.type === "CALL_OUTGOING");
  assert.match(outgoing.peeruri, /^sip:\*\*203@/);
  assert.match(closed.param, /^404/);
  await shot("03-pickup-dialled");
  assert.equal(await page.evaluate(() => localStorage.getItem("lastNumber")), "**203");

  // The caller gives up; the key is free again.
  assert.equal((await lab.command("hangup", dialled.data)).ok, true);
  await until(async () => (await look()).cls === "skey st-free", "the key to be free again", 20000);
});
