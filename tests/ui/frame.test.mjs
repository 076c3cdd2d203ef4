// Page frame: shared number and text rules, the registration pill, start-up and navigation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { useBrowser, ACCOUNT_A, ACCOUNT_B, regOk } from "./support/harness.mjs";

const env = useBrowser();

const CONTACTS = [
  { id: "c1", name: "Anna Verdi", company: "", phones: [], email: "", notes: "", source: "local" },
  { id: "c2", name: "Ufficio Tecnico", company: "Acme", phones: [{ label: "Interno", number: "205" }, { label: "Ufficio", number: "031 555" }], email: "", notes: "", source: "pbx" },
  { id: "c3", name: "Tecnico esterno", company: "", phones: [{ label: "Cellulare", number: "333 1" }], email: "", notes: "", source: "local" },
];

test("number, address and time rules", async (t) => {
  const phone = await env.open(t, { answers: { list_contacts: CONTACTS } });
  const cases = [
    // [function, arguments, expected]
    ["userPart", ["sip:0311234@host;x=y"], "0311234"],
    ["userPart", ["sips:alice@example.org"], "alice"],
    ["userPart", ["sip:pbx.test"], "pbx.test"],
    ["userPart", ["sip:mario%20rossi@host"], "mario rossi"],
    ["userPart", ["sip:50%off@host"], "50%off"],
    ["userPart", ["sip:%E0%A4%A@host"], "%E0%A4%A"],
    ["userPart", ["sip:%C3@host"], "%C3"],
    ["userPart", [null], ""],
    ["userPart", [undefined], ""],
    ["normNumber", ["+39 031 123456"], "031123456"],
    ["normNumber", ["0039 031 123456"], "031123456"],
    ["normNumber", ["+41 44 123 45 67"], "0041441234567"],
    ["normNumber", ["0041 44 123 45 67"], "0041441234567"],
    ["normNumber", ["tel:+390311234"], "0311234"],
    ["normNumber", ["sip:201@pbx"], "201"],
    ["normNumber", [null], ""],
    ["sameNumber", ["201", "sip:201@pbx"], true],
    ["sameNumber", ["12", "12"], false],
    ["sameNumber", ["+39 333 1234567", "3331234567"], true],
    ["sameNumber", ["912345678", "0912345678"], true],
    ["sameNumber", ["+41 44 1234567", "0041 44 1234567"], true],
    ["sameNumber", ["201", "202"], false],
    ["resolveTarget", [""], ""],
    ["resolveTarget", ["tecnico"], "205"],
    ["resolveTarget", ["TECNICO"], "205"],
    ["resolveTarget", ["anna"], "anna"],
    ["resolveTarget", ["nessuno"], "nessuno"],
    ["resolveTarget", ["201"], "201"],
    ["resolveTarget", ["tecnico@pbx"], "tecnico@pbx"],
    ["fmtDuration", [0], "0:00"],
    ["fmtDuration", [59], "0:59"],
    ["fmtDuration", [75], "1:15"],
    ["fmtDuration", [3600], "1:00:00"],
    ["fmtDuration", [3725], "1:02:05"],
    ["closeReason", ["486 Busy Here"], "Occupato"],
    ["closeReason", ["603 Decline"], "Chiamata rifiutata"],
    ["closeReason", ["487"], "Chiamata annullata"],
    ["closeReason", ["500 Server Error"], null],
    ["closeReason", [""], null],
    ["closeReason", [null], null],
    ["closeReason", ["Busy 486"], null],
  ];
  const got = await phone.js(async (list) => {
    const rules = { ...(await import("/js/numbers.js")), ...(await import("/js/format.js")) };
    return list.map(([fn, args]) => rules[fn](...args));
  }, cases);
  assert.deepEqual(
    cases.map(([fn, args], i) => [fn, args, got[i]]),
    cases.map(([fn, args, want]) => [fn, args, want]),
  );
});

// The core's unit test reads the same table: the two number rules cannot drift apart.
const NUMBER_CASES = JSON.parse(readFileSync(new URL("../fixtures-shared/numbers.json", import.meta.url), "utf8"));

test("the page's number rule answers the shared table of number cases as the core does", async (t) => {
  const phone = await env.open(t);
  const got = await phone.js(async (table) => {
    const { normNumber, sameNumber } = await import("/js/numbers.js");
    return {
      normalize: table.normalize.map(([input]) => [input, normNumber(input)]),
      same: table.same_number.map(([a, b]) => [a, b, sameNumber(a, b), sameNumber(b, a)]),
    };
  }, NUMBER_CASES);
  assert.deepEqual(got.normalize, NUMBER_CASES.normalize);
  assert.deepEqual(got.same, NUMBER_CASES.same_number.map(([a, b, same]) => [a, b, same, same]));
});

