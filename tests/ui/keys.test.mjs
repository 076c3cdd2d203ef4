// Speed keys: what a key does in each state of the phone, pickup, homes, pages, the key sheet,
// the panel's options and size, extension states and the call screen's small grids.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, fail, waitUntil, ACCOUNT_A, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

const WIDE = { width: 740, height: 640 };
const CLIENT = { direction: "incoming", peeruri: "sip:0311111111@voip.test", peerdisplayname: "Cliente" };
const LUCA = { id: "c1", name: "Luca Bianchi", company: "", phones: [{ label: "Interno", number: "202" }], email: "", notes: "", source: "pbx" };

function panel(count, programmed, extra = {}) {
  const keys = new Array(count).fill(null);
  for (const [pos, key] of Object.entries(programmed)) keys[pos] = key;
  return { count, keys, during_call: "blind", pickup_prefix: "**", side: false, ...extra };
}

// Key 1 a colleague whose phone may ring, key 2 named from the address book, key 3 vacant.
const BASIC = panel(16, { 0: { label: "Anna", number: "201" }, 1: { label: "", number: "202" } });

const key = (phone, pos) => phone.page.locator("#keys-grid .skey").nth(pos);
const sinceMark = (phone, mark, ignore = ["registration_state"]) =>
  phone.log.slice(mark).filter((c) => !ignore.includes(c.cmd)).map((c) => [c.cmd, c.args]);

// The phone's states a key can meet, each reached through the call events and the call screen.
const SETUPS = {
  idle: async () => {},
  incoming: async (phone) => {
    await phone.sip("CALL_INCOMING", "I", CLIENT);
  },
  active: async (phone) => {
    await phone.sip("CALL_INCOMING", "A", CLIENT);
    await phone.sip("CALL_ESTABLISHED", "A", CLIENT);
  },
  held: async (phone) => {
    await SETUPS.active(phone);
    await phone.page.click("#hold-btn");
    await phone.page.waitForFunction(() => document.getElementById("hold-btn").classList.contains("on"));
  },
  outgoing: async (phone) => {
    await phone.sip("CALL_OUTGOING", "O", { peeruri: "sip:0322222222@voip.test" });
  },
  "outgoing ringing": async (phone) => {
    await SETUPS.outgoing(phone);
    await phone.sip("CALL_RINGING", "O", { peeruri: "sip:0322222222@voip.test" });
  },
  consultation: async (phone) => {
    await SETUPS.active(phone);
    await phone.page.click("#xfer-btn");
    await phone.page.fill("#xfer-number", "203");
    await phone.page.click("#xfer-consult");
    await phone.waitForCall("dial");
    await phone.sip("CALL_OUTGOING", "B", { peeruri: "sip:203@pbx.test" });
    await phone.sip("CALL_ESTABLISHED", "B", { peeruri: "sip:203@pbx.test" });
    await phone.waitShown("#consult-actions");
  },
  "closing call": async (phone) => {
    await SETUPS.incoming(phone);
    await phone.sip("CALL_CLOSED", "I", { ...CLIENT, param: "487" });
  },
};

const BUSY = "Prima concludi la chiamata in corso o il trasferimento";

// [phone state, panel options, ext states, key position, commands sent, toast (null: none), panel's data-ctx]
const ACTIONS = [
  ["idle", {}, {}, 1, [["dial", { target: "202" }]], null, "idle"],
  ["idle", {}, { 201: "ringing" }, 0, [["dial", { target: "**201" }]], "Rispondi al posto di Anna…", "idle"],
  ["idle", { pickup_prefix: "" }, { 201: "ringing" }, 0, [["dial", { target: "201" }]], null, "idle"],
  ["idle", { pickup_prefix: "*8#" }, { 201: "busy" }, 0, [["dial", { target: "201" }]], null, "idle"],
  ["incoming", {}, {}, 1, [["deflect", { callId: "I", target: "202" }]], "Chiamata inoltrata a Luca Bianchi", "forward"],
  ["incoming", {}, { 201: "ringing" }, 0, [["deflect", { callId: "I", target: "201" }]], "Chiamata inoltrata a Anna", "forward"],
  ["active", {}, {}, 1, [["transfer", { callId: "A", target: "202" }]], "Chiamata passata a Luca Bianchi", "transfer"],
  ["active", {}, { 201: "ringing" }, 0, [["transfer", { callId: "A", target: "201" }]], "Chiamata passata a Anna", "transfer"],
  ["held", {}, {}, 1, [["transfer", { callId: "A", target: "202" }]], "Chiamata passata a Luca Bianchi", "transfer"],
  ["active", { during_call: "consult" }, {}, 1,
    [["set_hold", { callId: "A", hold: true }], ["dial", { target: "202" }]], null, "transfer"],
  ["held", { during_call: "consult" }, {}, 1, [["dial", { target: "202" }]], null, "transfer"],
  ["outgoing", {}, {}, 1, [], BUSY, "busy"],
  ["outgoing ringing", {}, { 201: "ringing" }, 0, [], BUSY, "busy"],
  ["consultation", {}, {}, 1, [], BUSY, "busy"],
  ["closing call", {}, {}, 1, [["dial", { target: "202" }]], null, "idle"],
];

