// The address book: search and filter, the list's items, the contact sheet (editable or
// read-only), saving, deleting, importing, and the numbers offered in the number fields.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

const contact = (id, name, phones, extra = {}) => ({ id, name, company: "", phones, email: "", notes: "", source: "local", ...extra });
const BOOK = [
  contact("c1", "Anna Verdi", [{ label: "Cellulare", number: "+39 333 123 4567" }], { company: "Anna Verdi" }),
  contact("c2", "Bar 12 Stelle", [{ label: "", number: "+39 02 9876543" }], { company: "Ab1 Srl" }),
  contact("c3", "Luca Bianchi", [{ label: "Ufficio", number: "031 555 0101" }, { label: "Interno", number: "202" }],
    { company: "Acme", source: "pbx" }),
  contact("c4", "Niccolò Rè", [], { company: "Città +39 02" }),
  contact("c5", "Posta", [{ label: "Interno", number: "230" }], { source: "outlook" }),
  contact("c6", "Zeta", [{ label: "Fax", number: "123 45" }], { source: "m365" }),
];

const listed = (phone) => phone.js(() => [...document.querySelectorAll("#contacts .c-name")].map((e) => e.textContent));
const messages = (phone) => phone.js(() => ({
  book: !document.getElementById("contacts-empty").classList.contains("hidden"),
  ext: !document.getElementById("ext-empty").classList.contains("hidden"),
}));

async function openBook(t, answers = {}, opts = {}) {
  const phone = await env.open(t, { ...opts, answers: { list_contacts: BOOK, ...answers } });
  await phone.page.click("button[data-view=contacts]");
  return phone;
}

test("search by name, company or the digits of a number, under both filters", async (t) => {
  const phone = await openBook(t);
  const ALL = BOOK.map((c) => c.name);
  // [filter, query, names listed]
  const cases = [
    ["Tutti", "", ALL],
    ["Tutti", "  ANNA ", ["Anna Verdi"]],
    ["Tutti", "acme", ["Luca Bianchi"]],
    ["Tutti", "NICCOLÒ", ["Niccolò Rè"]],
    ["Tutti", "niccolo", []],
    ["Tutti", "città", ["Niccolò Rè"]],
    ["Tutti", "12", ["Bar 12 Stelle"]],
    ["Tutti", "123", ["Anna Verdi", "Zeta"]],
    ["Tutti", "333 1234", ["Anna Verdi"]],
    ["Tutti", "555-01", ["Luca Bianchi"]],
    ["Tutti", "+39 02", ["Bar 12 Stelle", "Niccolò Rè"]],
    ["Tutti", "ab1", ["Bar 12 Stelle"]],
    ["Tutti", "nessuno", []],
    ["Interni", "", ["Luca Bianchi", "Posta"]],
    ["Interni", "posta", ["Posta"]],
    ["Interni", "anna", []],
    ["Interni", "202", ["Luca Bianchi"]],
  ];
  for (const [filter, query, want] of cases) {
    await phone.page.click(filter === "Tutti" ? "#filter-all" : "#filter-ext");
    await phone.page.fill("#contact-search", query);
    assert.deepEqual(await listed(phone), want, `${filter} «${query}»`);
    assert.deepEqual(await messages(phone), { book: false, ext: false }, `${filter} «${query}»: no message`);
  }
  const tabs = await phone.js(() => ["filter-all", "filter-ext"].map((id) => {
    const b = document.getElementById(id);
    return [b.classList.contains("active"), b.getAttribute("aria-selected")];
  }));
  assert.deepEqual(tabs, [[false, "false"], [true, "true"]]);
  // The search and the filter stay while the page lives.
  await phone.page.click("button[data-view=history]");
  await phone.page.click("button[data-view=contacts]");
  assert.equal(await phone.page.inputValue("#contact-search"), "202");
  assert.deepEqual(await listed(phone), ["Luca Bianchi"]);
});

test("the empty book and the book without extensions say so", async (t) => {
  for (const [book, filter, want] of [
    [[], "#filter-all", { book: true, ext: false }],
    [[], "#filter-ext", { book: true, ext: false }],
    [[contact("c1", "Anna", [{ label: "interno", number: "201" }, { label: "Interno ", number: "202" }])], "#filter-ext", { book: false, ext: true }],
    [[contact("c1", "Anna", [{ label: "Interno", number: "201" }])], "#filter-ext", { book: false, ext: false }],
  ]) {
    await t.test(`${book.length} contacts, ${filter}`, async (t) => {
      const phone = await openBook(t, { list_contacts: book });
      await phone.page.click(filter);
      assert.deepEqual(await messages(phone), want);
      if (want.book) await phone.shot("contacts-empty");
    });
  }
  await t.test("a failed list reads as an empty book", async (t) => {
    const phone = await openBook(t, { list_contacts: fail("rubrica non leggibile: x") });
    assert.deepEqual(await messages(phone), { book: true, ext: false });
    assert.equal(await phone.visible("#toast"), false);
  });
});

