// The page with a user's address book and a PBX full of extensions: bursts of extension states
// end as the last state of each number, items are kept, the list grows as it scrolls, and a
// number finds its contact by the matching rule whatever the book's size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser } from "./support/harness.mjs";

const env = useBrowser();

const WIDE = { width: 740, height: 640 };
const contact = (id, name, phones, extra = {}) => ({ id, name, company: "", phones, email: "", notes: "", source: "local", ...extra });

// 10,000 contacts, one in ten a colleague with an extension 1000..1999; names sort as listed.
function largeBook() {
  const book = [];
  for (let i = 0; i < 10000; i++) {
    const phones = [{ label: "Cellulare", number: "+39 333 " + String(1000000 + i) }];
    if (i % 10 === 0) phones.push({ label: "Interno", number: String(1000 + i / 10) });
    const surname = i % 40 === 7 ? "Rossi" : "Cognome" + i;
    book.push(contact("c" + i, surname + " " + String(i).padStart(5, "0"), phones));
  }
  return book;
}

const panel = (numbers) => {
  const keys = new Array(16).fill(null);
  numbers.forEach((n, i) => { keys[i] = { label: "", number: n }; });
  return { count: 16, keys, during_call: "blind", pickup_prefix: "**", side: false };
};

// Every state of a burst sent in one task, as the bridge hands over events that came together.
const burst = (phone, events) => phone.js((list) => {
  for (const [number, state] of list) window.__bridge.emit("ext-state", { number, state });
}, events);

const nextFrame = (phone) => phone.js(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));

test("a burst of states ends with each number's last state everywhere, each item drawn once", async (t) => {
  const book = largeBook();
  const phone = await env.open(t, {
    viewport: WIDE,
    answers: { list_contacts: book, get_keys: panel(["1000", "1001", "1002"]), get_ext_states: { 1000: "offline" } },
  });
  await phone.page.click("button[data-view=contacts]");
  await phone.page.click("#filter-ext");
  // Marks on the items shown now, and a count of each item's replacements.
  await phone.js(() => {
    window.__swaps = {};
    for (const li of document.querySelectorAll("#contacts > li")) li.__kept = true;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          const name = n.querySelector?.(".c-name")?.textContent;
          if (name) window.__swaps[name] = (window.__swaps[name] || 0) + 1;
        }
      }
    }).observe(document.getElementById("contacts"), { childList: true });
  });

  // Each of the first 300 extensions changes two or three times, out of number order; 1002
  // goes on changing after its round, and 1999 is not on screen.
  const last = {};
  const events = [];
  for (const round of ["free", "ringing", "busy"]) {
    for (let n = 1299; n >= 1000; n--) {
      if (round === "busy" && n % 3 === 0) continue;
      events.push([String(n), round]);
      last[n] = round;
    }
  }
  events.push(["1002", "offline"], ["1002", "free"], ["1999", "ringing"]);
  last[1002] = "free";
  last[1999] = "ringing";
  await burst(phone, events);
  await nextFrame(phone);

  const shown = await phone.js(() => [...document.querySelectorAll("#contacts > li")].map((li) => [
    li.querySelector(".c-name").textContent,
    li.querySelector(".num .ext-dot")?.className ?? null,
    li.querySelector(".ext-text")?.textContent ?? null,
    li.__kept === true,
  ]));
  assert.equal(shown.length, 50, "the first page of the colleagues");
  for (const [i, [name, dot, text, kept]] of shown.entries()) {
    const want = last[1000 + i];
    assert.equal(dot, "ext-dot " + want, name);
    assert.equal(text, { free: "Libero", ringing: "Squilla", busy: "Al telefono" }[want], name);
    assert.equal(kept, false, name + " drawn again");
  }
  // One drawing for the whole burst: each item replaced once, however many states it had.
  const swaps = await phone.js(() => window.__swaps);
  assert.deepEqual([...new Set(Object.values(swaps))], [1]);
  assert.equal(Object.keys(swaps).length, 50);

  // The suggestions and the keys show the same last states.
  const options = await phone.js(() => ["1000", "1001", "1002", "1999"].map((n) =>
    document.querySelector(`#contact-suggest option[value='${n}']`).label));
  assert.deepEqual(options, [
    `Cognome0 00000 · Interno — ${last[1000] === "busy" ? "al telefono" : "squilla"}`,
    "Cognome10 00010 · Interno — al telefono",
    "Cognome20 00020 · Interno — libero",
    "Cognome9990 09990 · Interno — squilla",
  ]);
  const keys = await phone.js(() => [...document.querySelectorAll("#keys-grid .skey")].slice(0, 3).map((b) => b.className));
  assert.deepEqual(keys, [`skey st-${last[1000]}`, "skey st-busy", "skey st-free"]);

  // A state that changes nothing draws nothing; the next change draws only its own item.
  await phone.js(() => { window.__swaps = {}; });
  await burst(phone, [["1001", "busy"], ["1003", "free"]]);
  await nextFrame(phone);
  assert.deepEqual(await phone.js(() => window.__swaps), { "Cognome30 00030": 1 });
});