test("a key's action by the state of the phone", async (t) => {
  for (const [setup, options, ext, pos, sent, message, ctx] of ACTIONS) {
    await t.test(`${setup}, key ${pos + 1}, ${JSON.stringify({ ...options, ...ext })}`, async (t) => {
      const phone = await env.open(t, {
        viewport: WIDE,
        answers: { get_keys: { ...BASIC, ...options }, list_contacts: [LUCA], get_ext_states: ext },
      });
      await SETUPS[setup](phone);
      assert.equal(await phone.js(() => document.getElementById("keys-panel").dataset.ctx), ctx);
      const mark = phone.log.length;
      await key(phone, pos).click();
      await waitUntil(() => sinceMark(phone, mark).length >= sent.length, `${sent.length} commands`);
      if (message) await phone.waitText("#toast", message);
      await phone.page.waitForTimeout(100);
      assert.deepEqual(sinceMark(phone, mark), sent);
      if (!message) assert.equal(await phone.visible("#toast"), false, "no message");
      assert.equal(await phone.visible("#key-dialog"), false, "a programmed key opens no sheet");
    });
  }
});

test("a vacant key opens the key sheet in every state and sends nothing", async (t) => {
  for (const setup of ["idle", "incoming", "active", "outgoing"]) {
    await t.test(setup, async (t) => {
      const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: BASIC } });
      await SETUPS[setup](phone);
      const mark = phone.log.length;
      await key(phone, 2).click();
      await phone.waitShown("#key-dialog");
      assert.equal(await phone.text("#key-title"), "Tasto 3 (libero)");
      assert.deepEqual(sinceMark(phone, mark), []);
    });
  }
});

test("a consultation from a key calls the colleague with the caller on hold", async (t) => {
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: { ...BASIC, during_call: "consult" }, list_contacts: [LUCA] } });
  await SETUPS.active(phone);
  assert.equal(await phone.text("#keys-hint"), "Tocca per passare Cliente");
  assert.equal(await key(phone, 1).getAttribute("title"), "Parla prima con Luca Bianchi (202), poi trasferisci");
  await key(phone, 1).click();
  await phone.waitForCall("dial");
  await phone.sip("CALL_OUTGOING", "B", { peeruri: "sip:202@pbx.test" });
  await phone.waitText("#consult-banner", "Consultazione: Cliente è in attesa con musica");
  assert.equal(await phone.js(() => document.getElementById("keys-panel").dataset.ctx), "busy");
});

test("refused transfers and forwards show the core's text", async (t) => {
  const phone = await env.open(t, {
    viewport: WIDE,
    answers: { get_keys: BASIC, transfer: fail("Il motore telefonico non è attivo"), deflect: fail("Chiamata non trovata") },
  });
  await SETUPS.incoming(phone);
  await key(phone, 1).click();
  await phone.waitText("#toast", "Chiamata non trovata");
  await phone.sip("CALL_ESTABLISHED", "I", CLIENT);
  await key(phone, 1).click();
  await phone.waitText("#toast", "Il motore telefonico non è attivo");
});

