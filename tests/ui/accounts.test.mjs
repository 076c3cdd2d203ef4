// Account and activation settings: the rows, the account form, deletion, the default line,
// activation at the portal, refresh, deactivation and withdrawal by the portal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, deferred, waitUntil, Refusal, ACCOUNT_A, ACCOUNT_B, regOk } from "./support/harness.mjs";

const env = useBrowser();

const list = (accounts, def = accounts[0]?.id ?? null) => ({ accounts, default: def, max: 8 });
const MANAGED = {
  ...ACCOUNT_A, id: "portale", label: "", managed: true, username: "301", domain: "portal.test",
  name: "Centralino Acme", aor: "sip:301@portal.test", is_default: false, pbx: true,
};
const NOT_ACTIVATED = { managed: false, tenant: "", server: "", last_check: null, last_error: null, default_server: null };
const ACTIVATED = {
  managed: true, tenant: "Acme Srl", server: "https://portal.test", last_check: 1741784700, last_error: null,
  default_server: null,
};

async function rows(phone) {
  return phone.js(() => [...document.querySelectorAll("#acc-list .acc-row")].map((r) => ({
    dot: r.querySelector(".acc-dot").className.replace("acc-dot", "").trim(),
    title: r.querySelector(".acc-title").firstChild.nextSibling.textContent,
    tags: [...r.querySelectorAll(".tag")].map((t) => t.textContent),
    status: r.querySelector(".ol-status").textContent,
    buttons: [...r.querySelectorAll("button")].map((b) => b.textContent),
  })));
}

async function openSettings(phone) {
  await phone.page.click("button[data-view=settings]");
  await phone.waitShown("#view-settings");
}

// Field values of the account form, by name.
function formValues(phone) {
  return phone.js(() => {
    const f = document.getElementById("account-form");
    const out = {};
    for (const e of f.elements) {
      if (!e.name) continue;
      out[e.name] = e.type === "checkbox" ? e.checked : e.value;
    }
    return out;
  });
}

test("account rows show each account's line state, tags and buttons", async (t) => {
  const disabled = { ...ACCOUNT_B, id: "c3", enabled: false, label: "Vecchio", name: "Vecchio", username: "99", domain: "old.test", aor: "sip:99@old.test" };
  const noPassword = { ...ACCOUNT_B, has_password: false };
  const cases = [
    // [what, account list, registration lines, expected rows]
    ["one account: no default tag, no default button", list([ACCOUNT_A]), regOk().accounts, [
      { dot: "st-ok", title: "Ufficio", tags: ["Centralino"], status: " 201@pbx.test · in linea", buttons: ["Modifica", "Elimina"] },
    ]],
    ["two enabled: the default is tagged, the other offers itself", list([ACCOUNT_A, noPassword]), [
      { id: "a1", type: "REGISTER_FAIL", param: "403 Forbidden" },
    ], [
      { dot: "st-fail", title: "Ufficio", tags: ["Per chiamare", "Centralino"], status: " 201@pbx.test · non registrato (403 Forbidden)", buttons: ["Modifica", "Elimina"] },
      { dot: "st-busy", title: "Cellulare", tags: [], status: " 0311234567@voip.test · registrazione… · manca la password", buttons: ["Usa per chiamare", "Modifica", "Elimina"] },
    ]],
    ["a disabled account without a line is hollow; the managed one has no edit", list([MANAGED, ACCOUNT_A, disabled], "a1"), [
      { id: "portale", type: "REGISTER_OK", param: null }, { id: "a1", type: "UNREGISTERING", param: null },
    ], [
      { dot: "st-ok", title: "Centralino Acme", tags: ["Dal portale", "Centralino"], status: " 301@portal.test · in linea", buttons: ["Usa per chiamare"] },
      { dot: "st-busy", title: "Ufficio", tags: ["Per chiamare", "Centralino"], status: " 201@pbx.test · disconnessione…", buttons: ["Modifica", "Elimina"] },
      { dot: "st-off", title: "Vecchio", tags: [], status: " 99@old.test · disattivato", buttons: ["Modifica", "Elimina"] },
    ]],
  ];
  for (const [what, accounts, lines, want] of cases) {
    const phone = await env.open(t, { answers: { get_accounts: accounts, registration_state: { type: "REGISTER_OK", param: null, accounts: lines } } });
    await openSettings(phone);
    assert.deepEqual(await rows(phone), want, what);
    assert.equal(await phone.visible("#acc-add"), true, what);
  }
});

