// The support view: which way help is reached, the request form, the ticket list, a ticket's
// conversation with replies, and copying the technical data.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, deferred } from "./support/harness.mjs";

const env = useBrowser();

const TECH = "Nuvora 0.6.3\nLinee: Ufficio in linea\n";
const status = (over = {}) => ({
  via_portal: true, enabled: true, email: "it@acme.it", name: "Acme Srl", support_email: "assistenza@nuvora.it",
  error: null, tech: TECH, ...over,
});
const NOT_ACTIVATED = status({ via_portal: false, enabled: false, email: "", name: "" });

const TICKETS = [
  { id: 41, codice: "T-0041", oggetto: "Non squilla", stato: "in_lavorazione", n_messaggi: 3, aggiornato_il: "2025-03-12T13:05:00Z" },
  { id: 42, codice: null, oggetto: "Audio a scatti", stato: "sospeso_cliente", n_messaggi: 1, aggiornato_il: null },
];
const DETAIL = {
  id: 41, codice: "T-0041", stato: "in_lavorazione", oggetto: "Non squilla", riapribile_fino: null,
  messaggi: [
    { autore_tipo: "cliente", autore_nome: null, creato_il: "2025-03-12T12:00:00Z", testo: "Il telefono non squilla.\nDa ieri." },
    { autore_tipo: "operatore", autore_nome: null, creato_il: "2025-03-12T13:05:00Z", testo: "<b>Controlliamo</b> subito" },
    { autore_tipo: "operatore", autore_nome: "Giulia", creato_il: "bad date", testo: "Fatto?" },
  ],
};

async function openSupport(t, answers) {
  const phone = await env.open(t, { answers });
  await phone.page.click("#help-btn");
  await phone.waitShown("#view-support");
  return phone;
}

const shown = (phone, ids) => phone.js((list) => list.map((id) => !document.getElementById(id).closest(".hidden")), ids);

test("the screen tells how help is reached on this computer", async (t) => {
  const mailHint = "Versione, stato delle linee e impostazioni audio. Nessuna password.";
  const cases = [
    // [what, status, state text, portal way, alternative line]
    ["tickets at the portal", status(),
      "I ticket arrivano all'assistenza di Orbisten per Acme Srl (it@acme.it). Le risposte le trovi in «I miei ticket».", true,
      "Oppure scrivi a assistenza@nuvora.it."],
    ["tickets, no customer name or mail", status({ name: "", email: "" }),
      "I ticket arrivano all'assistenza di Orbisten per la tua azienda. Le risposte le trovi in «I miei ticket».", true,
      "Oppure scrivi a assistenza@nuvora.it."],
    ["the portal does not answer", status({ enabled: false, name: "", email: "", error: "portale dell'assistenza non raggiungibile: timeout" }),
      "Il portale non risponde (portale dell'assistenza non raggiungibile: timeout). Intanto puoi scrivere all'assistenza: si apre il programma di posta con un messaggio per assistenza@nuvora.it.", false, ""],
    ["support off for the customer", status({ enabled: false, name: "", email: "" }),
      "Per la tua azienda i ticket non sono ancora attivi nel portale. Puoi scrivere all'assistenza: si apre il programma di posta con un messaggio per assistenza@nuvora.it.", false, ""],
    ["not activated", NOT_ACTIVATED,
      "Si apre il programma di posta con un messaggio per assistenza@nuvora.it, con i dati tecnici già inseriti.", false, ""],
  ];
  for (const [i, [what, answer, text, portal, alt]] of cases.entries()) {
    const phone = await openSupport(t, { support_status: answer });
    await phone.waitText("#sup-state", text);
    assert.deepEqual(await shown(phone, ["sup-tabs", "sup-prio-row", "sup-form"]), [portal, portal, true], what);
    assert.equal(await phone.text("#sup-submit"), portal ? "Invia ticket" : "Scrivi all'assistenza", what);
    assert.equal(await phone.text("#sup-allega-hint"), portal
      ? "Versione, stato delle linee e impostazioni audio, più le ultime righe del registro del motore. Nessuna password."
      : mailHint, what);
    assert.equal(await phone.text("#sup-alt"), alt, what);
    assert.equal(await phone.text("#sup-tech"), TECH, what);
    assert.equal(await phone.js(() => document.querySelector(".tabs button.active")), null, "no tab for the support view");
    await phone.shot("support-way-" + (i + 1));
  }
});