test("a ringing colleague's key reads Rispondi, and its titles follow the state of the phone", async (t) => {
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: BASIC, list_contacts: [LUCA], get_ext_states: { 201: "ringing", 202: "free" } } });
  const look = () => phone.js(() => [...document.querySelectorAll("#keys-grid .skey")].slice(0, 3).map((b) => [
    b.className, b.querySelector(".skey-num")?.textContent ?? b.textContent, b.title, b.getAttribute("aria-label"),
  ]));
  assert.deepEqual(await look(), [
    ["skey st-ringing", "Rispondi", "Squilla il telefono di Anna (201): tocca per rispondere tu", "Squilla il telefono di Anna (201): tocca per rispondere tu"],
    ["skey st-free", "202", "Chiama Luca Bianchi (202) · Libero", "Chiama Luca Bianchi (202) · Libero"],
    ["skey vacant", "+", "Tasto 3 libero: tocca per memorizzare un numero", "Tasto 3 libero: tocca per memorizzare un numero"],
  ]);
  await phone.shot("keys-ringing-colleague");
  await SETUPS.incoming(phone);
  const forward = await look();
  assert.deepEqual(forward.map((k) => k[1]), ["201", "202", "+"], "Rispondi only while the phone is idle");
  assert.deepEqual(forward.map((k) => k[2]).slice(0, 2), ["Inoltra la chiamata a Anna (201) · Squilla", "Inoltra la chiamata a Luca Bianchi (202) · Libero"]);
  assert.equal(await phone.text("#keys-hint"), "Tocca per inoltrare Cliente");
  await phone.page.click("#keys-edit");
  assert.deepEqual((await look()).map((k) => k[2]).slice(0, 2), ["Modifica il tasto Anna (201)", "Modifica il tasto Luca Bianchi (202)"]);
  assert.equal(await phone.text("#keys-hint"), "Tocca un tasto per modificarlo");
  assert.equal(await phone.text("#keys-edit"), "Fine");
});

test("extension states colour the keys and the address book only on a PBX", async (t) => {
  const keys = panel(16, {
    0: { label: "Libero", number: "201" }, 1: { label: "Squilla", number: "202" }, 2: { label: "Occupato", number: "203" },
    3: { label: "Spento", number: "204" }, 4: { label: "Boh", number: " 205 " }, 5: { label: "Altro", number: "206" },
    6: { label: "Lungo", number: "0311234567" }, 7: { label: "Sip", number: "mario@pbx.test" },
  });
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: keys, list_contacts: [LUCA] } });
  const events = [["201", "free"], ["202", "ringing"], ["203", "busy"], ["204", "offline"], ["205", "unknown"],
    ["206", "dnd"], ["0311234567", "busy"], ["mario@pbx.test", "ringing"]];
  for (const [number, state] of events) await phone.emit("ext-state", { number, state });
  await phone.page.waitForFunction(() => document.querySelectorAll("#keys-grid .ext-dot").length === 8);
  const seen = await phone.js(() => [...document.querySelectorAll("#keys-grid .skey")].slice(0, 8).map((b) => {
    const dot = b.querySelector(".ext-dot");
    return [b.className, dot.className, dot.title, getComputedStyle(dot).backgroundColor, getComputedStyle(dot).boxShadow !== "none", b.title];
  }));
  assert.deepEqual(seen, [
    ["skey st-free", "ext-dot free", "Libero", "rgb(22, 163, 74)", false, "Chiama Libero (201) · Libero"],
    ["skey st-ringing", "ext-dot ringing", "Squilla", "rgb(217, 119, 6)", false, "Squilla il telefono di Squilla (202): tocca per rispondere tu"],
    ["skey st-busy", "ext-dot busy", "Al telefono", "rgb(220, 38, 38)", false, "Chiama Occupato (203) · Al telefono"],
    ["skey st-offline", "ext-dot offline", "Non connesso", "rgba(0, 0, 0, 0)", true, "Chiama Spento (204) · Non connesso"],
    ["skey st-unknown", "ext-dot unknown", "Stato sconosciuto", "rgb(226, 232, 231)", false, "Chiama Boh ( 205 ) · Stato sconosciuto"],
    ["skey st-dnd", "ext-dot dnd", "dnd", "rgb(93, 107, 106)", false, "Chiama Altro (206) · dnd"],
    ["skey st-busy", "ext-dot busy", "Al telefono", "rgb(220, 38, 38)", false, "Chiama Lungo (0311234567) · Al telefono"],
    ["skey st-ringing", "ext-dot ringing", "Squilla", "rgb(217, 119, 6)", false, "Squilla il telefono di Sip (mario@pbx.test): tocca per rispondere tu"],
  ]);
  const ringing = await phone.js(() => {
    const b = document.querySelectorAll("#keys-grid .skey")[1];
    return [getComputedStyle(b).borderTopColor, getComputedStyle(b.querySelector(".skey-num")).color, getComputedStyle(b.querySelector(".skey-num")).fontWeight];
  });
  assert.deepEqual(ringing, ["rgb(217, 119, 6)", "rgb(217, 119, 6)", "700"]);
  await phone.shot("keys-ext-states");

  // A state word that is not the engine's known five, with a blank, still shows as its text.
  await phone.emit("ext-state", { number: "206", state: "on hold" });
  await phone.page.waitForFunction(() => document.querySelectorAll("#keys-grid .ext-dot")[5].title === "on hold");
  assert.equal(await phone.js(() => document.querySelectorAll("#keys-grid .skey")[5].className), "skey");

  // The address book shows the extension's state beside the number.
  await phone.emit("ext-state", { number: "202", state: "busy" });
  await phone.page.click("button[data-view=contacts]");
  assert.equal(await phone.page.locator("#contacts .num .ext-dot").getAttribute("class"), "ext-dot busy");
  assert.equal(await phone.page.locator("#contacts .num").getAttribute("title"), "Chiama 202 · Al telefono");
});