test("eight accounts hide «+ Aggiungi account»", async (t) => {
  const eight = Array.from({ length: 8 }, (_, i) => ({ ...ACCOUNT_B, id: "x" + i, username: "10" + i, name: "Linea " + i, is_default: i === 0 }));
  const phone = await env.open(t, { answers: { get_accounts: list(eight) } });
  await openSettings(phone);
  assert.equal((await rows(phone)).length, 8);
  assert.equal(await phone.visible("#acc-add"), false);
  await phone.shot("settings-accounts-eight");
});

test("the form opens empty for a new account and with the stored values for a change", async (t) => {
  const edited = { ...ACCOUNT_B, auth_user: "auth9", outbound_proxy: null, transport: "tls", srtp: "mandatory", regint: 0, pbx: false, enabled: false, display_name: "" };
  const phone = await env.open(t, { answers: { get_accounts: list([ACCOUNT_A, edited]) } });
  await openSettings(phone);
  assert.equal(await phone.visible("#account-form"), false);

  await phone.page.click("#acc-add");
  assert.equal(await phone.text("#acc-form-title"), "Nuovo account");
  assert.deepEqual(await formValues(phone), {
    label: "", display_name: "", username: "", password: "", domain: "", auth_user: "", outbound_proxy: "",
    transport: "udp", srtp: "off", regint: "300", pbx: false, enabled: true,
  });
  assert.equal(await phone.text("#pw-hint"), "");
  assert.equal(await phone.visible("#acc-cancel"), true);
  assert.equal(await phone.visible("#acc-add"), false);
  assert.equal(await phone.js(() => document.activeElement.name), "username");

  // Opening on an account replaces whatever was typed.
  await phone.page.fill("#account-form [name=password]", "typed");
  await phone.page.locator(".acc-row").nth(1).locator("button", { hasText: "Modifica" }).click();
  assert.equal(await phone.text("#acc-form-title"), "Modifica «Cellulare»");
  assert.deepEqual(await formValues(phone), {
    label: "Cellulare", display_name: "", username: "0311234567", password: "", domain: "voip.test", auth_user: "auth9",
    outbound_proxy: "", transport: "tls", srtp: "mandatory", regint: "0", pbx: false, enabled: false,
  });
  assert.equal(await phone.text("#pw-hint"), "Password salvata nel portachiavi. Lascia vuoto per non cambiarla.");
  await phone.js(() => { document.querySelector("#account-form details").open = true; });
  await phone.shot("settings-account-form");

  await phone.page.click("#acc-cancel");
  assert.equal(await phone.visible("#account-form"), false);
  assert.equal(await phone.visible("#acc-add"), true);
  assert.equal(await phone.page.inputValue("#account-form [name=password]"), "", "no typed password stays in the hidden form");
});

