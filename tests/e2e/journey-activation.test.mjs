// A first start that a company's user goes through, in the real program and its page only:
// the activation code typed at the portal double, the managed line on line at a private
// kamailio, the PBX directory in the address book, the colleagues' states on speed keys, and a
// colleague's ringing call picked up from a key. The test's kamailio serves the pickup code
// "**" before an extension: it sends the picker's call to the caller of that extension with a
// Replaces header naming the ringing call, so the caller's phone swaps one for the other.
// Nothing here calls the bridge: every step is typed and clicked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { Portal } from "./support/portal.mjs";
import { journey } from "./support/journey.mjs";

test("activation, the PBX directory, colleagues on speed keys and a pickup from a key", async (t) => {
  // 301 is this computer's managed line, 302 Anna and 303 Bruno are colleagues, 390 a customer.
  const lab = await Lab.start(
    [["301", "pw-301-journey"], ["302", "pw-302-journey"], ["303", "pw-303-journey"], ["390", "pw-390-journey"]],
    ["390", "pw-390-journey"], { more: [["302", "pw-302-journey"], ["303", "pw-303-journey"]], pickup: true, audio: true });
  t.after(() => lab.stop());
  const portal = await Portal.start();
  t.after(() => portal.stop());
  portal.answer("POST /v1/activate", {
    status: 201,
    body: JSON.stringify({
      device_token: "tok-journey",
      config: {
        tenant: { name: "Rossi S.r.l." },
        account: { display_name: "Centralino", username: "301", domain: lab.domain, pbx: true, password: "pw-301-journey" },
        extensions: [
          { name: "Anna Bianchi", number: "302", department: "Vendite" },
          { name: "Bruno Neri", number: "303", department: "Magazzino" },
        ],
        refresh_secs: 900,
      },
    }),
  });
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  const j = journey(await desktop.start([], { env: { PULSE_SERVER: lab.pulse } }), "activation");
  const { page, shot, toast } = j;

  // A first start: the settings with the activation form above the empty account form.
  await page.locator("#account-form").waitFor({ state: "visible", timeout: 20000 });
  await page.locator("#activate-form").waitFor({ state: "visible" });
  await j.waitPill("Non configurato", "the page to see no line");
  await shot("01-first-start");

  // The code as the administrator wrote it, and the portal's address under its own heading.
  await page.locator("#activate-form [name=code]").pressSequentially("nuv 0301");
  if (!(await page.locator("#prov-server-box").evaluate((d) => d.open))) await page.locator("#prov-server-box summary").click();
  await page.locator("#activate-form [name=server]").pressSequentially(portal.base + "/");
  await shot("02-code-typed");
  await page.locator("#activate-form button[type=submit]").click();
  await toast("Nuvora configurato per Rossi S.r.l.", "the activation toast");
  assert.equal(JSON.parse(portal.requests().find((r) => r.path === "/v1/activate").body).code, "NUV0301");
  await page.locator("#view-phone").waitFor({ state: "visible" });
  await j.waitPill("In linea", "the managed line on line");
  await shot("03-in-linea");

  // The settings show the computer activated and the managed line, which the user cannot edit.
  await page.locator("button[data-view=settings]").click();
  await page.locator("#prov-managed").waitFor({ state: "visible" });
  assert.equal(await page.locator("#prov-tenant").textContent(), "Rossi S.r.l.");
  const row = page.locator("#acc-list .acc-row");
  assert.equal(await row.count(), 1);
  await until(async () => (await row.locator(".ol-status").textContent()).startsWith(` 301@${lab.domain} · in linea`), "the line's row on line");
  assert.deepEqual(await row.locator(".tag").allTextContents(), ["Dal portale", "Centralino"]);
  assert.equal(await row.locator("button").count(), 0);
  await shot("04-managed");
  // The form the first start opened is no longer the only way on: it closes.
  await page.locator("#acc-cancel").click();
  await page.locator("#account-form").waitFor({ state: "hidden" });
  await page.locator("#acc-add").waitFor({ state: "visible" });

  // The PBX directory in the address book, read-only, with the colleagues' states.
  await page.locator("button[data-view=contacts]").click();
  const items = page.locator("#contacts > li");
  await until(async () => (await items.count()) === 2, "the two colleagues in the address book");
  assert.deepEqual(await items.locator(".c-name").allTextContents(), ["Anna Bianchi", "Bruno Neri"]);
  assert.deepEqual(await items.locator(".tag").allTextContents(), ["Centralino", "Centralino"]);
  await page.locator("#filter-ext").click();
  const states = () => items.locator(".ext-text").allTextContents();
  await until(async () => JSON.stringify(await states()) === '["Libero","Libero"]', "both colleagues free", 20000);
  assert.equal(await items.first().locator("button.num").getAttribute("title"), "Chiama 302 · Libero");
  await shot("05-directory");
  await items.first().locator(".c-head button").click();
  assert.equal(await page.locator("#contact-title").textContent(), "Interno del centralino (si modifica dal portale)");
  assert.equal(await page.locator("#contact-form [name=name]").isDisabled(), true);
  await shot("06-directory-contact");
  await page.locator("#contact-cancel").click();

  // The speed keys, filled with the colleagues' extensions from the panel's own button.
  await page.locator("button[data-view=phone]").click();
  await page.locator("#mode-keys").click();
  await page.locator("#keys-edit").click();
  await page.locator("#pickup-row").waitFor({ state: "visible" });
  assert.equal(await page.locator("#keys-pickup").inputValue(), "**");
  await page.locator("#keys-fill").click();
  await toast("Tasti liberi riempiti con gli interni della rubrica", "the keys filled");
  await shot("07-keys-filled");
  await page.locator("#keys-edit").click();
  const key = (n) => page.locator("#keys-grid .skey").nth(n);
  const look = (n) => key(n).evaluate((b) => ({
    cls: b.className, label: b.querySelector(".skey-label").textContent, num: b.querySelector(".skey-num").textContent, title: b.title,
  }));
  await until(async () => (await look(0)).cls === "skey st-free" && (await look(1)).cls === "skey st-free", "both keys free", 20000);
  assert.deepEqual(await look(0), { cls: "skey st-free", label: "Anna Bianchi", num: "302", title: "Chiama Anna Bianchi (302) · Libero" });
  assert.deepEqual(await look(1), { cls: "skey st-free", label: "Bruno Neri", num: "303", title: "Chiama Bruno Neri (303) · Libero" });
  await shot("08-keys-free");

  // A customer calls Anna: her phone rings, and so does her key.
  let mark = lab.events.length;
  const dialled = await lab.command("nvdial", lab.far + " " + lab.aor("302"));
  assert.equal(dialled.ok, true, dialled.data);
  const ringing = await lab.event((e) => e.on === "302" && e.type === "CALL_INCOMING", "Anna's phone to ring", mark);
  await until(async () => (await look(0)).cls === "skey st-ringing", "Anna's key to ring", 20000);
  assert.deepEqual(await look(0), {
    cls: "skey st-ringing", label: "Anna Bianchi", num: "Rispondi", title: "Squilla il telefono di Anna Bianchi (302): tocca per rispondere tu",
  });
  assert.equal((await look(1)).cls, "skey st-free");
  await shot("09-anna-ringing");

  // A touch on her key takes the call: the customer's phone swaps the ringing call for ours,
  // and Anna's phone stops ringing.
  mark = lab.events.length;
  await key(0).click();
  await toast("Rispondi al posto di Anna Bianchi…", "the pickup notice");
  const replacing = await lab.event((e) => e.on === "390" && e.type === "CALL_INCOMING", "the pickup to reach the customer", mark);
  assert.match(replacing.peeruri, /^sip:301@/);
  assert.equal((await lab.command("accept", replacing.id, "390")).ok, true);
  await lab.event((e) => e.on === "302" && e.type === "CALL_CLOSED" && e.id === ringing.id, "Anna's phone to stop ringing", mark);
  await lab.event((e) => e.on === "390" && e.type === "CALL_CLOSED" && e.id === dialled.data, "the customer's first call to be replaced", mark);
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the picked-up call to be connected", 20000);
  // The call is the one dialled, the pickup code and Anna's extension.
  assert.match(await page.locator("#call-uri").textContent(), /\*\*302$/);
  await until(async () => (await look(0)).cls === "skey st-free", "Anna's key free again", 20000);
  await shot("10-picked-up");

  // The user hangs up; the customer's phone sees the end.
  mark = lab.events.length;
  await page.locator("#hangup-btn").click();
  await lab.event((e) => e.on === "390" && e.type === "CALL_CLOSED" && e.id === replacing.id, "the customer to see the end", mark);
  await page.locator("#call").waitFor({ state: "hidden", timeout: 10000 });
  await shot("11-done");
});