test("without an enabled PBX account no key shows a state and none picks up", async (t) => {
  const phone = await env.open(t, {
    viewport: WIDE,
    answers: {
      get_accounts: { accounts: [ACCOUNT_B, { ...ACCOUNT_A, enabled: false }], default: "b2", max: 8 },
      get_keys: BASIC,
      get_ext_states: { 201: "ringing" },
    },
  });
  assert.equal(await phone.page.locator("#keys-grid .ext-dot").count(), 0);
  assert.equal(await key(phone, 0).locator(".skey-num").textContent(), "201");
  await key(phone, 0).click();
  assert.deepEqual((await phone.waitForCall("dial")).args, { target: "201" });
  await phone.page.click("#keys-edit");
  assert.equal(await phone.visible("#pickup-row"), false, "the pickup code is a PBX's");
});

test("the panel moves between its homes at 720 pixels and by its button, keeping edit mode and page", async (t) => {
  let phone;
  phone = await env.open(t, {
    viewport: { width: 380, height: 640 },
    storage: { phoneMode: "keys" },
    answers: {
      get_keys: panel(32, { 20: { label: "Magazzino", number: "220" } }),
      set_keys_side: async ({ side }) => {
        await phone.page.setViewportSize({ width: side ? 740 : 380, height: 640 });
        return null;
      },
    },
  });
  const home = () => phone.js(() => document.getElementById("keys-panel").parentElement.id);
  assert.equal(await home(), "keys-area");
  assert.equal(await phone.visible("#pad-area"), false, "the keys replace the keypad");
  assert.equal(await phone.text("#keys-side-btn"), "Affianca al telefono");
  await phone.page.click("#keys-pages .kpage >> text=2");
  await phone.page.click("#keys-edit");

  await phone.page.setViewportSize({ width: 719, height: 640 });
  await phone.page.waitForTimeout(50);
  assert.equal(await home(), "keys-area");
  await phone.page.setViewportSize({ width: 720, height: 640 });
  await phone.page.waitForFunction(() => document.getElementById("keys-panel").parentElement.id === "keys-side");
  assert.equal(await phone.visible("#pad-area"), true, "beside the panel the keypad always shows");
  assert.equal(await phone.text("#keys-side-btn"), "Nascondi pulsantiera");
  assert.equal(await phone.js(() => document.getElementById("keys-panel").classList.contains("editing")), true);
  assert.equal(await phone.text("#keys-pages .kpage.active"), "2");

  // The button asks the core to narrow the window; the width that follows moves the panel.
  await phone.page.click("#keys-side-btn");
  assert.deepEqual((await phone.waitForCall("set_keys_side")).args, { side: false });
  await phone.page.waitForFunction(() => document.getElementById("keys-panel").parentElement.id === "keys-area");
  await phone.page.click("#keys-side-btn");
  assert.deepEqual((await phone.waitForCall("set_keys_side", 2)).args, { side: true });
  await phone.page.waitForFunction(() => document.getElementById("keys-panel").parentElement.id === "keys-side");
  // A later change of the panel carries the placement.
  await phone.page.selectOption("#keys-during", "consult");
  assert.equal((await phone.waitForCall("save_keys")).args.panel.side, true);

  phone.answers.set_keys_side = fail("Permesso negato (keys.json)");
  await phone.page.click("#keys-side-btn");
  await phone.waitText("#keys-error", "Permesso negato (keys.json)");
  assert.equal(await home(), "keys-side");
});