test("each contact's tags, company, numbers and states; a number calls", async (t) => {
  const phone = await openBook(t, { get_ext_states: { 202: "busy", 230: "ringing" } });
  const items = await phone.js(() => [...document.querySelectorAll("#contacts li")].map((li) => ({
    tag: li.querySelector(".tag")?.textContent ?? null,
    edit: li.querySelector(".c-head .icon-btn").title,
    company: li.querySelector(".c-company")?.textContent ?? null,
    numbers: [...li.querySelectorAll(".num")].map((b) => [b.textContent, b.title, b.querySelector(".ext-dot")?.className ?? null]),
    none: li.querySelector(".muted-text")?.textContent ?? null,
  })));
  assert.deepEqual(items, [
    { tag: null, edit: "Modifica", company: null, numbers: [["Cellulare+39 333 123 4567", "Chiama +39 333 123 4567", null]], none: null },
    { tag: null, edit: "Modifica", company: "Ab1 Srl", numbers: [["Telefono+39 02 9876543", "Chiama +39 02 9876543", null]], none: null },
    { tag: "Centralino", edit: "Dettagli", company: "Acme", numbers: [
      ["Ufficio031 555 0101", "Chiama 031 555 0101", null], ["Interno202", "Chiama 202 · Al telefono", "ext-dot busy"]], none: null },
    { tag: null, edit: "Modifica", company: "Città +39 02", numbers: [], none: "Nessun numero" },
    { tag: "Outlook", edit: "Dettagli", company: null, numbers: [["Interno230", "Chiama 230 · Squilla", "ext-dot ringing"]], none: null },
    { tag: "Outlook", edit: "Dettagli", company: null, numbers: [["Fax123 45", "Chiama 123 45", null]], none: null },
  ]);
  await phone.shot("contacts");

  // Under "Interni" the extensions come first, with their state in words.
  await phone.page.click("#filter-ext");
  const luca = await phone.js(() => [...document.querySelectorAll("#contacts li")[0].querySelectorAll(".num")].map((b) => b.textContent));
  assert.deepEqual(luca, ["Interno202Al telefono", "Ufficio031 555 0101"]);
  assert.equal(await phone.page.locator("#contacts .ext-text").first().getAttribute("class"), "ext-text busy");
  await phone.shot("contacts-extensions");

  await phone.page.locator("#contacts .num", { hasText: "031 555 0101" }).click();
  assert.deepEqual((await phone.waitForCall("dial")).args, { target: "031 555 0101" });
});

test("no extension state shows without an enabled PBX account", async (t) => {
  const phone = await openBook(t, {
    get_accounts: { accounts: [ACCOUNT_B], default: "b2", max: 8 },
    get_ext_states: { 202: "busy" },
  });
  assert.equal(await phone.page.locator("#contacts .ext-dot").count(), 0);
  assert.equal(await phone.page.locator("#contacts .num", { hasText: "202" }).getAttribute("title"), "Chiama 202");
});

test("PBX, Outlook and Microsoft 365 contacts open read-only", async (t) => {
  const phone = await openBook(t);
  for (const [name, title] of [
    ["Luca Bianchi", "Interno del centralino (si modifica dal portale)"],
    ["Posta", "Contatto di Outlook (si modifica in Outlook)"],
    ["Zeta", "Contatto di Outlook (si modifica in Outlook)"],
  ]) {
    await phone.page.locator("#contacts li", { hasText: name }).locator(".c-head .icon-btn").click();
    await phone.waitShown("#contact-dialog");
    const seen = await phone.js(() => {
      const f = document.getElementById("contact-form");
      return {
        title: document.getElementById("contact-title").textContent,
        disabled: ["name", "company", "email", "notes"].every((n) => f.elements[n].disabled),
        rows: [...document.querySelectorAll("#phone-rows .phone-row")].map((r) => [r.querySelector("select").value, r.querySelector("input").value,
          r.querySelector("select").disabled && r.querySelector("input").disabled, r.querySelector("button") !== null]),
        buttons: [...f.querySelectorAll("button")].filter((b) => b.offsetParent !== null).map((b) => b.textContent),
        focus: document.activeElement === f.elements.name,
      };
    });
    assert.equal(seen.title, title);
    assert.equal(seen.disabled, true);
    assert.ok(seen.rows.every(([, , off, remove]) => off && !remove), `rows of ${name} read-only, no remove button`);
    assert.deepEqual(seen.buttons, ["Annulla"]);
    assert.equal(seen.focus, false);
    if (name === "Zeta") assert.deepEqual(seen.rows.map((r) => r.slice(0, 2)), [["Fax", "123 45"]], "a label of its own is shown");
    if (name === "Luca Bianchi") await phone.shot("contact-sheet-pbx");
    await phone.page.click("#contact-cancel");
    await phone.waitGone("#contact-dialog");
  }
  assert.equal(phone.calls("save_contact").length, 0);
});