test("saving sends the typed account: trimmed texts, blank options as null, the password as typed", async (t) => {
  const cases = [
    // [what, typed fields, expected arguments]
    ["a new account with every default",
      { username: " 0311234567 ", domain: " voip.test ", password: " secret " },
      { id: null, label: "", enabled: true, password: " secret ",
        account: { display_name: "", username: "0311234567", domain: "voip.test", auth_user: null, outbound_proxy: null, transport: "udp", srtp: "off", pbx: false, regint: 300 } }],
    ["every field, a registration interval of 0, no password",
      { label: "  Casa  ", display_name: " Mario ", username: "1", domain: "d.test", auth_user: " au ", outbound_proxy: " px:5060 ", transport: "tls", srtp: "optional", regint: "0", pbx: true, enabled: false },
      { id: null, label: "Casa", enabled: false, password: null,
        account: { display_name: "Mario", username: "1", domain: "d.test", auth_user: "au", outbound_proxy: "px:5060", transport: "tls", srtp: "optional", pbx: true, regint: 0 } }],
    ["an emptied interval goes as 300",
      { username: "2", domain: "d.test", regint: "" },
      { id: null, label: "", enabled: true, password: null,
        account: { display_name: "", username: "2", domain: "d.test", auth_user: null, outbound_proxy: null, transport: "udp", srtp: "off", pbx: false, regint: 300 } }],
  ];
  for (const [what, typed, want] of cases) {
    const phone = await env.open(t, { answers: { save_account: "b2c3d4e5" } });
    await openSettings(phone);
    await phone.page.click("#acc-add");
    await phone.js(() => { document.querySelector("#account-form details").open = true; });
    for (const [name, value] of Object.entries(typed)) {
      const sel = `#account-form [name=${name}]`;
      if (typeof value === "boolean") await phone.page.setChecked(sel, value);
      else if (name === "transport" || name === "srtp") await phone.page.selectOption(sel, value);
      else await phone.page.fill(sel, value);
    }
    const before = phone.calls("get_accounts").length;
    await phone.page.click("#account-form button[type=submit]");
    assert.deepEqual((await phone.waitForCall("save_account")).args, want, what);
    await phone.waitText("#toast", "Account salvato");
    assert.equal(await phone.visible("#account-form"), false, what);
    assert.equal(await phone.page.inputValue("#account-form [name=password]"), "", what);
    assert.ok(phone.calls("get_accounts").length > before, "the list is read again");
    await phone.waitForCall("registration_state", 2);
    assert.deepEqual(await phone.js(async () => (await import("/js/state.js")).state.extStates), {});
  }
});

test("a change keeps its id; an empty password field keeps the stored password", async (t) => {
  const phone = await env.open(t, { answers: { save_account: "a1", get_ext_states: { 202: "busy" } } });
  await openSettings(phone);
  await phone.page.locator(".acc-row button", { hasText: "Modifica" }).click();
  await phone.page.fill("#account-form [name=display_name]", "Mario Bianchi");
  await phone.page.click("#account-form button[type=submit]");
  const args = (await phone.waitForCall("save_account")).args;
  assert.equal(args.id, "a1");
  assert.equal(args.password, null);
  assert.equal(args.account.display_name, "Mario Bianchi");
  assert.equal(args.label, "Ufficio");
  await phone.waitText("#toast", "Account salvato");
  assert.deepEqual(await phone.js(async () => (await import("/js/state.js")).state.extStates), {}, "extension states are forgotten");
  assert.equal(await phone.visible("#view-settings"), true, "only a first account leads to the phone");
});

test("a refused save leaves the form as typed with the core's text, and the list as stored", async (t) => {
  const texts = [
    "Il campo «Utente» contiene un carattere non ammesso: «spazio»",
    "La cifratura audio (SRTP) richiede il trasporto TLS",
    "L'account sip:201@pbx.test è già configurato («Ufficio»)",
    "Il motore telefonico non è attivo",
  ];
  const phone = await env.open(t);
  await openSettings(phone);
  await phone.page.click("#acc-add");
  await phone.page.fill("#account-form [name=username]", "mario rossi");
  await phone.page.fill("#account-form [name=domain]", "pbx.test");
  await phone.page.fill("#account-form [name=password]", "pw");
  const copy = await phone.js(async () => JSON.stringify((await import("/js/state.js")).state.accounts));
  for (const [i, text] of texts.entries()) {
    phone.answers.save_account = fail(text);
    const reads = phone.calls("get_accounts").length;
    await phone.page.click("#account-form button[type=submit]");
    await phone.waitForCall("save_account", i + 1);
    await phone.waitText("#form-error", text);
    assert.equal(await phone.visible("#account-form"), true);
    assert.equal(await phone.page.inputValue("#account-form [name=username]"), "mario rossi");
    assert.equal(await phone.page.inputValue("#account-form [name=password]"), "pw");
    assert.equal(await phone.js(() => document.querySelector("#account-form button[type=submit]").disabled), false);
    // The core may have stored the change before the engine refused it: the list is read again.
    assert.equal(phone.calls("get_accounts").length, reads + 1, "the list read again after a refusal");
    assert.equal(await phone.js(async () => JSON.stringify((await import("/js/state.js")).state.accounts)), copy);
  }
  await phone.shot("settings-account-refused");
});