test("times read as today's clock or as day and month", async (t) => {
  const phone = await env.open(t);
  await phone.page.clock.setFixedTime(new Date("2025-03-12T14:05:00+01:00"));
  const at = (iso) => new Date(iso).getTime() / 1000;
  const got = await phone.js(async (times) => {
    const { fmtWhen } = await import("/js/format.js");
    return times.map((s) => fmtWhen(s));
  }, [
    at("2025-03-12T09:07:00+01:00"),
    at("2025-03-12T00:00:00+01:00"),
    at("2025-03-11T23:59:00+01:00"),
    at("2024-12-03T14:05:00+01:00"),
  ]);
  assert.deepEqual(got, ["09:07", "00:00", "11/03 23:59", "03/12 14:05"]);
});

const TWO = [
  { id: "a1", name: "Ufficio", aor: "sip:201@pbx.test", type: "REGISTER_OK", param: null },
  { id: "b2", name: "Cellulare", aor: "sip:0311234567@voip.test", type: "REGISTER_FAIL", param: "403 Forbidden" },
];

test("the registration pill shows every state the core reports", async (t) => {
  const phone = await env.open(t, { answers: { get_accounts: { accounts: [ACCOUNT_A, ACCOUNT_B], default: "a1", max: 8 } } });
  const STOPPED = "Motore telefonico non attivo (si è fermato). Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.";
  const cases = [
    // [answer, pill text, dot class, tooltip, diagnostics line]
    [regOk(), "In linea", "ok", "In linea", ""],
    [{ type: "REGISTER_OK", param: "2 linee", accounts: TWO }, "In linea · 2 linee", "ok", "Ufficio: in linea\nCellulare: non registrato (403 Forbidden)", ""],
    [{ type: "REGISTER_PARTIAL", param: "1 di 2", accounts: TWO }, "1 di 2 in linea", "busy", "Ufficio: in linea\nCellulare: non registrato (403 Forbidden)", ""],
    [{ type: "REGISTERING", accounts: [] }, "Registrazione…", "busy", "Registrazione…", ""],
    [{ type: "ENGINE_STARTING" }, "Avvio…", "busy", "Avvio…", ""],
    [{ type: "ENGINE_READY" }, "Avvio…", "busy", "Avvio…", ""],
    [{ type: "REGISTER_FAIL", param: "401 Unauthorized", accounts: [] }, "Non registrato (401 Unauthorized)", "fail", "401 Unauthorized", ""],
    [{ type: "REGISTER_FAIL", param: null, accounts: [] }, "Non registrato", "fail", "Non registrato", ""],
    [{ type: "UNREGISTERING", accounts: [] }, "Disconnessione…", "", "Disconnessione…", ""],
    [{ type: "NO_ACCOUNT", accounts: [] }, "Non configurato", "", "Non configurato", ""],
    [{ type: "ENGINE_FAILED", param: "motore SIP non trovato: /opt/baresip" }, "Motore non attivo", "fail", "motore SIP non trovato: /opt/baresip",
      "Motore telefonico non attivo: motore SIP non trovato: /opt/baresip. Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto."],
    [{ type: "ENGINE_STOPPED" }, "Motore non attivo", "fail", "Motore non attivo", STOPPED],
    [{ type: "STRANO", param: "x" }, "STRANO", "", "x", ""],
    [{}, "—", "", "—", ""],
  ];
  for (const [answer, text, dot, title, diag] of cases) {
    phone.answers.registration_state = answer;
    const before = phone.calls("registration_state").length;
    await phone.emit("sip-event", { event: true, class: "engine", type: "STATE" });
    await phone.waitForCall("registration_state", before + 1);
    await phone.waitText("#reg-text", text);
    const seen = await phone.js(() => ({
      dots: ["ok", "fail", "busy"].filter((c) => document.getElementById("reg").classList.contains(c)),
      title: document.getElementById("reg").title,
      diag: document.getElementById("engine-error").textContent,
      open: document.getElementById("engine-error").closest("details").open,
    }));
    assert.deepEqual(seen.dots, dot ? [dot] : [], `dot of ${JSON.stringify(answer)}`);
    assert.equal(seen.title, title, `tooltip of ${JSON.stringify(answer)}`);
    assert.equal(seen.diag, diag, `diagnostics of ${JSON.stringify(answer)}`);
    if (diag) {
      assert.equal(seen.open, true, "the diagnostics open for an engine that does not run");
      await phone.js(() => { document.getElementById("engine-error").closest("details").open = false; });
    }
  }
  await phone.shot("pill-unknown-type");
});

test("an outdated engine is explained, toasted once, and cleared by a later state", async (t) => {
  const phone = await env.open(t);
  const explanation = "il motore telefonico installato è di una versione precedente di Nuvora";
  const warning = "Attenzione: " + explanation + ".";
  const refresh = async (answer, event) => {
    phone.answers.registration_state = answer;
    const before = phone.calls("registration_state").length;
    await phone.emit("sip-event", event);
    await phone.waitForCall("registration_state", before + 1);
  };
  await refresh({ type: "ENGINE_OUTDATED", param: explanation }, { event: true, class: "engine", type: "STATE" });
  await phone.waitText("#reg-text", "Reinstalla Nuvora");
  assert.equal(await phone.text("#toast"), warning);
  assert.equal(await phone.text("#engine-error"), warning);
  assert.equal(await phone.js(() => document.querySelector(".diag").open), true);
  await phone.shot("pill-outdated");

  await phone.js(async () => (await import("/js/dom.js")).hideToast());
  await refresh({ type: "ENGINE_OUTDATED", param: explanation }, { event: true, class: "register", type: "REGISTERING", accountaor: "sip:201@pbx.test" });
  await phone.page.waitForTimeout(50);
  assert.equal(await phone.visible("#toast"), false, "the warning is toasted only once while the page lives");

  await refresh(regOk(), { event: true, class: "register", type: "REGISTER_OK", accountaor: "sip:201@pbx.test" });
  await phone.waitText("#reg-text", "In linea");
  assert.equal(await phone.text("#engine-error"), "");
});

