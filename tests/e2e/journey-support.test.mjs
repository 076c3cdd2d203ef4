// Asking for help through the real program, as a person does: the computer activated at the
// portal double through the page's activation form, a ticket sent from the support view with
// the technical report, the help desk's answer read in the ticket's conversation and answered
// there; then, with the portal's support not answering, the same form opens a prepared mail
// in the desktop's mail program (a script that records the link). Nothing here calls the
// bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { Portal } from "./support/portal.mjs";
import { journey } from "./support/journey.mjs";

const TOKEN = "tok-journey-support";
const PASSWORD = "pw-501-portale";

test("a ticket with the technical report, its thread and answer; then support by mail", async (t) => {
  const lab = await Lab.start([["501", PASSWORD], ["502", "pw-502-support"]], ["502", "pw-502-support"], { audio: true });
  t.after(() => lab.stop());
  const portal = await Portal.start({ support: TOKEN });
  t.after(() => portal.stop());
  portal.answer("POST /v1/activate", {
    status: 201,
    body: JSON.stringify({
      device_token: TOKEN,
      config: {
        tenant: { name: "Rossi S.r.l." },
        account: { display_name: "Centralino", username: "501", domain: lab.domain, pbx: true, password: PASSWORD },
        extensions: [{ name: "Anna", number: "502", department: "Vendite" }],
        refresh_secs: 900,
      },
    }),
  });
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  const j = journey(await desktop.start([], { env: { PULSE_SERVER: lab.pulse } }), "support");
  const { page } = j;

  // The activation form of the first start: the code and the portal's address, typed.
  const activate = page.locator("#activate-form");
  await activate.waitFor({ state: "visible", timeout: 20000 });
  await activate.locator("[name=code]").pressSequentially("nuv-0501");
  await activate.locator("[name=server]").pressSequentially(portal.base);
  await j.shot("01-activation-typed");
  await activate.locator("button[type=submit]").click();
  await j.toast("Nuvora configurato per Rossi S.r.l.");
  await j.waitPill("In linea", "the managed line to register");
  await page.locator("#view-phone").waitFor({ state: "visible" });

  // The support view: tickets go to the customer's help desk at the portal.
  await page.locator("#help-btn").click();
  const state = page.locator("#sup-state");
  await until(async () => (await state.textContent()) !== "Un momento…", "the support state");
  assert.equal(await state.textContent(),
    "I ticket arrivano all'assistenza di Orbisten per Rossi S.r.l. (assistenza@rossi.it). Le risposte le trovi in «I miei ticket».");
  assert.equal(await page.locator("#sup-tabs").isVisible(), true);
  assert.equal(await page.locator("#sup-submit").textContent(), "Invia ticket");
  await page.locator(".sup-tech-box summary").click();
  const tech = await page.locator("#sup-tech").textContent();
  assert.match(tech, /^Nuvora \S+ · /);
  assert.ok(tech.includes(`Attivato dal portale ${portal.base} per Rossi S.r.l.`), tech);
  assert.ok(!tech.includes(PASSWORD) && !tech.includes(TOKEN), "no secret in the technical data");
  await j.shot("02-support-view");

  // A new ticket, with the technical data attached (ticked at start) and a high priority.
  const form = page.locator("#sup-form");
  const descrizione = "Da stamattina chi mi chiama sente la voce a scatti.\nSuccede sia con i clienti sia con l'interno 502.";
  await form.locator("[name=oggetto]").pressSequentially("Audio a scatti");
  await form.locator("[name=descrizione]").pressSequentially(descrizione);
  await form.locator("[name=priorita]").selectOption("alta");
  assert.equal(await form.locator("[name=allega]").isChecked(), true);
  await j.shot("03-ticket-typed");
  await page.locator("#sup-submit").click();
  await until(async () => (await page.locator("#sup-msg").textContent()) ===
    "Ticket T-0001 inviato: ti risponderemo al più presto. Lo trovi in «I miei ticket».", "the ticket's confirmation");
  assert.equal(await form.locator("[name=oggetto]").inputValue(), "");
  assert.equal(await form.locator("[name=descrizione]").inputValue(), "");
  assert.equal(await form.locator("[name=priorita]").inputValue(), "media");
  await j.shot("04-ticket-sent");

  // What reached the portal: the ticket with the report and the filtered engine log, the
  // device's token as its credential, and no password anywhere.
  const sent = portal.requests().find((r) => r.method === "POST" && r.path === "/v1/support/tickets");
  assert.ok(sent.headers.some(([k, v]) => k.toLowerCase() === "authorization" && v === "Bearer " + TOKEN));
  const ticket = JSON.parse(Buffer.from(sent.body, "latin1").toString("utf8"));
  assert.equal(ticket.oggetto, "Audio a scatti");
  assert.equal(ticket.descrizione, descrizione);
  assert.equal(ticket.priorita, "alta");
  assert.deepEqual(ticket.contesto.linee, [lab.aor("501")]);
  const report = ticket.contesto.dati_tecnici;
  assert.ok(report.includes(`- Centralino <${lab.aor("501")}>`) && report.includes("REGISTER_OK"), report);
  assert.match(report, /\nRegistro del motore \(ultime \d+ righe\):\n/);
  assert.ok(!sent.body.includes(PASSWORD) && !report.includes(TOKEN), "no secret in the ticket");

  // The help desk answers; the person finds the answer in the ticket's conversation.
  await portal.staffAnswer(1, "Luca Bianchi", "Buongiorno, può dirci se succede anche con le cuffie?");
  await page.locator("#sup-tab-list").click();
  await until(async () => (await page.locator("#sup-count").textContent()) === "1 ticket", "the ticket list");
  const item = page.locator("#sup-list .sup-item").first();
  assert.equal(await item.locator("strong").textContent(), "T-0001");
  assert.equal(await item.locator(".sup-pill").textContent(), "in attesa");
  assert.equal(await item.locator(".sup-item-subject").textContent(), "Audio a scatti");
  await j.shot("05-ticket-list");
  await item.click();
  await page.locator("#sup-detail").waitFor({ state: "visible" });
  assert.equal(await page.locator("#sup-d-code").textContent(), "T-0001");
  const bubbles = page.locator("#sup-thread .sup-bubble");
  // The staff's internal note stays at the portal: only the answer shows.
  assert.equal(await bubbles.count(), 1);
  assert.match(await bubbles.first().locator(".sup-bubble-head").textContent(), /^Luca Bianchi · \d\d\/\d\d, \d\d:\d\d$/);
  assert.equal(await bubbles.first().locator(".sup-bubble-text").textContent(),
    "Buongiorno, può dirci se succede anche con le cuffie?");
  assert.equal(await bubbles.first().getAttribute("class"), "sup-bubble sup-staff");
  await j.shot("06-thread");

  // The person's answer joins the conversation, on their side.
  await page.locator("#sup-reply").pressSequentially("Sì, anche con le cuffie. Grazie!");
  await page.locator("#sup-reply-send").click();
  await until(async () => (await bubbles.count()) === 2, "the answer in the thread");
  assert.equal(await bubbles.nth(1).getAttribute("class"), "sup-bubble sup-own");
  assert.match(await bubbles.nth(1).locator(".sup-bubble-head").textContent(), /^Tu · /);
  assert.equal(await bubbles.nth(1).locator(".sup-bubble-text").textContent(), "Sì, anche con le cuffie. Grazie!");
  assert.equal(await page.locator("#sup-reply").inputValue(), "");
  assert.equal(await page.locator("#sup-d-state .sup-pill").textContent(), "in lavorazione");
  const reply = portal.requests().find((r) => r.method === "POST" && r.path === "/v1/support/tickets/1/messaggi");
  assert.deepEqual(JSON.parse(Buffer.from(reply.body, "latin1").toString("utf8")), { testo: "Sì, anche con le cuffie. Grazie!" });
  await j.shot("07-answered");
  await page.locator("#sup-back").click();
  await until(async () => (await page.locator("#sup-list .sup-item .sup-pill").first().textContent()) === "in lavorazione",
    "the list to show the ticket in progress");

  // The portal's help desk stops answering: the same view offers a mail to the help desk.
  const mail = await desktop.recordMailLinks();
  portal.answer("GET /v1/support", { status: 503, body: "" });
  await page.locator("#support-close").click();
  await page.locator("#help-btn").click();
  await until(async () => (await state.textContent()).startsWith("Il portale non risponde ("), "the mail way");
  assert.match(await state.textContent(),
    /^Il portale non risponde \(.*503.*\)\. Intanto puoi scrivere all'assistenza: si apre il programma di posta con un messaggio per supporto@nuvora\.it\.$/);
  assert.equal(await page.locator("#sup-tabs").isVisible(), false);
  assert.equal(await page.locator("#sup-prio-row").isVisible(), false);
  assert.equal(await page.locator("#sup-submit").textContent(), "Scrivi all'assistenza");
  await form.locator("[name=oggetto]").pressSequentially("Portale irraggiungibile");
  await form.locator("[name=descrizione]").pressSequentially("Non riesco ad aprire i ticket: scrivo da qui.");
  await j.shot("08-mail-way");
  await page.locator("#sup-submit").click();
  const link = await mail.next();
  assert.equal(await page.locator("#sup-msg").textContent(), "Si è aperto il programma di posta: controlla il messaggio e invialo.");
  assert.equal(await form.locator("[name=oggetto]").inputValue(), "Portale irraggiungibile", "the form keeps its text");
  const m = link.match(/^mailto:([^?]*)\?subject=([^&]*)&body=(.*)$/s);
  assert.ok(m, link);
  assert.equal(m[1], "supporto@nuvora.it");
  assert.equal(decodeURIComponent(m[2]), "[Nuvora] Portale irraggiungibile");
  const body = decodeURIComponent(m[3]);
  assert.ok(body.startsWith("Non riesco ad aprire i ticket: scrivo da qui.\n\n-- Dati tecnici --\nNuvora "), body);
  assert.ok(body.includes(`Attivato dal portale ${portal.base} per Rossi S.r.l.`), body);
  assert.ok(!body.includes("Registro del motore") && !body.includes(PASSWORD) && !body.includes(TOKEN), body);
  await j.shot("09-mail-opened");
});