test("an account stored while the engine is down shows in the list, and a second press changes it", async (t) => {
  const STORED = { ...ACCOUNT_B, id: "c3", label: "", name: "mario", username: "mario", domain: "Voip.Test",
    aor: "sip:mario@Voip.Test", is_default: false, has_password: true };
  let stored = false;
  const phone = await env.open(t, {
    answers: {
      get_accounts: () => list(stored ? [ACCOUNT_A, STORED] : [ACCOUNT_A]),
      save_account: () => { stored = true; return fail("Il motore telefonico non è attivo"); },
    },
  });
  await openSettings(phone);
  await phone.page.click("#acc-add");
  await phone.page.fill("#account-form [name=username]", "mario");
  await phone.page.fill("#account-form [name=domain]", "voip.test");
  await phone.page.fill("#account-form [name=password]", "pw");
  for (const press of [1, 2]) {
    await phone.page.click("#account-form button[type=submit]");
    await phone.waitForCall("save_account", press);
    await phone.waitText("#form-error", "Il motore telefonico non è attivo");
    await waitUntil(() => phone.calls("get_accounts").length > press, "the list read again");
    await phone.page.waitForFunction(() => document.querySelectorAll("#acc-list .acc-row").length === 2);
    assert.equal(await phone.visible("#account-form"), true);
    assert.equal(await phone.page.inputValue("#account-form [name=password]"), "pw");
  }
  // The second press changes the stored account: without its id the core would refuse it as a
  // duplicate ("già configurato").
  assert.deepEqual(phone.calls("save_account").map((c) => c.args.id), [null, "c3"]);
  assert.equal(await phone.text("#acc-form-title"), "Modifica «mario»");
  await phone.shot("settings-account-stored-engine-down");

  // A refusal that stored nothing keeps the form on a new account.
  const other = await env.open(t, { answers: { save_account: fail("Il motore telefonico non è attivo") } });
  await openSettings(other);
  await other.page.click("#acc-add");
  await other.page.fill("#account-form [name=username]", "mario");
  await other.page.fill("#account-form [name=domain]", "voip.test");
  for (const press of [1, 2]) {
    await other.page.click("#account-form button[type=submit]");
    await other.waitForCall("save_account", press);
  }
  assert.deepEqual(other.calls("save_account").map((c) => c.args.id), [null, null]);
  assert.equal(await other.text("#acc-form-title"), "Nuovo account");
});

test("the web view's own checks stop a form without user or server", async (t) => {
  const phone = await env.open(t, { answers: { save_account: "x" } });
  await openSettings(phone);
  await phone.page.click("#acc-add");
  await phone.page.fill("#account-form [name=username]", "201");
  await phone.page.click("#account-form button[type=submit]");
  await phone.page.fill("#account-form [name=domain]", "pbx.test");
  await phone.js(() => { document.querySelector("#account-form details").open = true; });
  await phone.page.fill("#account-form [name=regint]", "3601");
  // Closed again: the refused interval must come back into sight to say why.
  await phone.js(() => { document.querySelector("#account-form details").open = false; });
  await phone.page.click("#account-form button[type=submit]");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("save_account").length, 0);
  assert.equal(await phone.js(() => document.querySelector("#account-form details").open), true);
  assert.equal(await phone.js(() => document.activeElement.name), "regint");
});

test("the first account: no «Annulla», and saving it leads to the phone", async (t) => {
  let saved = false;
  const phone = await env.open(t, {
    answers: {
      get_accounts: () => (saved ? list([ACCOUNT_A]) : list([])),
      registration_state: () => (saved ? regOk() : { type: "NO_ACCOUNT", accounts: [] }),
      save_account: () => { saved = true; return "a1"; },
    },
  });
  assert.equal(await phone.text("#acc-form-title"), "Il tuo account VoIP");
  assert.equal(await phone.visible("#acc-cancel"), false);
  await phone.page.fill("#account-form [name=username]", "201");
  await phone.page.fill("#account-form [name=password]", "pw");
  await phone.page.fill("#account-form [name=domain]", "pbx.test");
  await phone.page.click("#account-form button[type=submit]");
  await phone.waitText("#toast", "Account salvato");
  await phone.waitShown("#view-phone");
  await phone.waitText("#reg-text", "In linea");
});

