// The history view: one item per finished call, newest first, and what a click does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, ACCOUNT_A, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

const T = 1797840000;
const HISTORY = [
  { id: "1", direction: "outgoing", peer_uri: "sip:0311234567@pbx.test", peer_name: null, started_at: T,
    answered: true, duration_secs: 75, end_reason: null, forwarded_to: null, account: "sip:201@pbx.test",
    contact: "Anna Verdi", line: "Ufficio" },
  { id: "2", direction: "incoming", peer_uri: "sip:202@pbx.test", peer_name: "Luca", started_at: T - 60,
    answered: false, duration_secs: 0, end_reason: "487", forwarded_to: null, account: null, contact: null, line: null },
  { id: "3", direction: "incoming", peer_uri: "sip:203@pbx.test", peer_name: null, started_at: T - 120,
    answered: false, duration_secs: 0, end_reason: null, forwarded_to: "333 1234567", account: null, contact: null,
    line: "Ufficio" },
  { id: "4", direction: "outgoing", peer_uri: "sip:50%off@pbx.test", peer_name: null, started_at: T - 180,
    answered: false, duration_secs: 0, end_reason: "486", forwarded_to: null, account: null, contact: null, line: null },
];

async function items(phone) {
  return phone.js(() => [...document.querySelectorAll("#history li")].map((li) => ({
    missed: li.classList.contains("missed"),
    dir: li.querySelector(".dir").textContent,
    who: li.querySelector(".who").textContent,
    meta: li.querySelector(".meta").textContent,
    plus: li.querySelector(".h-right button") !== null,
  })));
}

test("history items by direction, answer and forwarding", async (t) => {
  const phone = await env.open(t, {
    answers: {
      get_history: HISTORY,
      get_accounts: { accounts: [ACCOUNT_A, ACCOUNT_B], default: "a1", max: 8 },
    },
  });
  await phone.page.click("button[data-view=history]");
  await phone.waitShown("#history li >> nth=0");
  const got = await items(phone);
  assert.deepEqual(got.map(({ plus, ...rest }) => rest), [
    { missed: false, dir: "↗", who: "Anna Verdi (0311234567)", meta: "1:15 · Ufficio" },
    { missed: true, dir: "↙", who: "Luca (202)", meta: "Persa" },
    { missed: false, dir: "↪", who: "203", meta: "Inoltrata a 333 1234567 · Ufficio" },
    { missed: false, dir: "↗", who: "50%off", meta: "Non risposta" },
  ]);
  assert.equal(await phone.visible("#history-empty"), false);
  await phone.shot("history");

  // A click brings the number back to the dialler without dialling.
  await phone.page.locator("#history li").nth(1).click();
  await phone.waitShown("#view-phone");
  assert.equal(await phone.page.inputValue("#number"), "202");
  assert.equal(phone.calls("dial").length, 0);
});

test("an empty history and clearing it", async (t) => {
  let records = HISTORY.slice(0, 1);
  const phone = await env.open(t, {
    answers: { get_history: () => records, clear_history: () => { records = []; return null; } },
  });
  await phone.page.click("button[data-view=history]");
  await phone.waitShown("#history li >> nth=0");
  phone.page.once("dialog", (d) => d.accept());
  await phone.page.click("#clear-history");
  await phone.waitShown("#history-empty");
  assert.equal(await phone.page.locator("#history li").count(), 0);
  assert.equal(phone.calls("clear_history").length, 1);
  // Refusing the question sends nothing.
  phone.page.once("dialog", (d) => d.dismiss());
  await phone.page.click("#clear-history");
  assert.equal(phone.calls("clear_history").length, 1);
});

test("a refused clear shows the core's text and leaves the list as shown", async (t) => {
  const phone = await env.open(t, { answers: { get_history: HISTORY, clear_history: fail("Permesso negato (os error 13)") } });
  await phone.page.click("button[data-view=history]");
  await phone.waitShown("#history li >> nth=0");
  const reads = phone.calls("get_history").length;
  // The core may have emptied its own list although the file kept the calls: the page shows
  // the refusal and does not read that emptied list.
  phone.answers.get_history = [];
  phone.page.once("dialog", (d) => d.accept());
  await phone.page.click("#clear-history");
  await phone.waitText("#toast", "Permesso negato (os error 13)");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("get_history").length, reads);
  assert.equal(await phone.page.locator("#history li").count(), HISTORY.length);
  assert.equal(await phone.visible("#history-empty"), false);
});