test("pages of 16 keys up to 128, with a ringing colleague's page marked", async (t) => {
  const sizes = [[8, 0, 2], [16, 0, 4], [32, 2, 4], [64, 4, 4], [128, 8, 4]];
  for (const [count, pages, rows] of sizes) {
    await t.test(`${count} keys`, async (t) => {
      const programmed = count === 128 ? { 70: { label: "Lontano", number: "271" }, 127: { label: "Ultimo", number: "299" } } : {};
      const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: panel(count, programmed), get_ext_states: { 271: "ringing" } } });
      const seen = await phone.js(() => ({
        keys: document.querySelectorAll("#keys-grid .skey").length,
        rows: document.getElementById("keys-grid").style.getPropertyValue("--rows"),
        pages: [...document.querySelectorAll("#keys-pages .kpage")].map((b) => [b.textContent, b.className, b.title]),
        pagesShown: !document.getElementById("keys-pages").classList.contains("hidden"),
      }));
      assert.equal(seen.keys, Math.min(count, 16));
      assert.equal(seen.rows, String(rows));
      assert.equal(seen.pages.length, pages);
      assert.equal(seen.pagesShown, pages > 1);
      if (count !== 128) return;
      assert.deepEqual(seen.pages.map((p) => p[0]), ["1", "2", "3", "4", "5", "6", "7", "8"]);
      assert.deepEqual(seen.pages[0], ["1", "kpage active", "Tasti da 1 a 16"]);
      assert.deepEqual(seen.pages[4], ["5", "kpage ringing", "Tasti da 65 a 80 · squilla un collega"]);
      assert.deepEqual(seen.pages[7], ["8", "kpage", "Tasti da 113 a 128"]);
      await phone.shot("keys-128-pages");
      await phone.page.click("#keys-pages .kpage >> text=8");
      assert.equal(await key(phone, 0).getAttribute("title"), "Tasto 113 libero: tocca per memorizzare un numero");
      assert.equal(await key(phone, 15).getAttribute("title"), "Chiama Ultimo (299)");
      assert.equal(await phone.js(() => document.querySelector("#keys-pages .kpage.active").getAttribute("aria-selected")), "true");
    });
  }
});