test("every engine and registration event refreshes the pill; other events do not", async (t) => {
  const phone = await env.open(t);
  const events = [
    [{ class: "engine", type: "STATE" }, true],
    [{ class: "register", type: "REGISTERING" }, true],
    [{ class: "register", type: "REGISTER_OK" }, true],
    [{ class: "register", type: "REGISTER_FAIL", param: "408" }, true],
    [{ class: "register", type: "UNREGISTERING" }, true],
    [{ class: "engine", type: "ENGINE_STOPPED" }, true],
    [{ class: "other", type: "SOMETHING" }, false],
    [{ class: "call", type: "CALL_RTCP", id: "x" }, false],
  ];
  for (const [ev, refreshes] of events) {
    const before = phone.calls("registration_state").length;
    await phone.emit("sip-event", { event: true, ...ev });
    await phone.page.waitForTimeout(30);
    assert.equal(phone.calls("registration_state").length - before, refreshes ? 1 : 0, JSON.stringify(ev));
  }
});

test("start-up subscribes first, loads in order, and opens the account form without accounts", async (t) => {
  const phone = await env.open(t, { answers: { get_accounts: { accounts: [], default: null, max: 8 }, registration_state: { type: "NO_ACCOUNT", accounts: [] } } });
  const listened = await phone.js(() => window.__bridge.listened());
  assert.deepEqual(listened.sort(), ["call-forwarded", "contacts-updated", "dial-request", "ext-state", "history-updated", "provisioning-changed", "sip-event"]);
  // All seven subscriptions stand before the first load asks anything.
  const sequence = await phone.js(() => window.__bridge.sequence);
  const firstCommand = sequence.findIndex((s) => s.startsWith("invoke "));
  assert.equal(sequence.slice(0, firstCommand).filter((s) => s.startsWith("listen ")).length, 7, sequence.join(", "));
  assert.equal(sequence[firstCommand], "invoke get_accounts");
  // The loads up to the volume, each in its place; the settings view shown after them loads again.
  const loads = ["get_accounts", "registration_state", "provisioning_status", "get_ext_states", "list_contacts", "get_keys", "get_forwarding", "change_volume"];
  const commands = phone.commands();
  const order = commands.slice(0, commands.indexOf("change_volume") + 1).filter((c) => loads.includes(c));
  assert.deepEqual(order, loads);
  await phone.waitText("#reg-text", "Non configurato");
  const seen = await phone.js(() => ({
    views: [...document.querySelectorAll(".view.active")].map((v) => v.id),
    tabs: [...document.querySelectorAll(".tabs button.active")].map((b) => b.textContent),
    form: !document.getElementById("account-form").classList.contains("hidden"),
    title: document.getElementById("acc-form-title").textContent,
    cancel: !document.getElementById("acc-cancel").classList.contains("hidden"),
  }));
  assert.deepEqual(seen, { views: ["view-settings"], tabs: ["Impostazioni"], form: true, title: "Il tuo account VoIP", cancel: false });
  await phone.shot("start-no-account");
});

test("tabs, the pill and the help button move between views", async (t) => {
  const phone = await env.open(t);
  const where = () => phone.js(() => ({
    view: [...document.querySelectorAll(".view.active")].map((v) => v.id),
    tab: [...document.querySelectorAll(".tabs button.active")].map((b) => b.dataset.view),
  }));
  assert.deepEqual(await where(), { view: ["view-phone"], tab: ["phone"] });
  assert.equal(await phone.js(() => document.activeElement.id), "number");
  for (const name of ["contacts", "history", "settings", "phone"]) {
    await phone.page.click(`.tabs button[data-view="${name}"]`);
    assert.deepEqual(await where(), { view: ["view-" + name], tab: [name] });
  }
  await phone.page.click("#reg");
  assert.deepEqual(await where(), { view: ["view-settings"], tab: ["settings"] });
  await phone.page.click("#help-btn");
  assert.deepEqual(await where(), { view: ["view-support"], tab: [] });
});

test("toasts replace each other and hide after their time", async (t) => {
  const phone = await env.open(t);
  await phone.js(async () => {
    const { toast } = await import("/js/dom.js");
    toast("primo", 5000);
    toast("secondo", 200);
  });
  assert.equal(await phone.text("#toast"), "secondo");
  await phone.waitGone("#toast");
});