test("editing a contact: its labels, empty rows, trimmed numbers and the source sent", async (t) => {
  const imported = contact("c9", "Mario Import", [{ label: "Fax", number: "02 1111" }, { label: "", number: "333 4444" }],
    { source: "import", company: "Ditta", email: "mario@example.it", notes: "nota" });
  const phone = await openBook(t, { list_contacts: [imported] });
  await phone.page.click("#contacts .c-head .icon-btn");
  assert.equal(await phone.text("#contact-title"), "Modifica contatto");
  assert.equal(await phone.visible("#contact-delete"), true);
  assert.equal(await phone.js(() => document.activeElement.name), "name");
  const rows = await phone.js(() => [...document.querySelectorAll("#phone-rows .phone-row")].map((r) => ({
    options: [...r.querySelectorAll("option")].map((o) => o.textContent), value: r.querySelector("select").value,
    remove: r.querySelector("button").title,
  })));
  const LABELS = ["Ufficio", "Cellulare", "Casa", "Centralino", "Interno", "Telefono", "Altro"];
  assert.deepEqual(rows, [
    { options: [...LABELS, "Fax"], value: "Fax", remove: "Rimuovi numero" },
    { options: LABELS, value: "Telefono", remove: "Rimuovi numero" },
  ]);
  await phone.shot("contact-sheet");

  // A third row with blanks only, a fourth with one digit (the core drops that one).
  await phone.page.click("#add-phone");
  await phone.page.click("#add-phone");
  const extra = phone.page.locator("#phone-rows .phone-row");
  assert.equal(await extra.nth(2).locator("select").inputValue(), "Cellulare");
  await extra.nth(2).locator("input").fill("   ");
  await extra.nth(3).locator("input").fill(" 7 ");
  await extra.nth(0).locator("input").fill("  02 2222 ");
  await phone.page.fill("#contact-form input[name=name]", " Mario  ");
  phone.answers.list_contacts = [{ ...imported, name: "Mario" }];
  await phone.page.click("#contact-form button[type=submit]");
  assert.deepEqual((await phone.waitForCall("save_contact")).args.contact, {
    id: "c9", name: " Mario  ", company: "Ditta",
    phones: [{ label: "Fax", number: "02 2222" }, { label: "Telefono", number: "333 4444" }, { label: "Cellulare", number: "7" }],
    email: "mario@example.it", notes: "nota", source: "local",
  });
  await phone.waitGone("#contact-dialog");
  await phone.waitText("#toast", "Contatto salvato");
  await phone.waitText("#contacts .c-name", "Mario");

  // A removed row is not sent; every row removed sends no phone at all.
  await phone.page.click("#contacts .c-head .icon-btn");
  for (let n = await extra.count(); n > 0; n--) await extra.first().locator("button").click();
  await phone.page.click("#contact-form button[type=submit]");
  assert.deepEqual((await phone.waitForCall("save_contact", 2)).args.contact.phones, []);
});

test("a new contact, the web view's own checks, and the core's refusal kept in the sheet", async (t) => {
  const phone = await openBook(t, { save_contact: fail("Il nome è obbligatorio") });
  await phone.page.click("#contact-new");
  assert.equal(await phone.text("#contact-title"), "Nuovo contatto");
  assert.equal(await phone.visible("#contact-delete"), false);
  const rows = await phone.js(() => [...document.querySelectorAll("#phone-rows .phone-row")].map((r) => [r.querySelector("select").value, r.querySelector("input").value]));
  assert.deepEqual(rows, [["Ufficio", ""]]);

  // An empty name or a malformed e-mail never reaches the core.
  await phone.page.click("#contact-form button[type=submit]");
  await phone.page.fill("#contact-form input[name=name]", "Nuovo");
  await phone.page.fill("#contact-form input[name=email]", "non-un-indirizzo");
  await phone.page.click("#contact-form button[type=submit]");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("save_contact").length, 0);

  await phone.page.fill("#contact-form input[name=name]", "   ");
  await phone.page.fill("#contact-form input[name=email]", "");
  const lists = phone.calls("list_contacts").length;
  await phone.page.click("#contact-form button[type=submit]");
  await phone.waitText("#contact-error", "Il nome è obbligatorio");
  assert.equal(await phone.visible("#contact-dialog"), true);
  assert.equal(await phone.page.inputValue("#contact-form input[name=name]"), "   ", "what the user typed stays");
  assert.equal(phone.calls("list_contacts").length, lists, "a refused save reloads nothing");

  // "Annulla" closes; the next sheet starts clean.
  await phone.page.click("#contact-cancel");
  await phone.page.click("#contact-new");
  assert.equal(await phone.text("#contact-error"), "");
  assert.equal(await phone.page.inputValue("#contact-form input[name=name]"), "");
});

