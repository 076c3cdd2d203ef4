// Activation through the real program: the page's command reaches the portal double, the
// managed line registers at the private kamailio with its password in the real keyring, and
// the portal's withdrawal at the next check takes the line and its password away again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { Portal } from "./support/portal.mjs";

const run = promisify(execFile);
const artifacts = path.join(root, "tests", "e2e", "artifacts");
const service = "it.nuvora.softphone";

test("activation registers the managed line; the portal's withdrawal removes it and its password", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const lab = await Lab.start([["301", "pw-301-portale"], ["302", "pw-302-e2e"]], ["302", "pw-302-e2e"]);
  t.after(() => lab.stop());
  const portal = await Portal.start();
  t.after(() => portal.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  const app = await desktop.start();
  const page = app.page;
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name + ".png") });
  const pill = () => page.locator("#reg-text").textContent();
  const waitPill = (want, what) => until(async () => (await pill()).startsWith(want), what, 20000);
  const secret = async (user) => (await run("secret-tool", ["lookup", "user", user, "server", service],
    { env: desktop.env }).catch(() => ({ stdout: "" }))).stdout;
  const aor = lab.aor("301");

  await until(async () => (await page.evaluate(() => window.invoke("registration_state"))).type !== "ENGINE_STARTING",
    "the engine to start", 20000);
  portal.answer("POST /v1/activate", {
    status: 201,
    body: JSON.stringify({
      device_token: "tok-e2e-segreto",
      config: {
        tenant: { name: "Rossi S.r.l." },
        account: { display_name: "Centralino", username: "301", domain: lab.domain, pbx: true, password: "pw-301-portale" },
        extensions: [{ name: "Anna", number: "302", department: "Vendite" }],
        refresh_secs: 900,
      },
    }),
  });
  // The activation form is the page's; its command is what the form sends.
  const tenant = await page.evaluate((server) => window.invoke("activate_device", { server, code: "nuv 0301" }),
    portal.base + "/");
  assert.equal(tenant, "Rossi S.r.l.");
  const sent = portal.requests().find((r) => r.path === "/v1/activate");
  assert.equal(JSON.parse(sent.body).code, "NUV0301");

  // The page hears of the change by itself and shows the line on line.
  await waitPill("In linea", "the managed line to register");
  await shot("provisioning-01-registered");
  const accounts = await page.evaluate(() => window.invoke("get_accounts"));
  assert.equal(accounts.accounts.length, 1);
  assert.equal(accounts.accounts[0].id, "portale");
  assert.equal(accounts.accounts[0].managed, true);
  const contacts = await page.evaluate(() => window.invoke("list_contacts"));
  assert.deepEqual(contacts.map((c) => [c.name, c.source, c.phones[0].number]), [["Anna", "pbx", "302"]]);
  // The password and the token sit in the keyring, in no file of the program.
  assert.equal(await secret(aor), "pw-301-portale");
  assert.equal(await secret("provisioning-device-token"), "tok-e2e-segreto");
  const files = fs.readdirSync(desktop.dataDir, { recursive: true })
    .map((f) => path.join(desktop.dataDir, f)).filter((f) => fs.statSync(f).isFile());
  for (const f of files) {
    const bytes = fs.readFileSync(f);
    assert.ok(!bytes.includes("pw-301-portale") && !bytes.includes("tok-e2e-segreto"), f);
  }
  const status = await page.evaluate(() => window.invoke("provisioning_status"));
  assert.equal(status.managed, true);
  assert.equal(status.server, portal.base);

  // The next check finds the computer withdrawn.
  portal.answer("GET /v1/config", { status: 410, body: "" });
  const refused = await page.evaluate(() => window.invoke("provisioning_refresh").then(() => "ok", (e) => e));
  assert.equal(refused, "questo PC è stato disattivato dal portale");
  const check = portal.requests().find((r) => r.path === "/v1/config");
  assert.ok(check.headers.some(([k, v]) => k.toLowerCase() === "authorization" && v === "Bearer tok-e2e-segreto"));
  await until(async () => (await page.locator("#toast").textContent()).includes("disattivato"), "the page to say so");
  await waitPill("Non configurato", "the line to go");
  await shot("provisioning-02-withdrawn");
  assert.equal(await secret(aor), "");
  assert.equal(await secret("provisioning-device-token"), "");
  assert.deepEqual((await page.evaluate(() => window.invoke("get_accounts"))).accounts, []);
  assert.deepEqual(await page.evaluate(() => window.invoke("list_contacts")), []);
  assert.equal((await page.evaluate(() => window.invoke("provisioning_status"))).managed, false);
  assert.ok(!fs.existsSync(path.join(desktop.dataDir, "provisioning.json")));
});