test("exporting shows where the workbook went, nothing when cancelled, and the core's refusal", async (t) => {
  const phone = await env.open(t, { answers: { get_history: HISTORY, export_history: "/home/mario/Traffico Nuvora 2026-12-26.xlsx" } });
  await phone.page.click("button[data-view=history]");
  await phone.page.click("#export-history");
  await phone.waitText("#toast", "Storico salvato in /home/mario/Traffico Nuvora 2026-12-26.xlsx");
  await phone.shot("history-exported");
  // Shown longer than the other messages.
  await phone.page.waitForTimeout(3700);
  assert.equal(await phone.visible("#toast"), true);
  await phone.waitGone("#toast");

  phone.answers.export_history = null;
  await phone.page.click("#export-history");
  await phone.waitForCall("export_history", 2);
  await phone.page.waitForTimeout(100);
  assert.equal(await phone.visible("#toast"), false);

  phone.answers.export_history = fail("Lo storico è vuoto");
  await phone.page.click("#export-history");
  await phone.waitText("#toast", "Lo storico è vuoto");
});

test("\"+\" turns an unknown caller into a new contact without calling back", async (t) => {
  const phone = await env.open(t, { answers: { get_history: HISTORY } });
  await phone.page.click("button[data-view=history]");
  await phone.waitShown("#history li >> nth=0");
  const plus = await items(phone);
  assert.deepEqual(plus.map((i) => i.plus), [false, true, true, true], "a known caller has no \"+\"");
  assert.equal(await phone.page.locator("#history li").nth(1).locator(".h-right button").getAttribute("title"), "Aggiungi alla rubrica");

  await phone.page.locator("#history li").nth(1).locator(".h-right button").click();
  await phone.waitShown("#contact-dialog");
  assert.equal(await phone.visible("#view-history"), true, "the click does not reach the item");
  const sheet = await phone.js(() => {
    const f = document.getElementById("contact-form");
    return {
      title: document.getElementById("contact-title").textContent,
      fields: ["id", "name", "company", "email", "notes"].map((n) => f.elements[n].value),
      rows: [...document.querySelectorAll("#phone-rows .phone-row")].map((r) => [r.querySelector("select").value, r.querySelector("input").value]),
    };
  });
  assert.deepEqual(sheet, { title: "Nuovo contatto", fields: ["", "Luca", "", "", ""], rows: [["Telefono", "202"]] });
  await phone.shot("history-new-contact");

  // Saved: only the address book is read again; the item keeps its "+" until the history is.
  const reads = phone.calls("get_history").length;
  await phone.page.click("#contact-form button[type=submit]");
  assert.deepEqual((await phone.waitForCall("save_contact")).args.contact,
    { id: "", name: "Luca", company: "", phones: [{ label: "Telefono", number: "202" }], email: "", notes: "", source: "local" });
  await phone.waitForCall("list_contacts", 2);
  await phone.waitGone("#contact-dialog");
  assert.equal(phone.calls("get_history").length, reads);
  assert.deepEqual((await items(phone)).map((i) => i.plus), [false, true, true, true]);

  // A caller without a name: the sheet opens with an empty name.
  await phone.page.locator("#history li").nth(2).locator(".h-right button").click();
  assert.equal(await phone.page.inputValue("#contact-form input[name=name]"), "");
  assert.equal(await phone.page.inputValue("#phone-rows input"), "203");
});

test("history-updated reads the history only while it is shown", async (t) => {
  const phone = await env.open(t, { answers: { get_history: HISTORY } });
  await phone.page.click("button[data-view=contacts]");
  await phone.emit("history-updated", null);
  await phone.page.waitForTimeout(100);
  assert.equal(phone.calls("get_history").length, 0);
  await phone.page.click("button[data-view=history]");
  await phone.waitForCall("get_history");
  await phone.emit("history-updated", null);
  await phone.waitForCall("get_history", 2);
});