test("deleting asks first; a refusal stays in the sheet", async (t) => {
  const phone = await openBook(t, { delete_contact: fail("file rubrica: Permesso negato") });
  await phone.page.locator("#contacts li", { hasText: "Anna Verdi" }).locator(".c-head .icon-btn").click();
  phone.page.once("dialog", (d) => {
    assert.equal(d.message(), "Eliminare questo contatto?");
    d.dismiss();
  });
  await phone.page.click("#contact-delete");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("delete_contact").length, 0);
  phone.page.once("dialog", (d) => d.accept());
  await phone.page.click("#contact-delete");
  await phone.waitText("#contact-error", "file rubrica: Permesso negato");
  assert.equal(await phone.visible("#contact-dialog"), true);

  phone.answers.delete_contact = null;
  phone.answers.list_contacts = BOOK.slice(1);
  phone.page.once("dialog", (d) => d.accept());
  await phone.page.click("#contact-delete");
  assert.deepEqual((await phone.waitForCall("delete_contact", 2)).args, { id: "c1" });
  await phone.waitGone("#contact-dialog");
  await phone.page.waitForFunction(() => document.querySelectorAll("#contacts li").length === 5);
  assert.equal(await phone.visible("#toast"), false, "a delete is not announced");
});

test("import results, a cancelled choice and a refused file", async (t) => {
  const phone = await openBook(t);
  // [answer, toast (null: none)]
  const cases = [
    [{ added: 3, skipped: 0 }, "Importati 3 contatti"],
    [{ added: 0, skipped: 2 }, "Importati 0 contatti (2 già presenti o senza nome)"],
    [{ added: 1, skipped: 1 }, "Importati 1 contatti (1 già presenti o senza nome)"],
    [fail("Nessun contatto riconosciuto nel file"), "Nessun contatto riconosciuto nel file"],
    [null, null],
  ];
  for (const [answer, message] of cases) {
    phone.answers.import_contacts = answer;
    await phone.js(async () => (await import("/js/dom.js")).hideToast());
    const lists = phone.calls("list_contacts").length;
    const imports = phone.calls("import_contacts").length;
    await phone.page.click("#contact-import");
    await phone.waitForCall("import_contacts", imports + 1);
    if (message) await phone.waitText("#toast", message);
    else await phone.page.waitForTimeout(100);
    assert.equal(await phone.visible("#toast"), message !== null, JSON.stringify(answer));
    const reloaded = answer !== null && !(answer && answer.text);
    await phone.page.waitForTimeout(50);
    assert.equal(phone.calls("list_contacts").length, lists + (reloaded ? 1 : 0), `reload after ${JSON.stringify(answer)}`);
  }
});

test("the number fields offer every contact's numbers, with the extension's state", async (t) => {
  const phone = await openBook(t, { get_ext_states: { 202: "ringing", 230: "dnd" } });
  const options = await phone.js(() => [...document.querySelectorAll("#contact-suggest option")].map((o) => [o.value, o.label]));
  assert.deepEqual(options, [
    ["+39 333 123 4567", "Anna Verdi · Cellulare"],
    ["+39 02 9876543", "Bar 12 Stelle"],
    ["031 555 0101", "Luca Bianchi · Ufficio"],
    ["202", "Luca Bianchi · Interno — squilla"],
    ["230", "Posta · Interno — dnd"],
    ["123 45", "Zeta · Fax"],
  ]);
  await phone.emit("ext-state", { number: "202", state: "free" });
  await phone.page.waitForFunction(() => document.querySelector("#contact-suggest option[value='202']").label.endsWith("libero"));
});

test("contacts-updated reloads the book whichever view shows", async (t) => {
  const phone = await env.open(t, { answers: { list_contacts: [] } });
  phone.answers.list_contacts = BOOK;
  await phone.emit("contacts-updated", null);
  await phone.waitForCall("list_contacts", 2);
  await phone.page.click("button[data-view=contacts]");
  assert.equal((await listed(phone)).length, BOOK.length);
  // The dialler knows the new names at once.
  await phone.page.click("button[data-view=phone]");
  await phone.page.fill("#number", "0315550101");
  assert.equal(await phone.text("#number-match"), "Luca Bianchi · Acme");
});
