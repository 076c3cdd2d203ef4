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