test("an activation from the first start lets the user close the account form", async (t) => {
  let activated = false;
  const phone = await env.open(t, {
    answers: {
      activate_device: () => { activated = true; return "Acme Srl"; },
      get_accounts: () => list(activated ? [MANAGED] : []),
      provisioning_status: () => (activated ? ACTIVATED : NOT_ACTIVATED),
      registration_state: () => (activated ? regOk() : { type: "NO_ACCOUNT", accounts: [] }),
    },
  });
  assert.equal(await phone.visible("#acc-cancel"), false);
  await phone.page.fill("#activate-form [name=code]", "ABCD-EFGH-JKLM");
  await phone.page.fill("#activate-form [name=server]", "https://portal.test");
  await phone.page.click("#activate-form button[type=submit]");
  await phone.waitText("#toast", "Nuvora configurato per Acme Srl");
  await phone.waitShown("#view-phone");
  await openSettings(phone);
  // The form the first start opened is still there, now with the managed line above it.
  assert.equal(await phone.visible("#account-form"), true);
  assert.equal((await rows(phone)).length, 1);
  assert.equal(await phone.visible("#acc-cancel"), true);
  await phone.page.click("#acc-cancel");
  assert.equal(await phone.visible("#account-form"), false);
  assert.equal(await phone.visible("#acc-add"), true);
  assert.equal(phone.calls("save_account").length, 0);
});

test("deletion asks first, and shows the core's refusal in the list's error line", async (t) => {
  const cases = [
    // [what, accounts, accept, core's answer, question, deleted, error line, rows after]
    ["one of two, confirmed", [ACCOUNT_A, ACCOUNT_B], true, null,
      "Eliminare l'account «Cellulare» (0311234567@voip.test)? La password salvata viene tolta dal portachiavi.", true, "", 1],
    ["the only one, confirmed", [ACCOUNT_B], true, null,
      "Eliminare l'account «Cellulare» (0311234567@voip.test)? La password salvata viene tolta dal portachiavi. Non ci saranno più account: Nuvora non potrà chiamare né ricevere.", true, "", 0],
    ["declined", [ACCOUNT_A, ACCOUNT_B], false, null, null, false, "", 2],
    // The engine's refusal comes after the core has deleted the account: the list shows it gone.
    ["refused", [ACCOUNT_A, ACCOUNT_B], true, fail("Il motore telefonico non è attivo"), null, false, "Il motore telefonico non è attivo", 1],
  ];
  for (const [what, accounts, accept, answer, question, deleted, error, after] of cases) {
    let held = accounts;
    const remove = () => { held = held.slice(0, -1); };
    const phone = await env.open(t, {
      answers: {
        get_accounts: () => list(held),
        delete_account: () => { remove(); return answer; },
      },
    });
    await openSettings(phone);
    const asked = [];
    phone.page.on("dialog", (d) => {
      asked.push(d.message());
      accept ? d.accept() : d.dismiss();
    });
    const reads = phone.calls("get_accounts").length;
    await phone.page.locator(".acc-row").last().locator("button", { hasText: "Elimina" }).click();
    await waitUntil(() => asked.length === 1, "the question");
    if (question) assert.equal(asked[0], question, what);
    await phone.page.waitForTimeout(50);
    assert.deepEqual(phone.calls("delete_account").map((c) => c.args), accept ? [{ id: accounts.at(-1).id }] : [], what);
    if (deleted) await phone.waitText("#toast", "Account «Cellulare» eliminato");
    else if (accept) await phone.waitText("#acc-error", error);
    assert.equal(phone.calls("get_accounts").length > reads, accept, what);
    assert.equal((await rows(phone)).length, after, what);
    assert.equal(await phone.text("#acc-error"), error, what);
  }
});

