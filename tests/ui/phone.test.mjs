// Phone view: dialling by number and name, the last number, contact match, lines, volume, links.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, ACCOUNT_A, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

const CONTACTS = [
  { id: "c1", name: "Ufficio Tecnico", company: "Acme", phones: [{ label: "Interno", number: "205" }], email: "", notes: "", source: "pbx" },
  { id: "c2", name: "Giulia Neri", company: "Giulia Neri", phones: [{ label: "Cellulare", number: "+39 333 1234567" }], email: "", notes: "", source: "local" },
];

test("the call button recalls the last number into an empty field and dials on the second press", async (t) => {
  const phone = await env.open(t, { storage: { lastNumber: "0311234567" } });
  await phone.page.press("#number", "Enter");
  await phone.page.click("#call-btn");
  assert.equal(await phone.page.inputValue("#number"), "0311234567");
  assert.equal(phone.calls("dial").length, 0, "neither Enter in an empty field nor the recall dials");
  await phone.page.click("#call-btn");
  assert.deepEqual((await phone.waitForCall("dial")).args, { target: "0311234567" });
});

test("the call button does nothing with nothing stored", async (t) => {
  const phone = await env.open(t);
  await phone.page.click("#call-btn");
  await phone.page.waitForTimeout(50);
  assert.equal(await phone.page.inputValue("#number"), "");
  assert.equal(phone.calls("dial").length, 0);
});

test("keypad, backspace and typing build the number; three digits in a row find a contact", async (t) => {
  const phone = await env.open(t, { answers: { list_contacts: CONTACTS } });
  for (const key of ["2", "0", "1"]) await phone.page.click(`#pad button:has-text("${key}")`);
  assert.equal(await phone.page.inputValue("#number"), "201");
  await phone.page.click("#backspace");
  await phone.page.click('#pad button:has-text("5")');
  assert.equal(await phone.page.inputValue("#number"), "205");
  assert.equal(await phone.text("#number-match"), "Ufficio Tecnico · Acme");
  assert.equal(await phone.js(() => document.activeElement.id), "number");
  await phone.shot("phone-match");

  const cases = [
    ["20 5", ""],
    ["3331234567", "Giulia Neri"],
    ["tecnico", ""],
  ];
  for (const [typed, match] of cases) {
    await phone.page.fill("#number", typed);
    assert.equal(await phone.text("#number-match"), match, `match for ${typed}`);
  }
});

test("a name dials the first number of the first contact that holds it", async (t) => {
  const phone = await env.open(t, { answers: { list_contacts: CONTACTS } });
  await phone.page.fill("#number", "  tecnico ");
  await phone.page.press("#number", "Enter");
  assert.deepEqual((await phone.waitForCall("dial")).args, { target: "205" });
  await phone.page.waitForFunction(() => localStorage.getItem("lastNumber") === "205");
  assert.equal(await phone.page.inputValue("#number"), "");
});

test("the line choice appears with two enabled lines and sets the default", async (t) => {
  const two = { accounts: [ACCOUNT_A, ACCOUNT_B], default: "a1", max: 8 };
  const lines = [
    { id: "a1", name: "Ufficio", aor: ACCOUNT_A.aor, type: "REGISTER_OK", param: null },
    { id: "b2", name: "Cellulare", aor: ACCOUNT_B.aor, type: "REGISTER_FAIL", param: "401" },
  ];
  const phone = await env.open(t, {
    answers: {
      get_accounts: two,
      registration_state: { type: "REGISTER_PARTIAL", param: "1 di 2", accounts: lines },
      set_default_account: ({ id }) => {
        phone.answers.get_accounts = { ...two, default: id };
        return null;
      },
    },
  });
  await phone.waitShown("#line-row");
  const options = await phone.js(() => [...document.querySelectorAll("#out-line option")].map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [["a1", "Ufficio"], ["b2", "Cellulare (non in linea)"]]);
  assert.equal(await phone.page.inputValue("#out-line"), "a1");
  await phone.shot("phone-two-lines");

  await phone.page.selectOption("#out-line", "b2");
  assert.deepEqual((await phone.waitForCall("set_default_account")).args, { id: "b2" });
  await phone.waitText("#toast", "Le chiamate partono da «Cellulare»");
  assert.equal(await phone.page.inputValue("#out-line"), "b2");

  phone.answers.set_default_account = fail("L'account «Cellulare» è disattivato");
  await phone.page.selectOption("#out-line", "a1");
  await phone.waitText("#toast", "L'account «Cellulare» è disattivato");
  assert.equal(await phone.page.inputValue("#out-line"), "b2", "a refused choice leaves the line as stored");

  phone.answers.get_accounts = { accounts: [ACCOUNT_A, { ...ACCOUNT_B, enabled: false }], default: "a1", max: 8 };
  await phone.emit("provisioning-changed", { revoked: false });
  await phone.waitGone("#line-row");
});

