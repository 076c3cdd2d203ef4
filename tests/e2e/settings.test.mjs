// The settings as a user meets them in the real program: a first start with no account
// registered through the page's own form, then the line's rows, forwarding, audio,
// diagnostics and deletion, against the real engine and a private kamailio.
// Nothing here calls the bridge: every step is typed and clicked.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, until, root } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const artifacts = path.join(root, "tests", "e2e", "artifacts");
const PASSWORD = "pw-201-settings";

test("a first start reaches «In linea» through the account form; the other settings on the real core", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const lab = await Lab.start([["201", PASSWORD], ["202", "pw-202-settings"]], ["202", "pw-202-settings"]);
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  const app = await desktop.start();
  const page = app.page;
  const shot = (name) => page.screenshot({ path: path.join(artifacts, "settings-" + name + ".png") });
  const pill = () => page.locator("#reg-text").textContent();
  const waitPill = (want, what) => until(async () => (await pill()).startsWith(want), what, 20000);
  const section = async (selector, name) => {
    await page.locator(selector).scrollIntoViewIfNeeded();
    await shot(name);
  };

  // A first start: the settings open on the empty account form, and nothing can be skipped.
  await page.locator("#account-form").waitFor({ state: "visible", timeout: 20000 });
  assert.equal(await page.locator("#acc-form-title").textContent(), "Il tuo account VoIP");
  assert.equal(await page.locator("#acc-cancel").isVisible(), false);
  await waitPill("Non configurato", "the page to see no account");
  await shot("01-first-start");

  // Typed as a user would, key by key.
  await page.locator("#account-form [name=label]").pressSequentially("Ufficio");
  await page.locator("#account-form [name=username]").pressSequentially("201");
  await page.locator("#account-form [name=password]").pressSequentially(PASSWORD);
  await page.locator("#account-form [name=domain]").pressSequentially(lab.domain);
  await shot("02-form-typed");
  await page.locator("#account-form button[type=submit]").click();
  await waitPill("In linea", "the new line to register");
  await page.locator("#view-phone").waitFor({ state: "visible" });
  assert.equal(await page.locator("#toast").textContent(), "Account salvato");
  await shot("03-registered");
  // The password went to the keyring, not to a file, and not back into the page.
  const files = fs.readdirSync(desktop.dataDir, { recursive: true })
    .map((f) => path.join(desktop.dataDir, f)).filter((f) => fs.statSync(f).isFile());
  for (const f of files) assert.ok(!fs.readFileSync(f).includes(PASSWORD), f);
  assert.equal(await page.locator("#account-form [name=password]").inputValue(), "");

  // The account's row in the settings follows the registration.
  await page.locator("button[data-view=settings]").click();
  const row = page.locator("#acc-list .acc-row").first();
  await until(async () => (await row.locator(".ol-status").textContent()) === ` 201@${lab.domain} · in linea`, "the row to say «in linea»");
  assert.equal(await row.locator(".acc-dot").getAttribute("class"), "acc-dot st-ok");
  assert.equal(await row.locator(".acc-title").textContent(), "Ufficio");
  await section("#account-title", "04-accounts");

  // A wrong password, then the right one again, through «Modifica».
  await row.locator("button", { hasText: "Modifica" }).click();
  assert.equal(await page.locator("#pw-hint").textContent(), "Password salvata nel portachiavi. Lascia vuoto per non cambiarla.");
  await page.locator("#account-form [name=password]").pressSequentially("wrong");
  await page.locator("#account-form button[type=submit]").click();
  await waitPill("Non registrato", "the wrong password to be refused");
  await until(async () => (await row.locator(".ol-status").textContent()).includes("non registrato"), "the row to say why");
  assert.equal(await row.locator(".acc-dot").getAttribute("class"), "acc-dot st-fail");
  await section("#account-title", "05-wrong-password");
  await page.locator("button[data-view=settings]").click();
  await row.locator("button", { hasText: "Modifica" }).click();
  await page.locator("#account-form [name=password]").pressSequentially(PASSWORD);
  await page.locator("#account-form button[type=submit]").click();
  await waitPill("In linea", "the line to come back with the right password");

  // Forwarding through its form: the header badge, the file, and off again.
  await page.locator("button[data-view=settings]").click();
  await page.locator("#fwd-form [name=enabled]").check();
  await page.locator("#fwd-form [name=target]").pressSequentially("202");
  await page.locator("#fwd-form button[type=submit]").click();
  await page.locator("#fwd-badge").waitFor({ state: "visible" });
  assert.equal(await page.locator("#fwd-badge").textContent(), "Inoltro attivo: le chiamate vanno a 202");
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(desktop.dataDir, "forward.json"), "utf8")), { enabled: true, target: "202" });
  await section("#fwd-form", "06-forwarding");
  await page.locator("#fwd-form [name=enabled]").uncheck();
  await page.locator("#fwd-form button[type=submit]").click();
  await page.locator("#fwd-badge").waitFor({ state: "hidden" });

  // Audio: the lists as the running engine offers them (this desktop has no sound server, so
  // only the system default is there).
  const input = page.locator("#audio-form [name=input]");
  await until(async () => (await input.locator("option").allTextContents()).includes("Predefinito di sistema"), "the device lists");
  assert.equal(await input.inputValue(), "default");
  assert.equal(await page.locator("#audio-error").textContent(), "");
  await section("#audio-form", "07-audio");

  // Diagnostics: the engine's log, and a restart that brings the line back.
  await page.locator(".diag summary").click();
  await page.locator("#show-log").click();
  await page.locator("#log").waitFor({ state: "visible" });
  assert.ok((await page.locator("#log").textContent()).length > 0);
  await section(".diag", "08-diagnostics");
  await page.locator("#restart").click();
  await until(async () => (await page.locator("#toast").textContent()) === "Riavvio del motore…", "the restart toast");
  // The window does not wait for the restart: the pill leaves «In linea» once the engine has
  // stopped, and comes back when the new one has registered.
  await until(async () => !(await pill()).startsWith("In linea"), "the pill to show the restart", 20000, 10);
  await waitPill("In linea", "the line after the restart");

  // Deletion asks through the web view's own confirmation, a native dialog of the window.
  const before = new Set(await app.visibleWindows());
  const clicked = page.locator("#acc-list .acc-row").first().locator("button", { hasText: "Elimina" }).click();
  const dialog = await until(async () => (await app.visibleWindows()).find((w) => !before.has(w)), "the confirmation dialog", 10000);
  await desktop.x("import", ["-window", dialog, path.join(artifacts, "settings-09-confirm-delete.png")]);
  // Its default button confirms, as Return does for a person.
  await desktop.x("xdotool", ["windowactivate", "--sync", dialog, "key", "--clearmodifiers", "Return"]);
  await clicked;
  await until(async () => (await page.locator("#toast").textContent()) === "Account «Ufficio» eliminato", "the deletion");
  await waitPill("Non configurato", "no line left");
  assert.equal(await page.locator("#acc-list .acc-row").count(), 0);
  await section("#account-title", "10-deleted");
});