test("deleting the account open in the form closes the form", async (t) => {
  const phone = await env.open(t, { answers: { get_accounts: list([ACCOUNT_A, ACCOUNT_B]), delete_account: null } });
  await openSettings(phone);
  phone.page.on("dialog", (d) => d.accept());
  await phone.page.locator(".acc-row").nth(1).locator("button", { hasText: "Modifica" }).click();
  await phone.page.locator(".acc-row").nth(1).locator("button", { hasText: "Elimina" }).click();
  await phone.waitText("#toast", "Account «Cellulare» eliminato");
  assert.equal(await phone.visible("#account-form"), false);
});

test("«Usa per chiamare» makes the account the default line", async (t) => {
  let def = "a1";
  const phone = await env.open(t, {
    answers: {
      get_accounts: () => list([{ ...ACCOUNT_A, is_default: def === "a1" }, { ...ACCOUNT_B, is_default: def === "b2" }], def),
      set_default_account: ({ id }) => { def = id; return null; },
    },
  });
  await openSettings(phone);
  await phone.page.locator(".acc-row button", { hasText: "Usa per chiamare" }).click();
  assert.deepEqual((await phone.waitForCall("set_default_account")).args, { id: "b2" });
  await phone.waitText("#toast", "Le chiamate partono da «Cellulare»");
  const r = await rows(phone);
  assert.deepEqual(r.map((x) => [x.tags, x.buttons]), [
    [["Centralino"], ["Usa per chiamare", "Modifica", "Elimina"]],
    [["Per chiamare"], ["Modifica", "Elimina"]],
  ]);
});

test("activation sends the address trimmed and the code as typed; its outcome", async (t) => {
  const cases = [
    // [what, core's answer, error line, toast]
    ["a customer with a name", "Acme Srl", "", "Nuvora configurato per Acme Srl"],
    ["a customer without a name", "", "", "Nuvora configurato"],
    ["an empty address", fail("Indica l'indirizzo del server di attivazione"), "Indica l'indirizzo del server di attivazione", null],
    ["a wrong code", fail("Codice di attivazione non valido: controlla di averlo copiato tutto"), "Codice di attivazione non valido: controlla di averlo copiato tutto", null],
  ];
  for (const [what, answer, error, toast] of cases) {
    const gate = deferred();
    let activated = false;
    const phone = await env.open(t, {
      answers: {
        activate_device: async () => {
          await gate.promise;
          if (!(answer instanceof Refusal)) activated = true;
          return answer;
        },
        get_accounts: () => list(activated ? [MANAGED, ACCOUNT_A] : [ACCOUNT_A]),
        provisioning_status: () => (activated ? ACTIVATED : NOT_ACTIVATED),
      },
    });
    await openSettings(phone);
    assert.equal(await phone.js(() => document.getElementById("prov-server-box").open), true, "no preset address: the box is open");
    await phone.page.fill("#activate-form [name=code]", " abcd-efgh jklm ");
    await phone.page.fill("#activate-form [name=server]", "  https://portal.test/ ");
    await phone.page.click("#activate-form button[type=submit]");
    assert.deepEqual((await phone.waitForCall("activate_device")).args, { server: "https://portal.test/", code: " abcd-efgh jklm " }, what);
    assert.deepEqual(await phone.js(() => {
      const b = document.querySelector("#activate-form button[type=submit]");
      return [b.textContent, b.disabled];
    }), ["Attivazione…", true]);
    gate.resolve();
    await phone.waitText("#activate-form button[type=submit]", "Attiva");
    assert.equal(await phone.js(() => document.querySelector("#activate-form button[type=submit]").disabled), false);
    if (toast) {
      await phone.waitText("#toast", toast);
      await phone.waitShown("#view-phone");
      assert.equal(await phone.page.inputValue("#activate-form [name=code]"), "", what);
      for (const cmd of ["get_accounts", "provisioning_status", "get_ext_states", "list_contacts"]) await phone.waitForCall(cmd, 2);
      await openSettings(phone);
      await phone.waitShown("#prov-managed");
      assert.equal(await phone.visible("#prov-activate"), false);
    } else {
      await phone.waitText("#activate-error", error);
      assert.equal(await phone.page.inputValue("#activate-form [name=code]"), " abcd-efgh jklm ", what);
      assert.equal(await phone.visible("#view-settings"), true, what);
    }
  }
});