test("the key sheet: validation, names from the address book, swaps and moves, the core's refusal", async (t) => {
  const keys = panel(32, { 0: { label: "Anna", number: "201" }, 1: { label: "", number: "202" } });
  const phone = await env.open(t, {
    viewport: WIDE,
    answers: { get_keys: keys, list_contacts: [LUCA, { ...LUCA, id: "c2", name: "Ufficio Tecnico", phones: [{ label: "Ufficio", number: "031 555" }] }] },
  });
  await key(phone, 2).click();
  await phone.waitShown("#key-dialog");
  assert.equal(await phone.text("#key-title"), "Tasto 3 (libero)");
  assert.equal(await phone.visible("#key-clear"), false);
  assert.equal(await phone.js(() => document.activeElement.name), "number");
  const options = await phone.js(() => [...document.querySelectorAll("#key-form select[name=pos] option")].slice(0, 4).map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [["0", "1 · scambia con Anna"], ["1", "2 · scambia con Luca Bianchi"], ["2", "3 (questo)"], ["3", "4 · libero"]]);
  await phone.shot("key-sheet");

  const cases = [
    // [typed, error]
    ["   ", "Scrivi un numero, un interno o un nome della rubrica"],
    ["Sconosciuto", "«Sconosciuto» non è in rubrica: scrivi il numero"],
  ];
  for (const [typed, error] of cases) {
    await phone.page.fill("#key-form input[name=number]", typed);
    await phone.page.click("#key-form button[type=submit]");
    await phone.waitText("#key-error", error);
  }
  assert.equal(phone.calls("save_keys").length, 0);

  // A name stores the contact's first number; the label is trimmed.
  await phone.page.fill("#key-form input[name=number]", " tecnico ");
  await phone.page.fill("#key-form input[name=label]", "  Tecnici ");
  await phone.page.click("#key-form button[type=submit]");
  const saved = (await phone.waitForCall("save_keys")).args.panel;
  assert.deepEqual(saved.keys.slice(0, 3), [{ label: "Anna", number: "201" }, { label: "", number: "202" }, { label: "Tecnici", number: "031 555" }]);
  await phone.waitGone("#key-dialog");

  // A programmed key only opens in edit mode; saved onto an occupied place the two swap.
  await phone.page.click("#keys-edit");
  await key(phone, 0).click();
  assert.equal(await phone.text("#key-title"), "Tasto 1");
  assert.equal(await phone.page.inputValue("#key-form input[name=number]"), "201");
  await phone.page.fill("#key-form input[name=number]", "sip:anna@pbx.test");
  await phone.page.selectOption("#key-form select[name=pos]", "1");
  await phone.page.click("#key-form button[type=submit]");
  const swapped = (await phone.waitForCall("save_keys", 2)).args.panel.keys;
  assert.deepEqual(swapped.slice(0, 2), [{ label: "", number: "202" }, { label: "Anna", number: "sip:anna@pbx.test" }]);

  // Onto a vacant place on the next page: the key moves and that page shows.
  await key(phone, 1).click();
  await phone.page.selectOption("#key-form select[name=pos]", "20");
  await phone.page.click("#key-form button[type=submit]");
  const moved = (await phone.waitForCall("save_keys", 3)).args.panel.keys;
  assert.equal(moved[1], null);
  assert.deepEqual(moved[20], { label: "Anna", number: "sip:anna@pbx.test" });
  await phone.waitText("#keys-pages .kpage.active", "2");

  // The core's refusal stays in the sheet, and the page's copy is what it was.
  phone.answers.save_keys = fail("Tasto 21: numero non valido");
  await key(phone, 4).click();
  await phone.page.fill("#key-form input[name=number]", "2;1");
  await phone.page.click("#key-form button[type=submit]");
  await phone.waitText("#key-error", "Tasto 21: numero non valido");
  assert.equal(await phone.visible("#key-dialog"), true);
  assert.deepEqual(await phone.js(async () => (await import("/js/state.js")).state.panel.keys[20]), { label: "Anna", number: "sip:anna@pbx.test" });

  // Cancel, or a click beside the sheet, closes it.
  await phone.page.click("#key-cancel");
  await phone.waitGone("#key-dialog");
  await key(phone, 4).click();
  await phone.page.mouse.click(10, 10);
  await phone.waitGone("#key-dialog");

  // Clearing a key: refused it stays open with the text in the panel's line; done it closes.
  await key(phone, 4).click();
  await phone.page.click("#key-clear");
  await phone.waitText("#keys-error", "Tasto 21: numero non valido");
  assert.equal(await phone.visible("#key-dialog"), true);
  phone.answers.save_keys = ({ panel }) => panel;
  await phone.page.click("#key-clear");
  await phone.waitGone("#key-dialog");
  assert.equal((phone.calls("save_keys").at(-1)).args.panel.keys[20], null);
});

test("a smaller panel asks before dropping programmed keys, from the panel and from the settings", async (t) => {
  const programmed = { 0: { label: "Anna", number: "201" }, 10: { label: "Dieci", number: "210" } };
  for (const [pos, name] of [[16, "Uno"], [20, "Due"], [25, "Tre"], [31, "Quattro"]]) programmed[pos] = { label: name, number: String(300 + pos) };
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: panel(32, programmed) } });
  await phone.page.click("#keys-edit");
  const selects = () => phone.js(() => [document.getElementById("keys-count").value, document.getElementById("set-keys-count").value]);
  assert.deepEqual(await phone.js(() => [...document.querySelectorAll("#keys-count option")].map((o) => [o.value, o.textContent])),
    [["8", "8 tasti"], ["16", "16 tasti"], ["32", "32 tasti"], ["64", "64 tasti"], ["128", "128 tasti"]]);
  assert.deepEqual(await selects(), ["32", "32"]);

  let asked = null;
  phone.page.once("dialog", (d) => { asked = d.message(); d.dismiss(); });
  await phone.page.selectOption("#keys-count", "16");
  await phone.page.waitForFunction(() => document.getElementById("keys-count").value === "32");
  assert.equal(asked, "Con 16 tasti si perdono 4 tasti programmati (Uno, Due, Tre…). Continuare?");
  assert.equal(phone.calls("save_keys").length, 0);
  assert.deepEqual(await selects(), ["32", "32"]);

  phone.page.once("dialog", (d) => { asked = d.message(); d.accept(); });
  await phone.page.selectOption("#keys-count", "16");
  const sent = (await phone.waitForCall("save_keys")).args.panel;
  assert.equal(sent.count, 16);
  assert.equal(sent.keys.length, 16);
  await phone.waitText("#toast", "Pulsantiera da 16 tasti");
  assert.deepEqual(await selects(), ["16", "16"]);
  assert.equal(await phone.visible("#keys-pages"), false);

  // One key to lose: the singular; the settings' select shows the refusal in its own line.
  phone.answers.save_keys = fail("Permesso negato");
  await phone.page.click("button[data-view=settings]");
  phone.page.once("dialog", (d) => { asked = d.message(); d.accept(); });
  await phone.page.selectOption("#set-keys-count", "8");
  await phone.waitText("#set-keys-error", "Permesso negato");
  assert.equal(asked, "Con 8 tasti si perdono un tasto programmato (Dieci). Continuare?");
  assert.deepEqual(await selects(), ["16", "16"], "a refused size leaves both selects as the panel is");
  assert.equal(await phone.text("#keys-error"), "");

  // Growing loses nothing and asks nothing.
  phone.answers.save_keys = ({ panel }) => panel;
  await phone.page.click("button[data-view=phone]");
  await phone.page.selectOption("#keys-count", "64");
  assert.equal((await phone.waitForCall("save_keys", 3)).args.panel.keys.length, 64);
  await phone.waitText("#set-keys-error", "Permesso negato");
  assert.equal(await phone.page.locator("#keys-pages .kpage").count(), 4);
});