test("the line choice counts a line that does not register, or has no state yet, as on line", async (t) => {
  const line = (id, label) => ({ ...ACCOUNT_B, id, label, name: label, aor: `sip:${id}@voip.test`, is_default: false });
  const accounts = [ACCOUNT_A, line("b2", "Senza registrazione"), line("c3", "Nuova"), line("d4", "In corso"), line("e5", "Rifiutata"), line("f6", "Spenta")];
  const states = [
    { id: "a1", type: "REGISTER_OK", param: null },
    { id: "b2", type: "NO_REGISTER", param: null },
    // c3 has no line yet: it counts as on line.
    { id: "d4", type: "REGISTERING", param: null },
    { id: "e5", type: "REGISTER_FAIL", param: "403" },
    { id: "f6", type: "UNREGISTERING", param: null },
  ];
  const phone = await env.open(t, {
    answers: {
      get_accounts: { accounts, default: "a1", max: 8 },
      registration_state: { type: "REGISTER_PARTIAL", param: "2 di 6", accounts: states },
    },
  });
  await phone.waitShown("#line-row");
  await phone.page.waitForFunction(() => document.querySelectorAll("#out-line option").length === 6);
  const options = await phone.js(() => [...document.querySelectorAll("#out-line option")].map((o) => o.textContent));
  assert.deepEqual(options, ["Ufficio", "Senza registrazione", "Nuova", "In corso (non in linea)", "Rifiutata (non in linea)", "Spenta (non in linea)"]);
});

test("the volume buttons step the call volume and stop at the limits", async (t) => {
  let percent = 100;
  const phone = await env.open(t, {
    answers: {
      change_volume: ({ delta }) => {
        percent = Math.min(400, Math.max(25, percent + delta * 100));
        return { percent, min: 25, max: 400 };
      },
    },
  });
  await phone.waitText(".vol-level", "100%");
  assert.equal(await phone.visible("#toast"), false, "the start-up reading is silent");
  assert.deepEqual(phone.calls("change_volume")[0].args, { delta: 0 });
  assert.equal(await phone.page.getAttribute('#pad-area .vol-btn[data-delta="1"]', "title"), "Alza il volume delle chiamate (ora 100%)");

  for (let i = 0; i < 3; i++) await phone.page.click('#pad-area .vol-btn[data-delta="1"]');
  await phone.waitText("#toast", "Volume delle chiamate: 400%");
  const state = await phone.js(() => [...document.querySelectorAll(".vol-btn")].map((b) => [b.dataset.delta, b.disabled]));
  assert.deepEqual(state.filter(([d]) => d === "1").map(([, off]) => off), [true, true, true], "every up button stops at the top");
  assert.deepEqual(state.filter(([d]) => d === "-1").map(([, off]) => off), [false, false, false]);
  assert.equal(await phone.page.getAttribute('#pad-area .vol-btn[data-delta="-1"]', "title"), "Abbassa il volume delle chiamate (ora 400%)");

  phone.answers.change_volume = fail("Volume non disponibile: motore vecchio");
  await phone.page.click('#pad-area .vol-btn[data-delta="-1"]');
  await phone.waitText("#toast", "Volume non disponibile: motore vecchio");
});

test("a link opened during a call holds it and dials the link as given", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_INCOMING", "A", { direction: "incoming", peeruri: "sip:0311111111@voip.test" });
  await phone.sip("CALL_ESTABLISHED", "A", { direction: "incoming", peeruri: "sip:0311111111@voip.test" });
  const mark = phone.log.length;
  await phone.emit("dial-request", "tel:+39 031 999");
  await phone.waitForCall("dial");
  assert.deepEqual(phone.log.slice(mark).map((c) => [c.cmd, c.args]), [
    ["set_hold", { callId: "A", hold: true }],
    ["dial", { target: "tel:+39 031 999" }],
  ]);
  await phone.page.waitForFunction(() => localStorage.getItem("lastNumber") === "tel:+39 031 999");
});

test("a call forwarded by the core is announced with its target", async (t) => {
  const phone = await env.open(t);
  await phone.emit("call-forwarded", { id: "c9", target: "333 1234567" });
  await phone.waitText("#toast", "Chiamata inoltrata a 333 1234567");
});