test("a failing status: the core's text, and the mail way behind the ticket form", async (t) => {
  const phone = await openSupport(t, { support_status: fail("Command support_status not found"), support_mail: null });
  await phone.waitText("#sup-error", "Command support_status not found");
  assert.equal(await phone.text("#sup-state"), "");
  assert.deepEqual(await shown(phone, ["sup-prio-row"]), [true]);
  assert.equal(await phone.text("#sup-submit"), "Invia ticket");
  await phone.page.fill("#sup-form [name=oggetto]", "Prova");
  await phone.page.fill("#sup-form [name=descrizione]", "Descrizione");
  await phone.page.click("#sup-submit");
  assert.deepEqual((await phone.waitForCall("support_mail")).args, { oggetto: "Prova", descrizione: "Descrizione", allega: true });
  assert.equal(phone.calls("support_create").length, 0);
});

test("sending the form: ticket or mail, the page's own check, the core's refusals", async (t) => {
  const cases = [
    // [what, status, answers, typed subject, typed description, sent command and arguments, message, error, form emptied]
    ["a ticket with its code", status(), { support_create: { id: 43, codice: "T-0043" } }, "  Non squilla ", " Da ieri \n",
      ["support_create", { oggetto: "Non squilla", descrizione: "Da ieri", priorita: "alta", allega: false }],
      "Ticket T-0043 inviato: ti risponderemo al più presto. Lo trovi in «I miei ticket».", "", true],
    ["a ticket without a code", status(), { support_create: { id: 44, codice: null } }, "A", "B",
      ["support_create", { oggetto: "A", descrizione: "B", priorita: "alta", allega: false }],
      "Ticket inviato: ti risponderemo al più presto.", "", true],
    ["a mail", NOT_ACTIVATED, { support_mail: null }, "A", "B",
      ["support_mail", { oggetto: "A", descrizione: "B", allega: false }],
      "Si è aperto il programma di posta: controlla il messaggio e invialo.", "", false],
    ["an empty description", status(), {}, "A", "   ", null, "", "Scrivi l'oggetto e la descrizione del problema.", false],
    ["refused by the portal", status(), { support_create: fail("Oggetto troppo lungo (massimo 160 caratteri)") }, "A", "B",
      ["support_create", { oggetto: "A", descrizione: "B", priorita: "alta", allega: false }], "", "Oggetto troppo lungo (massimo 160 caratteri)", false],
    ["no mail program", NOT_ACTIVATED, { support_mail: fail("Impossibile aprire il programma di posta") }, "A", "B",
      ["support_mail", { oggetto: "A", descrizione: "B", allega: false }], "", "Impossibile aprire il programma di posta", false],
  ];
  for (const [what, answer, answers, subject, description, sent, msg, error, emptied] of cases) {
    const gate = deferred();
    const delayed = Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, async () => { await gate.promise; return v; }]));
    const phone = await openSupport(t, { support_status: answer, ...delayed });
    await phone.waitForCall("support_status");
    await phone.page.waitForFunction(() => document.getElementById("sup-state").textContent !== "Un momento…");
    await phone.page.fill("#sup-form [name=oggetto]", subject);
    await phone.page.fill("#sup-form [name=descrizione]", description);
    if (await phone.visible("#sup-prio-row")) await phone.page.selectOption("#sup-form [name=priorita]", "alta");
    await phone.page.setChecked("#sup-form [name=allega]", false);
    await phone.page.click("#sup-submit");
    if (sent) {
      assert.deepEqual((await phone.waitForCall(sent[0])).args, sent[1], what);
      assert.equal(await phone.js(() => document.getElementById("sup-submit").disabled), true, what);
    }
    gate.resolve();
    await phone.waitText("#sup-error", error);
    await phone.waitText("#sup-msg", msg);
    await phone.page.waitForFunction(() => !document.getElementById("sup-submit").disabled);
    if (!sent) assert.deepEqual(phone.commands().filter((c) => c === "support_create" || c === "support_mail"), [], what);
    const form = await phone.js(() => {
      const f = document.getElementById("sup-form");
      return [f.oggetto.value, f.descrizione.value, f.priorita.value, f.allega.checked];
    });
    if (emptied) assert.deepEqual(form, ["", "", "media", false], what);
    else assert.deepEqual(form.slice(0, 2), [subject, description], what);
    if (what === "a ticket with its code") await phone.shot("support-ticket-sent");
  }
});