test("the panel's options: behaviour during a call, pickup code and filling free keys with extensions", async (t) => {
  // 202 is on a key already, "interno" is not the label, 203 comes twice: three new extensions.
  const contacts = [
    { ...LUCA, phones: [{ label: "Interno", number: " 202 " }, { label: "interno", number: "299" }] },
    { ...LUCA, id: "c2", name: "Marta", phones: [{ label: "Interno", number: "203" }, { label: "Interno", number: "204" }, { label: "Interno", number: "205" }] },
    { ...LUCA, id: "c3", name: "Doppio", phones: [{ label: "Interno", number: "203" }] },
  ];
  const keys = panel(8, { 0: { label: "", number: "201" }, 1: { label: "", number: "202" }, 3: { label: "", number: "x" } });
  for (let p = 4; p < 8; p++) keys.keys[p] = { label: "", number: String(100 + p) };
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: keys, list_contacts: contacts } });
  await phone.page.click("#keys-edit");
  assert.equal(await phone.visible("#keys-options"), true);
  assert.equal(await phone.visible("#pickup-row"), true);
  assert.equal(await phone.page.inputValue("#keys-pickup"), "**");

  await phone.page.selectOption("#keys-during", "consult");
  assert.equal((await phone.waitForCall("save_keys")).args.panel.during_call, "consult");
  await phone.page.fill("#keys-pickup", "  *8 ");
  await phone.page.press("#keys-pickup", "Tab");
  assert.equal((await phone.waitForCall("save_keys", 2)).args.panel.pickup_prefix, "*8");

  phone.answers.save_keys = fail("Il codice per rispondere al posto di un collega può contenere solo cifre, * e #");
  await phone.page.fill("#keys-pickup", "ab");
  await phone.page.press("#keys-pickup", "Tab");
  await phone.waitText("#keys-error", "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #");
  assert.equal(await phone.page.inputValue("#keys-pickup"), "ab", "the refused text stays in the field");
  assert.equal(await phone.js(async () => (await import("/js/state.js")).state.panel.pickup_prefix), "*8");

  // One vacant key, three new extensions: the first fills it, the others are dropped.
  phone.answers.save_keys = ({ panel }) => panel;
  await phone.page.click("#keys-fill");
  const filled = (await phone.waitForCall("save_keys", 4)).args.panel;
  assert.deepEqual(filled.keys[2], { label: "", number: "203" });
  assert.equal(filled.keys.filter((k) => k === null).length, 0);
  assert.equal(filled.pickup_prefix, "*8", "the refused code was never the panel's");
  await phone.waitText("#toast", "Tasti liberi riempiti con gli interni della rubrica");
});

test("filling free keys finds nothing when every extension is on a key already", async (t) => {
  const contacts = [{ ...LUCA, phones: [{ label: "Interno", number: "202" }, { label: "Interno ", number: "299" }] }];
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: BASIC, list_contacts: contacts } });
  await phone.page.click("#keys-edit");
  await phone.page.click("#keys-fill");
  await phone.waitText("#toast", "Nessun interno in rubrica da aggiungere");
  assert.equal(phone.calls("save_keys").length, 0);
});