test("states that come while the address book is hidden show when it opens", async (t) => {
  const book = largeBook();
  const phone = await env.open(t, { answers: { list_contacts: book } });
  await phone.page.click("button[data-view=contacts]");
  await phone.page.click("button[data-view=history]");
  await burst(phone, [["1000", "ringing"], ["1000", "busy"], ["1001", "free"]]);
  await nextFrame(phone);
  await phone.page.click("button[data-view=contacts]");
  const dots = await phone.js(() => [...document.querySelectorAll("#contacts > li")].slice(0, 11).map((li) =>
    li.querySelector(".ext-dot")?.className ?? null));
  assert.deepEqual(dots, ["ext-dot busy", null, null, null, null, null, null, null, null, null, "ext-dot free"]);
});

test("a search in 10,000 contacts lists every match in the book's order, a page at a time as it scrolls", async (t) => {
  const book = largeBook();
  const phone = await env.open(t, { answers: { list_contacts: book } });
  await phone.page.click("button[data-view=contacts]");
  const names = () => phone.js(() => [...document.querySelectorAll("#contacts > li .c-name")].map((e) => e.textContent));
  const scrollToEnd = () => phone.js(() => {
    const m = document.querySelector("main");
    m.scrollTop = m.scrollHeight;
  });
  const rossi = book.filter((c) => c.name.startsWith("Rossi")).map((c) => c.name);
  assert.equal(rossi.length, 250);

  await phone.page.fill("#contact-search", "ROSSI");
  assert.deepEqual(await names(), rossi.slice(0, 50));
  // Scrolling to the end brings the next page, until every match is listed.
  for (const count of [100, 150, 200, 250]) {
    await scrollToEnd();
    await phone.page.waitForFunction((n) => document.querySelectorAll("#contacts > li").length === n, count);
  }
  assert.deepEqual(await names(), rossi);

  // [query, the matches] over the whole book: digits of numbers from three on, names by text.
  const cases = [
    ["333 100 9999", ["Cognome9999 09999"]],
    ["1009990", ["Cognome9990 09990"]],
    ["09990", ["Cognome9990 09990"]],
    ["99", book.filter((c) => c.name.includes("99")).map((c) => c.name)],
    ["nessuno", []],
  ];
  for (const [query, want] of cases) {
    await phone.page.fill("#contact-search", query);
    assert.deepEqual(await names(), want.slice(0, 50), `«${query}»`);
  }

  // A narrower search keeps the items it still lists; the list is the book's order again.
  await phone.page.fill("#contact-search", "rossi 0");
  await phone.js(() => { for (const li of document.querySelectorAll("#contacts > li")) li.__kept = true; });
  await phone.page.fill("#contact-search", "rossi 00");
  const kept = await phone.js(() => [...document.querySelectorAll("#contacts > li")].map((li) => li.__kept === true));
  assert.equal(kept.length, rossi.filter((n) => n.toLowerCase().includes("rossi 00")).length);
  assert.ok(kept.every(Boolean), "the items still listed are the same elements");
  await phone.page.fill("#contact-search", "");
  assert.deepEqual(await names(), book.slice(0, 50).map((c) => c.name));
});

test("a number finds its contact by the matching rule in a large book, and in the next copy of it", async (t) => {
  const people = [
    contact("p1", "Primo Breve", [{ label: "Interno", number: "201" }]),
    contact("p2", "Secondo Breve", [{ label: "Ufficio", number: "201" }]),
    contact("p3", "Otto Cifre", [{ label: "Ufficio", number: "12345678" }]),
    contact("p4", "Nove Cifre", [{ label: "Ufficio", number: "0912345678" }]),
    contact("p5", "Estero", [{ label: "Ufficio", number: "+41 44 123 45 67" }]),
    contact("p6", "Cellulare", [{ label: "Fax", number: "x" }, { label: "Cellulare", number: "+39 347 765 4321" }]),
  ];
  const book = [...largeBook().slice(0, 5000), ...people, ...largeBook().slice(5000)];
  const phone = await env.open(t, { answers: { list_contacts: book } });
  // [typed, the name shown under the number]
  const cases = [
    ["201", "Primo Breve"],
    ["sip:201@pbx.test", "Primo Breve"],
    ["20", ""],
    ["12345678", "Otto Cifre"],
    ["012345678", ""],
    ["912345678", "Nove Cifre"],
    ["+39 091 234 5678", "Nove Cifre"],
    ["0041 44 1234567", "Estero"],
    ["3477654321", "Cellulare"],
    ["0039 347 7654321", "Cellulare"],
    ["333 100 0042", "Cognome42 00042"],
    ["tel:+393331009999", "Cognome9999 09999"],
    ["0999999999", ""],
  ];
  for (const [typed, want] of cases) {
    await phone.page.fill("#number", typed);
    assert.equal(await phone.text("#number-match"), want, `«${typed}»`);
  }
  // A new copy of the book: the old one's numbers no longer answer.
  phone.answers.list_contacts = [contact("n1", "Nuovo", [{ label: "Ufficio", number: "201" }])];
  await phone.emit("contacts-updated", null);
  await phone.waitForCall("list_contacts", 2);
  for (const [typed, want] of [["201", "Nuovo"], ["912345678", ""]]) {
    await phone.page.fill("#number", typed);
    assert.equal(await phone.text("#number-match"), want, `«${typed}» in the new book`);
  }
});