test("the ticket list: count, states, codes, the open-only filter, an empty list and a failure", async (t) => {
  const phone = await openSupport(t, { support_status: status(), support_list: TICKETS });
  await phone.page.click("#sup-tab-list");
  await phone.waitText("#sup-count", "2 ticket");
  assert.deepEqual(await shown(phone, ["sup-form", "sup-list-box", "sup-detail"]), [false, true, false]);
  assert.deepEqual(await phone.js(() => ["sup-tab-new", "sup-tab-list"].map((id) => document.getElementById(id).getAttribute("aria-selected"))), ["false", "true"]);
  const items = await phone.js(() => [...document.querySelectorAll("#sup-list .sup-item")].map((b) => ({
    code: b.querySelector("strong").textContent,
    pill: b.querySelector(".sup-pill").textContent,
    colour: getComputedStyle(b.querySelector(".sup-pill")).color,
    background: getComputedStyle(b.querySelector(".sup-pill")).backgroundColor,
    subject: b.querySelector(".sup-item-subject").textContent,
    meta: b.querySelector(".sup-item-meta").textContent,
  })));
  assert.deepEqual(items, [
    { code: "T-0041", pill: "in lavorazione", colour: "rgb(217, 119, 6)", background: "rgba(217, 119, 6, 0.1)", subject: "Non squilla", meta: "3 messaggi · aggiornato 12/03, 14:05" },
    { code: "#42", pill: "sospeso cliente", colour: "rgb(107, 114, 128)", background: "rgba(107, 114, 128, 0.1)", subject: "Audio a scatti", meta: "1 messaggio · aggiornato " },
  ]);
  assert.deepEqual(phone.calls("support_list").map((c) => c.args), [{ aperti: false }]);
  await phone.shot("support-list");

  phone.answers.support_list = [TICKETS[0]];
  await phone.page.setChecked("#sup-only-open", true);
  await phone.waitText("#sup-count", "1 ticket");
  assert.deepEqual(phone.calls("support_list").at(-1).args, { aperti: true });

  phone.answers.support_list = null;
  await phone.page.click("#sup-refresh");
  await phone.waitText("#sup-count", "0 ticket");
  assert.equal(await phone.text("#sup-list .empty"), "Nessun ticket.");

  phone.answers.support_list = fail("portale dell'assistenza non raggiungibile: timeout");
  await phone.page.click("#sup-refresh");
  await phone.waitText("#sup-list-error", "portale dell'assistenza non raggiungibile: timeout");
  assert.equal(await phone.text("#sup-count"), "0 ticket");
  assert.equal(await phone.js(() => document.querySelector("#sup-list .empty")), null, "no «Nessun ticket.» under a failure");
  assert.equal(await phone.js(() => document.getElementById("sup-refresh").disabled), false);
});

test("a ticket's conversation: whose message is whose, portal text as text, replies", async (t) => {
  const phone = await openSupport(t, { support_status: status(), support_list: TICKETS, support_ticket: DETAIL });
  await phone.page.click("#sup-tab-list");
  await phone.page.locator("#sup-list .sup-item").first().click();
  assert.deepEqual((await phone.waitForCall("support_ticket")).args, { id: 41 });
  await phone.waitShown("#sup-detail");
  assert.deepEqual(await shown(phone, ["sup-list-box", "sup-form", "sup-reply-box", "sup-closed"]), [false, false, true, false]);
  assert.equal(await phone.text("#sup-d-code"), "T-0041");
  assert.equal(await phone.text("#sup-d-state"), "in lavorazione");
  assert.equal(await phone.text("#sup-d-subject"), "Non squilla");
  const bubbles = () => phone.js(() => [...document.querySelectorAll("#sup-thread .sup-bubble")].map((b) => ({
    own: b.classList.contains("sup-own"),
    head: b.querySelector(".sup-bubble-head").textContent,
    text: b.querySelector(".sup-bubble-text").textContent,
  })));
  assert.deepEqual(await bubbles(), [
    { own: true, head: "Tu · 12/03, 13:00", text: "Il telefono non squilla.\nDa ieri." },
    { own: false, head: "Assistenza · 12/03, 14:05", text: "<b>Controlliamo</b> subito" },
    { own: false, head: "Giulia · ", text: "Fatto?" },
  ]);
  assert.equal(await phone.js(() => document.querySelector("#sup-thread b")), null, "the portal's text is never markup");
  await phone.shot("support-thread");

  // Only spaces: nothing sent.
  await phone.page.fill("#sup-reply", "   ");
  await phone.page.click("#sup-reply-send");
  await phone.page.waitForTimeout(30);
  assert.equal(phone.calls("support_reply").length, 0);

  phone.answers.support_reply = fail("Il messaggio è troppo lungo");
  await phone.page.fill("#sup-reply", " Grazie ");
  await phone.page.click("#sup-reply-send");
  await phone.waitText("#sup-d-error", "Il messaggio è troppo lungo");
  assert.equal(await phone.page.inputValue("#sup-reply"), " Grazie ");

  const gate = deferred();
  const after = { ...DETAIL, messaggi: [...DETAIL.messaggi, { autore_tipo: "cliente", autore_nome: "Mario", creato_il: null, testo: "Grazie" }] };
  phone.answers.support_reply = async () => { await gate.promise; return after; };
  await phone.page.click("#sup-reply-send");
  assert.deepEqual((await phone.waitForCall("support_reply", 2)).args, { id: 41, testo: "Grazie" });
  assert.equal(await phone.js(() => document.getElementById("sup-reply-send").disabled), true);
  gate.resolve();
  await phone.page.waitForFunction(() => document.querySelectorAll("#sup-thread .sup-bubble").length === 4);
  assert.deepEqual((await bubbles()).at(-1), { own: true, head: "Mario · ", text: "Grazie" });
  assert.equal(await phone.page.inputValue("#sup-reply"), "");
  assert.equal(await phone.text("#sup-d-error"), "");
  assert.equal(await phone.js(() => document.getElementById("sup-reply-send").disabled), false);

  const lists = phone.calls("support_list").length;
  await phone.page.click("#sup-back");
  await phone.waitShown("#sup-list-box");
  assert.equal(await phone.visible("#sup-detail"), false);
  assert.equal(phone.calls("support_list").length, lists + 1, "going back reloads the list");
});