test("the call screen's small grids hold every programmed key and only fill the field", async (t) => {
  // Thirty programmed keys among vacant ones: eight rows of four, the last one of two.
  const many = {};
  for (let p = 0; p < 30; p++) many[p + (p >= 10 ? 1 : 0)] = { label: "Collega " + (p + 1), number: String(201 + p) };
  const phone = await env.open(t, { viewport: { width: 380, height: 900 }, answers: { get_keys: panel(32, many) } });
  await SETUPS.incoming(phone);
  const grid = (id) => phone.js((id) => {
    const g = document.getElementById(id);
    return { shown: g.getClientRects().length > 0, keys: g.querySelectorAll(".skey").length, over: g.querySelectorAll(".skey.over").length,
      vacant: g.querySelectorAll(".vacant").length, label: g.getAttribute("aria-label") };
  }, id);
  const deflect = await grid("deflect-keys");
  assert.deepEqual(deflect, { shown: true, keys: 30, over: 0, vacant: 0, label: "Inoltra a un tasto della pulsantiera" });
  const scroll = () => phone.js(() => { const c = document.getElementById("call"); return c.scrollHeight - c.clientHeight; });
  assert.ok(await scroll() <= 1, "the call screen does not scroll");
  const mark = phone.log.length;
  await phone.page.locator("#deflect-keys .skey:not(.over)").nth(1).click();
  assert.equal(await phone.page.inputValue("#deflect-number"), "202");
  assert.deepEqual(sinceMark(phone, mark), [], "a small key only fills the field");
  await phone.shot("deflect-keys");

  // A low window hides whole rows from the bottom, the partial last row first; a taller one shows them again.
  await phone.page.setViewportSize({ width: 380, height: 640 });
  await phone.page.waitForFunction(() => document.querySelectorAll("#deflect-keys .skey.over").length > 0);
  const low = await grid("deflect-keys");
  assert.equal(low.over % 4, 2, `whole rows hidden from the bottom, the short last row first (${low.over} keys)`);
  assert.ok(await scroll() <= 1);
  await phone.shot("deflect-keys-fitted");
  await phone.page.setViewportSize({ width: 380, height: 900 });
  await phone.page.waitForFunction(() => document.querySelectorAll("#deflect-keys .skey.over").length === 0);

  await phone.sip("CALL_ESTABLISHED", "I", CLIENT);
  await phone.page.click("#xfer-btn");
  const xfer = await grid("xfer-keys");
  assert.equal(xfer.keys, 30);
  assert.equal(xfer.label, "Scegli un tasto della pulsantiera");
  await phone.page.locator("#xfer-keys .skey").first().click();
  assert.equal(await phone.page.inputValue("#xfer-number"), "201");
  assert.equal(await phone.js(() => document.activeElement.id), "xfer-number");
  await phone.shot("xfer-keys");
});

test("a panel without programmed keys gives the call screen no small grid", async (t) => {
  const phone = await env.open(t, { answers: { get_keys: panel(16, {}) } });
  await SETUPS.incoming(phone);
  assert.equal(await phone.js(() => document.getElementById("deflect-keys").classList.contains("hidden")), true);
});

test("a failed or empty panel answer keeps 16 vacant keys", async (t) => {
  for (const answer of [fail("Command get_keys not found"), null]) {
    await t.test(String(answer && answer.text), async (t) => {
      const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: answer } });
      assert.equal(await phone.page.locator("#keys-grid .skey.vacant").count(), 16);
      assert.equal(await phone.page.inputValue("#keys-pickup"), "**");
      assert.equal(await phone.js(() => document.getElementById("keys-during").value), "blind");
    });
  }
});

test("a computer withdrawn by the portal forgets every extension state", async (t) => {
  const phone = await env.open(t, { viewport: WIDE, answers: { get_keys: BASIC, get_ext_states: { 201: "busy" } } });
  assert.equal(await key(phone, 0).getAttribute("class"), "skey st-busy");
  await phone.emit("provisioning-changed", { revoked: true });
  await phone.waitText("#toast", "Questo PC è stato disattivato dall'amministratore");
  assert.equal(await key(phone, 0).getAttribute("class"), "skey");
  assert.equal(await phone.page.locator("#keys-grid .ext-dot").count(), 0);
});