test("an address without https reaches the core, which says what is wrong", async (t) => {
  const text = "L'indirizzo del server di attivazione deve iniziare con https://";
  const phone = await env.open(t, { answers: { activate_device: fail(text) } });
  await openSettings(phone);
  await phone.page.fill("#activate-form [name=code]", "ABCD-EFGH-JKLM");
  await phone.page.fill("#activate-form [name=server]", "portale.acme.it");
  await phone.page.click("#activate-form button[type=submit]");
  assert.deepEqual((await phone.waitForCall("activate_device")).args, { server: "portale.acme.it", code: "ABCD-EFGH-JKLM" });
  await phone.waitText("#activate-error", text);
});

test("an activated computer shows the customer, the managed line and the last check", async (t) => {
  const at = new Date("2025-03-12T14:05:00+01:00").getTime() / 1000;
  const cases = [
    // [what, status, accounts, tenant, summary, error line]
    ["checked", { ...ACTIVATED, last_check: at }, [MANAGED, ACCOUNT_A], "Acme Srl", " Centralino Acme · 301@portal.test · controllato 14:05", ""],
    ["the last check failed, no customer name", { ...ACTIVATED, tenant: "", last_check: at, last_error: "il server ha risposto 503" }, [MANAGED],
      "Configurato dal portale", " Centralino Acme · 301@portal.test · controllato 14:05", "Ultimo controllo non riuscito: il server ha risposto 503"],
    ["never checked", { ...ACTIVATED, last_check: null }, [MANAGED], "Acme Srl", " Centralino Acme · 301@portal.test", ""],
  ];
  for (const [what, status, accounts, tenant, summary, error] of cases) {
    const phone = await env.open(t, { answers: { provisioning_status: status, get_accounts: list(accounts, "portale") } });
    await phone.page.clock.setFixedTime(new Date("2025-03-12T18:00:00+01:00"));
    await openSettings(phone);
    assert.equal(await phone.visible("#prov-managed"), true, what);
    assert.equal(await phone.visible("#prov-activate"), false, what);
    assert.equal(await phone.text("#prov-tenant"), tenant, what);
    assert.equal(await phone.text("#prov-summary"), summary, what);
    assert.equal(await phone.text("#prov-error"), error, what);
    if (error) await phone.shot("settings-activation-managed");
  }
});

test("a failed status read changes nothing on screen", async (t) => {
  const phone = await env.open(t, { answers: { provisioning_status: ACTIVATED, get_accounts: list([MANAGED], "portale") } });
  await openSettings(phone);
  await phone.waitShown("#prov-managed");
  phone.answers.provisioning_status = fail("file non leggibile");
  await phone.page.click("button[data-view=phone]");
  await openSettings(phone);
  await phone.waitForCall("provisioning_status", 3);
  assert.equal(await phone.visible("#prov-managed"), true);
  assert.equal(await phone.text("#prov-tenant"), "Acme Srl");
});