test("closed tickets: no reply box unless the portal still allows reopening", async (t) => {
  const cases = [
    [{ stato: "chiuso", riapribile_fino: null }, false],
    [{ stato: "chiuso", riapribile_fino: "" }, false],
    [{ stato: "chiuso", riapribile_fino: "2020-01-01T00:00:00Z" }, true],
    [{ stato: "risolto", riapribile_fino: null }, true],
  ];
  const phone = await openSupport(t, { support_status: status(), support_list: [{ ...TICKETS[0], codice: null }] });
  await phone.page.click("#sup-tab-list");
  for (const [over, reply] of cases) {
    phone.answers.support_ticket = { ...DETAIL, codice: null, ...over };
    await phone.page.waitForSelector("#sup-list .sup-item");
    await phone.page.locator("#sup-list .sup-item").first().click();
    await phone.waitShown("#sup-detail");
    assert.deepEqual(await shown(phone, ["sup-reply-box", "sup-closed"]), [reply, !reply], JSON.stringify(over));
    assert.equal(await phone.text("#sup-d-code"), "#41");
    await phone.page.click("#sup-back");
  }
  phone.answers.support_ticket = fail("ticket non trovato");
  await phone.page.waitForSelector("#sup-list .sup-item");
  await phone.page.locator("#sup-list .sup-item").first().click();
  await phone.waitText("#sup-list-error", "ticket non trovato");
  assert.equal(await phone.visible("#sup-list-box"), true);
});

test("each opening asks again, keeps what was typed, and returns to the form; «Chiudi» goes to the phone", async (t) => {
  const phone = await openSupport(t, { support_status: status(), support_list: TICKETS });
  await phone.page.fill("#sup-form [name=oggetto]", "bozza");
  await phone.page.click("#sup-tab-list");
  await phone.waitText("#sup-count", "2 ticket");
  await phone.page.click("#support-close");
  await phone.waitShown("#view-phone");
  phone.answers.support_status = NOT_ACTIVATED;
  await phone.page.click("#help-btn");
  await phone.waitText("#sup-submit", "Scrivi all'assistenza");
  assert.deepEqual(await shown(phone, ["sup-tabs", "sup-form", "sup-list-box"]), [false, true, false]);
  assert.equal(await phone.page.inputValue("#sup-form [name=oggetto]"), "bozza");
  assert.equal(phone.calls("support_status").length, 2);
});

test("copying the technical data", async (t) => {
  for (const granted of [true, false]) {
    const phone = await openSupport(t, { support_status: status() });
    await phone.waitText("#sup-tech", TECH);
    if (granted) await phone.page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    else await phone.js(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError")); });
    await phone.page.click(".sup-tech-box summary");
    await phone.page.click("#sup-copy");
    if (granted) {
      await phone.waitText("#toast", "Dati tecnici copiati");
      assert.equal(await phone.js(() => navigator.clipboard.readText()), TECH);
    } else {
      await phone.waitText("#toast", "Non riesco a copiare: seleziona il testo e copialo a mano");
    }
  }
});