test("refreshing the activation: success, a recorded failure, an unrecorded failure", async (t) => {
  const cases = [
    // [what, refresh answer, status after, error line, toast]
    ["success", null, ACTIVATED, "", "Configurazione aggiornata"],
    ["recorded failure", fail("il server ha risposto 503"), { ...ACTIVATED, last_error: "il server ha risposto 503" },
      "Ultimo controllo non riuscito: il server ha risposto 503", null],
    // The core keeps no trace of a missing token: the page must still say what went wrong.
    ["unrecorded failure", fail("Manca il token di questo PC nel portachiavi: va riattivato"), ACTIVATED,
      "Manca il token di questo PC nel portachiavi: va riattivato", null],
  ];
  for (const [what, answer, after, error, toast] of cases) {
    const gate = deferred();
    let done = false;
    const phone = await env.open(t, {
      answers: {
        get_accounts: list([MANAGED], "portale"),
        provisioning_status: () => (done ? after : ACTIVATED),
        provisioning_refresh: async () => { await gate.promise; done = true; return answer; },
      },
    });
    await openSettings(phone);
    await phone.waitShown("#prov-managed");
    await phone.page.click("#prov-refresh");
    await phone.waitForCall("provisioning_refresh");
    assert.equal(await phone.js(() => document.getElementById("prov-refresh").disabled), true, what);
    gate.resolve();
    await waitUntil(() => done, "the refresh");
    await phone.page.waitForFunction(() => !document.getElementById("prov-refresh").disabled);
    if (toast) await phone.waitText("#toast", toast);
    await phone.waitText("#prov-error", error);
    await phone.page.waitForTimeout(50);
    assert.equal(await phone.text("#prov-error"), error, what);
  }
});

test("deactivation asks first; success brings back the activation form, failure stays in the section", async (t) => {
  for (const [answer, error] of [[null, ""], [fail("Il motore telefonico non è attivo"), "Il motore telefonico non è attivo"]]) {
    let active = true;
    const phone = await env.open(t, {
      answers: {
        get_accounts: () => (active ? list([MANAGED, ACCOUNT_A], "portale") : list([ACCOUNT_A])),
        provisioning_status: () => (active ? ACTIVATED : NOT_ACTIVATED),
        deactivate_device: () => { if (!answer) active = false; return answer; },
      },
    });
    await openSettings(phone);
    const asked = [];
    phone.page.once("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await phone.page.click("#prov-deactivate");
    await waitUntil(() => asked.length === 1, "the question");
    assert.equal(asked[0], "Disattivare Nuvora su questo PC? Account e interni del portale verranno tolti; per riattivarlo servirà un nuovo codice.");
    await phone.page.waitForTimeout(30);
    assert.equal(phone.calls("deactivate_device").length, 0);

    phone.page.once("dialog", (d) => d.accept());
    await phone.page.click("#prov-deactivate");
    await phone.waitForCall("deactivate_device");
    if (!answer) {
      await phone.waitText("#toast", "Questo PC è stato disattivato");
      await phone.waitShown("#prov-activate");
      assert.equal(await phone.visible("#prov-managed"), false);
      assert.deepEqual((await rows(phone)).map((r) => r.title), ["Ufficio"]);
      await phone.waitForCall("list_contacts", 2);
    } else {
      await phone.waitText("#prov-error", error);
      assert.equal(await phone.visible("#prov-managed"), true);
    }
  }
});

test("the portal's withdrawal brings back the activation form and forgets the extensions", async (t) => {
  let revoked = false;
  const phone = await env.open(t, {
    answers: {
      get_accounts: () => (revoked ? list([ACCOUNT_A]) : list([MANAGED, ACCOUNT_A], "portale")),
      provisioning_status: () => (revoked ? NOT_ACTIVATED : ACTIVATED),
      get_ext_states: { 301: "busy" },
    },
  });
  await openSettings(phone);
  await phone.waitShown("#prov-managed");
  assert.deepEqual(await phone.js(async () => (await import("/js/state.js")).state.extStates), { 301: "busy" });

  // A configuration applied: reload, no toast.
  await phone.emit("provisioning-changed", { revoked: false });
  await phone.waitForCall("provisioning_status", 3);
  assert.equal(await phone.visible("#toast"), false);

  revoked = true;
  const order = phone.log.length;
  await phone.emit("provisioning-changed", { revoked: true });
  await phone.waitText("#toast", "Questo PC è stato disattivato dall'amministratore");
  assert.deepEqual(phone.log.slice(order).map((c) => c.cmd), ["get_accounts", "registration_state", "provisioning_status"]);
  await phone.waitShown("#prov-activate");
  assert.deepEqual((await rows(phone)).map((r) => r.title), ["Ufficio"]);
  assert.deepEqual(await phone.js(async () => (await import("/js/state.js")).state.extStates), {});
  await phone.shot("settings-activation-form");
});
