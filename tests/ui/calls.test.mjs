// Call screen: outgoing and incoming calls, holds before a new call, consulted transfer, engine stop.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, deferred, fail, ACCOUNT_A, ACCOUNT_B } from "./support/harness.mjs";

const env = useBrowser();

const CLIENT = { direction: "incoming", peeruri: "sip:0311111111@voip.test", peerdisplayname: "Cliente" };

// Call A, answered and in focus, as after the user answered it.
async function activeCall(phone, id = "A", fields = CLIENT) {
  await phone.sip("CALL_INCOMING", id, fields);
  await phone.sip("CALL_ESTABLISHED", id, fields);
}

const sinceLast = (phone, mark) => phone.log.slice(mark).map((c) => [c.cmd, c.args]);

const tiles = (phone) => phone.js(() => ["mute-btn", "hold-btn", "keypad-btn", "xfer-btn"].map((id) => !document.getElementById(id).disabled));

test("an outgoing call runs from dial to close, its first event before or after the dial reply", async (t) => {
  for (const order of ["event first", "reply first"]) {
    await t.test(order, async (t) => {
      const reply = deferred();
      const phone = await env.open(t, { answers: { dial: () => reply.promise } });
      await phone.page.fill("#number", "0311234567");
      await phone.page.click("#call-btn");
      assert.deepEqual((await phone.waitForCall("dial")).args, { target: "0311234567" });
      const peer = { peeruri: "sip:0311234567@voip.test" };
      if (order === "event first") {
        await phone.sip("CALL_OUTGOING", "c1", peer);
        assert.equal(await phone.visible("#call"), true);
        assert.equal(await phone.page.inputValue("#number"), "0311234567", "the field waits for the reply");
        reply.resolve("sip:0311234567@voip.test");
        await phone.page.waitForFunction(() => document.getElementById("number").value === "");
      } else {
        reply.resolve("sip:0311234567@voip.test");
        await phone.page.waitForFunction(() => document.getElementById("number").value === "");
        assert.equal(await phone.visible("#call"), false, "the screen opens with the call's event");
        await phone.sip("CALL_OUTGOING", "c1", peer);
      }
      assert.equal(await phone.js(() => localStorage.getItem("lastNumber")), "0311234567");
      assert.equal(await phone.text("#call-name"), "0311234567");
      assert.equal(await phone.text("#call-avatar"), "0");
      assert.equal(await phone.text("#call-state"), "Chiamata in corso…");
      assert.equal(await phone.visible("#active-actions"), true);
      assert.deepEqual(await tiles(phone), [false, false, false, false]);
      assert.equal(await phone.visible("#consult-banner"), false, "an ordinary call is no consultation");

      await phone.sip("CALL_RINGING", "c1", peer);
      assert.equal(await phone.text("#call-state"), "Squilla…");
      await phone.sip("CALL_ESTABLISHED", "c1", peer);
      assert.match(await phone.text("#call-state"), /^0:0\d$/);
      assert.deepEqual(await tiles(phone), [true, true, true, true]);
      // The duration advances with the once-a-second redraw.
      await phone.page.waitForFunction(() => /^0:0[1-9]$/.test(document.getElementById("call-state").textContent), null, { timeout: 3000 });
      await phone.shot("outgoing-active-" + order.replace(" ", "-"));

      await phone.page.click("#hangup-btn");
      assert.deepEqual((await phone.waitForCall("hangup")).args, { callId: "c1" });
      await phone.sip("CALL_CLOSED", "c1", { ...peer, param: "486 Busy Here" });
      assert.equal(await phone.text("#call-state"), "Chiamata terminata", "an answered call always ends so");
      assert.equal(await phone.visible("#active-actions"), false);
      await phone.waitGone("#call");
      assert.equal(await phone.visible("#calls-bar"), false);
    });
  }
});

test("an incoming call during a call is answered after holding the other one", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_OUTGOING", "A", { peeruri: "sip:0322222222@voip.test" });
  await phone.sip("CALL_ESTABLISHED", "A", { peeruri: "sip:0322222222@voip.test" });
  await phone.sip("CALL_INCOMING", "B", { direction: "incoming", peeruri: "sip:0399999@voip.test", contact: "Luca Bianchi", company: "Acme" });
  assert.equal(await phone.text("#call-name"), "Luca Bianchi");
  assert.equal(await phone.text("#call-uri"), "Acme · 0399999");
  assert.equal(await phone.text("#call-state"), "Chiamata in arrivo");
  assert.equal(await phone.visible("#incoming-actions"), true);
  assert.equal(await phone.visible("#active-actions"), false);
  assert.equal(await phone.visible("#answer-note"), true);
  assert.deepEqual(await phone.page.locator("#other-calls button").allTextContents(), ["Passa a", "Chiudi"]);
  await phone.shot("incoming-during-call");

  const mark = phone.log.length;
  await phone.page.click("#answer-btn");
  await phone.waitForCall("answer");
  assert.deepEqual(sinceLast(phone, mark), [["set_hold", { callId: "A", hold: true }], ["answer", { callId: "B" }]]);
  await phone.sip("CALL_ESTABLISHED", "B", { direction: "incoming", peeruri: "sip:0399999@voip.test", contact: "Luca Bianchi" });
  assert.equal(await phone.text("#call-name"), "Luca Bianchi");
  assert.deepEqual(await phone.page.locator("#other-calls button").allTextContents(), ["Riprendi", "Chiudi"]);
  assert.match(await phone.text("#other-calls li"), /In attesa · 0:0\d/);

  await phone.page.click("#call-minimize");
  const chips = await phone.js(() => [...document.querySelectorAll("#calls-bar .chip")].map((c) => [c.textContent.split(" · ")[0], c.className]));
  assert.deepEqual(chips, [["0322222222", "chip held"], ["Luca Bianchi", "chip"]]);
  await phone.shot("calls-bar");
  await phone.page.click("#calls-bar .chip >> nth=1");
  assert.equal(await phone.visible("#call"), true);

  const mark2 = phone.log.length;
  await phone.page.click("#other-calls button:text('Riprendi')");
  await phone.waitForCall("set_hold", 3);
  assert.deepEqual(sinceLast(phone, mark2), [["set_hold", { callId: "B", hold: true }], ["set_hold", { callId: "A", hold: false }]]);
  await phone.waitText("#call-name", "0322222222");
  assert.match(await phone.text("#call-state"), /^0:\d\d$/);
});

test("an incoming call can be rejected or deflected, and a closed one shows why", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_INCOMING", "R", CLIENT);
  assert.equal(await phone.visible("#answer-note"), false, "no other call to hold");
  await phone.page.click("#reject-btn");
  assert.deepEqual((await phone.waitForCall("reject")).args, { callId: "R" });
  await phone.sip("CALL_CLOSED", "R", { ...CLIENT, param: "603 Decline" });
  assert.equal(await phone.text("#call-state"), "Chiamata rifiutata");
  assert.equal(await phone.visible("#incoming-actions"), false);
  await phone.waitGone("#call");

  await phone.sip("CALL_INCOMING", "D", CLIENT);
  await phone.page.fill("#deflect-number", "  205 ");
  await phone.page.click("#deflect-form button[type=submit]");
  assert.deepEqual((await phone.waitForCall("deflect")).args, { callId: "D", target: "205" });
  await phone.waitText("#toast", "Chiamata inoltrata a 205");
  assert.equal(await phone.page.inputValue("#deflect-number"), "");
});

test("a new call first holds every active call; failed holds and dials show the core's text", async (t) => {
  const phone = await env.open(t, {
    answers: {
      set_hold: ({ callId }) => (callId === "A" ? fail("Il motore non ha messo in attesa") : null),
      dial: fail("Nessun account configurato"),
    },
  });
  await activeCall(phone, "A");
  await activeCall(phone, "B", { ...CLIENT, peeruri: "sip:0322222222@voip.test", peerdisplayname: "Secondo" });
  await phone.page.click("#call-minimize");
  await phone.page.fill("#number", "0344444444");
  const mark = phone.log.length;
  await phone.page.press("#number", "Enter");
  await phone.waitForCall("dial");
  assert.deepEqual(sinceLast(phone, mark), [
    ["set_hold", { callId: "A", hold: true }],
    ["set_hold", { callId: "B", hold: true }],
    ["dial", { target: "0344444444" }],
  ]);
  await phone.waitText("#toast", "Nessun account configurato");
  assert.equal(await phone.page.inputValue("#number"), "0344444444", "a refused dial keeps the text");
  assert.equal(await phone.js(() => localStorage.getItem("lastNumber")), null);
  const chips = await phone.js(() => [...document.querySelectorAll("#calls-bar .chip")].map((c) => c.className));
  assert.deepEqual(chips, ["chip", "chip held"], "the call that was held stays held");

  // The refused dial left no consultation mark for the next call that appears.
  await phone.sip("CALL_OUTGOING", "C", { peeruri: "sip:0355555555@voip.test" });
  assert.equal(await phone.visible("#consult-banner"), false);
});

test("a refused consultation call leaves no mark on the next call", async (t) => {
  const phone = await env.open(t, { answers: { dial: fail("Indirizzo SIP non valido") } });
  await activeCall(phone, "A");
  await phone.page.click("#xfer-btn");
  await phone.page.fill("#xfer-number", "202");
  await phone.page.click("#xfer-consult");
  await phone.waitForCall("dial");
  await phone.waitText("#toast", "Indirizzo SIP non valido");
  // A call that comes from elsewhere (a link, the far end's redirect) is no consultation.
  await phone.sip("CALL_OUTGOING", "C", { peeruri: "sip:0355555555@voip.test" });
  assert.equal(await phone.text("#call-name"), "0355555555");
  assert.equal(await phone.visible("#consult-banner"), false);
  await phone.sip("CALL_ESTABLISHED", "C", { peeruri: "sip:0355555555@voip.test" });
  assert.equal(await phone.visible("#consult-actions"), false);
  assert.equal(await phone.visible("#xfer-btn"), true);
});

test("an answer clears the hold mark of a call", async (t) => {
  const phone = await env.open(t);
  await activeCall(phone, "A");
  await phone.page.click("#hold-btn");
  await phone.waitForCall("set_hold");
  await phone.waitText("#hold-btn", "Riprendi");
  // The engine reports the call established again: the page no longer counts it as held.
  await phone.sip("CALL_ESTABLISHED", "A", CLIENT);
  assert.equal(await phone.text("#hold-btn"), "Attesa");
  assert.match(await phone.text("#call-state"), /^0:\d\d$/);
  assert.equal(await phone.js(() => document.getElementById("hold-btn").classList.contains("on")), false);
});

test("another ringing call is refused with «Rifiuta», not hung up", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_INCOMING", "I1", CLIENT);
  await phone.sip("CALL_INCOMING", "I2", { ...CLIENT, peeruri: "sip:0322222222@voip.test", peerdisplayname: "Secondo" });
  assert.equal(await phone.text("#call-name"), "Secondo");
  assert.deepEqual(await phone.page.locator("#other-calls button").allTextContents(), ["Rispondi", "Rifiuta"]);
  const mark = phone.log.length;
  await phone.page.click("#other-calls button:text('Rifiuta')");
  await phone.waitForCall("reject");
  assert.deepEqual(sinceLast(phone, mark), [["reject", { callId: "I1" }]]);
});

test("when the focused call ends, a ringing call takes the focus before an active one", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_OUTGOING", "A", { peeruri: "sip:0322222222@voip.test" });
  await phone.sip("CALL_ESTABLISHED", "A", { peeruri: "sip:0322222222@voip.test" });
  await phone.sip("CALL_INCOMING", "B", CLIENT);
  await phone.sip("CALL_OUTGOING", "C", { peeruri: "sip:0344444444@voip.test" });
  assert.equal(await phone.text("#call-name"), "0344444444");
  await phone.sip("CALL_CLOSED", "C", { param: "486 Busy Here" });
  await phone.waitText("#call-name", "Cliente");
  assert.equal(await phone.visible("#incoming-actions"), true);
  assert.deepEqual(await phone.page.locator("#other-calls button").allTextContents(), ["Passa a", "Chiudi"]);
});

// A answered and in focus, then "Parla prima" to 202 with the order of reply and event given.
async function consult(phone, order, reply) {
  await activeCall(phone, "A");
  await phone.page.click("#xfer-btn");
  assert.equal(await phone.js(() => document.activeElement.id), "xfer-number");
  await phone.page.fill("#xfer-number", "202");
  const mark = phone.log.length;
  await phone.page.click("#xfer-consult");
  await phone.waitForCall("dial");
  assert.deepEqual(sinceLast(phone, mark), [["set_hold", { callId: "A", hold: true }], ["dial", { target: "202" }]]);
  assert.equal(await phone.visible("#xfer-panel"), false);
  const b = { peeruri: "sip:202@pbx.test", peerdisplayname: "Collega" };
  if (order === "event first") {
    await phone.sip("CALL_OUTGOING", "B", b);
    reply.resolve("sip:202@pbx.test");
  } else {
    reply.resolve("sip:202@pbx.test");
    await phone.page.waitForFunction(() => localStorage.getItem("lastNumber") === "202");
    await phone.sip("CALL_OUTGOING", "B", b);
  }
  assert.equal(await phone.text("#call-name"), "Collega");
  assert.equal(await phone.text("#consult-banner"), "Consultazione: Cliente è in attesa con musica");
  assert.equal(await phone.visible("#xfer-btn"), false);
  assert.deepEqual(await tiles(phone), [false, false, false, false]);
  assert.equal(await phone.visible("#consult-actions"), false);
  assert.deepEqual(await phone.page.locator("#other-calls button").allTextContents(), ["Riprendi", "Chiudi"]);
  return b;
}

test("a consulted transfer calls the colleague with the caller on hold, then joins them", async (t) => {
  const cases = [
    ["event first", "", "Trasferimento eseguito"],
    ["reply first", "blind", "Trasferimento eseguito (diretto: il provider non supporta la consultazione)"],
  ];
  for (const [order, result, message] of cases) {
    await t.test(`${order}, engine answers "${result}"`, async (t) => {
      const reply = deferred();
      const phone = await env.open(t, { answers: { dial: () => reply.promise, attended_transfer: result } });
      const b = await consult(phone, order, reply);
      await phone.sip("CALL_ESTABLISHED", "B", b);
      assert.equal(await phone.text("#call-name"), "Collega");
      assert.equal(await phone.visible("#consult-actions"), true);
      await phone.shot("consultation-" + order.replace(" ", "-"));
      await phone.page.click("#consult-complete");
      assert.deepEqual((await phone.waitForCall("attended_transfer")).args, { heldId: "A", consultId: "B" });
      await phone.waitText("#toast", message);
      await phone.sip("CALL_CLOSED", "A", { ...CLIENT, param: "200 OK" });
      await phone.sip("CALL_CLOSED", "B", { ...b, param: "200 OK" });
      await phone.waitGone("#call");
    });
  }
});

test("a consulted transfer the far end then fails shows that alone, with the far end's reason", async (t) => {
  for (const order of ["failure before the reply", "failure after the reply"]) {
    await t.test(order, async (t) => {
      const reply = deferred();
      const transferred = deferred();
      const phone = await env.open(t, {
        answers: { dial: () => reply.promise, attended_transfer: () => transferred.promise },
      });
      const b = await consult(phone, "event first", reply);
      await phone.sip("CALL_ESTABLISHED", "B", b);
      await phone.page.click("#consult-complete");
      await phone.waitForCall("attended_transfer");
      if (order === "failure before the reply") {
        await phone.sip("TRANSFER_FAILED", "A", { ...CLIENT, param: "500 Call Error" });
        transferred.resolve("");
        // The reply reaches the page before these round trips end.
        for (let i = 0; i < 3; ++i) await phone.js(() => new Promise((ok) => setTimeout(ok, 20)));
      } else {
        transferred.resolve("");
        await phone.waitText("#toast", "Trasferimento eseguito");
        await phone.sip("TRANSFER_FAILED", "A", { ...CLIENT, param: "500 Call Error" });
      }
      assert.equal(await phone.text("#call-error"), "Trasferimento non riuscito: 500 Call Error");
      assert.equal(await phone.visible("#toast"), false);
      // Both calls stay as they were: the colleague in focus, the caller waiting.
      assert.equal(await phone.text("#call-name"), "Collega");
      assert.equal(await phone.visible("#consult-actions"), true);
      await phone.shot("consultation-failed-" + order.split(" ")[1]);
    });
  }
});

test("leaving a consultation returns to the waiting caller, who stays on hold until resumed", async (t) => {
  await t.test("the user cancels", async (t) => {
    const reply = deferred();
    const phone = await env.open(t, { answers: { dial: () => reply.promise } });
    const b = await consult(phone, "event first", reply);
    await phone.sip("CALL_ESTABLISHED", "B", b);
    const mark = phone.log.length;
    await phone.page.click("#consult-cancel");
    await phone.waitForCall("set_hold", 3);
    // B's close has not arrived yet: it still counts as active and is held before A resumes.
    assert.deepEqual(sinceLast(phone, mark), [
      ["hangup", { callId: "B" }],
      ["set_hold", { callId: "B", hold: true }],
      ["set_hold", { callId: "A", hold: false }],
    ]);
    await phone.waitText("#call-name", "Cliente");
    assert.match(await phone.text("#call-state"), /^0:\d\d$/);
  });

  await t.test("the colleague does not answer", async (t) => {
    const reply = deferred();
    const phone = await env.open(t, { answers: { dial: () => reply.promise } });
    const b = await consult(phone, "reply first", reply);
    await phone.sip("CALL_CLOSED", "B", { ...b, param: "486 Busy Here" });
    assert.equal(await phone.text("#call-state"), "Occupato");
    await phone.waitText("#call-name", "Cliente");
    assert.match(await phone.text("#call-state"), /^In attesa · 0:\d\d$/);
    assert.equal(await phone.text("#hold-btn"), "Riprendi");
    assert.equal(await phone.visible("#consult-banner"), false);
    assert.equal(await phone.visible("#xfer-btn"), true);
  });

  await t.test("the waiting caller hangs up first", async (t) => {
    const reply = deferred();
    const phone = await env.open(t, { answers: { dial: () => reply.promise } });
    const b = await consult(phone, "event first", reply);
    await phone.sip("CALL_ESTABLISHED", "B", b);
    await phone.sip("CALL_CLOSED", "A", { ...CLIENT, param: "200 OK" });
    await phone.waitGone("#consult-banner");
    assert.equal(await phone.visible("#consult-actions"), false);
    assert.equal(await phone.visible("#xfer-btn"), true);
    assert.equal(await phone.page.locator("#other-calls li").count(), 0);
  });
});

test("the engine stopping drops every call and closes the call screen", async (t) => {
  const phone = await env.open(t);
  await activeCall(phone, "A");
  await phone.sip("CALL_OUTGOING", "B", { peeruri: "sip:202@pbx.test" });
  await phone.page.click("#call-minimize");
  assert.equal(await phone.page.locator("#calls-bar .chip").count(), 2);
  await phone.page.click("#calls-bar .chip >> nth=0");
  phone.answers.registration_state = { type: "ENGINE_STOPPED" };
  const before = phone.calls("registration_state").length;
  await phone.emit("sip-event", { event: true, class: "engine", type: "ENGINE_STOPPED" });
  assert.equal(await phone.visible("#call"), false);
  assert.equal(await phone.visible("#calls-bar"), false);
  assert.equal(await phone.js(async () => (await import("/js/state.js")).state.calls.size), 0);
  await phone.waitForCall("registration_state", before + 1);
  await phone.waitText("#reg-text", "Motore non attivo");
  // Calls that were closing leave no trace once their timers run.
  await phone.page.waitForTimeout(50);
  assert.equal(await phone.page.locator("#calls-bar .chip").count(), 0);
});

test("the core's failure texts reach the error line exactly as sent", async (t) => {
  const refusals = {
    set_hold: fail(" 488 Not Acceptable Here\n"),
    set_mute: fail("Il motore telefonico non è attivo"),
    send_dtmf: fail("Tono DTMF non valido"),
    transfer: fail("Carattere non valido nel numero: «x»"),
    hangup: fail("timeout del comando 'hangup'"),
  };
  const phone = await env.open(t, { answers: refusals });
  await activeCall(phone, "A");
  const steps = [
    [async () => phone.page.click("#hold-btn"), "set_hold"],
    [async () => phone.page.click("#mute-btn"), "set_mute"],
    [async () => { await phone.page.click("#keypad-btn"); await phone.page.click("#dtmf-pad button >> nth=4"); }, "send_dtmf"],
    [async () => { await phone.page.click("#xfer-btn"); await phone.page.fill("#xfer-number", "x"); await phone.page.click("#xfer-blind"); }, "transfer"],
    [async () => phone.page.click("#hangup-btn"), "hangup"],
  ];
  for (const [step, cmd] of steps) {
    await step();
    await phone.waitForCall(cmd);
    await phone.waitText("#call-error", refusals[cmd].text);
  }
  assert.deepEqual(phone.calls("send_dtmf")[0].args, { callId: "A", digits: "5" });
  assert.equal(await phone.text("#hold-btn"), "Attesa", "a refused hold changes nothing");
  assert.equal(await phone.js(() => document.getElementById("mute-btn").classList.contains("on")), false);
  assert.equal(await phone.visible("#xfer-panel"), true, "a refused transfer keeps the panel open");
  assert.equal(await phone.page.inputValue("#xfer-number"), "x");
  await phone.shot("call-error");

  // A later success empties the line; the engine's transfer failure writes it again.
  phone.answers.set_mute = null;
  await phone.page.click("#mute-btn");
  await phone.waitText("#call-error", "");
  assert.equal(await phone.js(() => document.getElementById("mute-btn").classList.contains("on")), true);
  await phone.sip("TRANSFER_FAILED", "A", { param: "403 Forbidden" });
  assert.equal(await phone.text("#call-error"), "Trasferimento non riuscito: 403 Forbidden");
  await phone.sip("TRANSFER_FAILED", "A", {});
  assert.equal(await phone.text("#call-error"), "Trasferimento non riuscito");
});

test("a failure shown for one call does not stay on the screen of the next", async (t) => {
  for (const next of ["CALL_OUTGOING", "CALL_INCOMING"]) {
    await t.test(next, async (t) => {
      const phone = await env.open(t, { answers: { send_dtmf: fail("invio DTMF non riuscito") } });
      await activeCall(phone, "A");
      await phone.page.click("#keypad-btn");
      await phone.page.click("#dtmf-pad button >> nth=0");
      await phone.waitText("#call-error", "invio DTMF non riuscito");
      // Events of the same call leave it, as does the other side's hold.
      await phone.sip("CALL_HOLD", "A", CLIENT);
      assert.equal(await phone.text("#call-error"), "invio DTMF non riuscito");
      await phone.sip("CALL_CLOSED", "A", CLIENT);
      await phone.sip(next, "B", { direction: next === "CALL_OUTGOING" ? "outgoing" : "incoming", peeruri: "sip:202@pbx.test" });
      assert.equal(await phone.text("#call-name"), "202");
      assert.equal(await phone.text("#call-error"), "");
    });
  }
});

test("keys typed outside a text field go to the active call as tones", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_OUTGOING", "A", { peeruri: "sip:202@pbx.test" });
  await phone.page.locator("#call-name").click();
  await phone.page.keyboard.press("5");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("send_dtmf").length, 0, "no tones before the call is answered");

  await phone.sip("CALL_ESTABLISHED", "A", { peeruri: "sip:202@pbx.test" });
  // The character typed counts: "#" comes with AltGr (Ctrl+Alt on some systems) or Option on
  // Italian layouts; Command and Ctrl chords are shortcuts.
  const presses = [
    ["5", "5"], ["#", "#"], ["*", "*"], ["a", null], ["Enter", null],
    ["Control+Alt+#", "#"], ["Alt+#", "#"], ["Alt+3", "3"], ["Shift+#", "#"],
    ["Control+5", null], ["Meta+5", null], ["Meta+Alt+#", null],
  ];
  for (const [key] of presses) await phone.page.keyboard.press(key);
  const sent = presses.map(([, tone]) => tone).filter((tone) => tone !== null);
  await phone.waitForCall("send_dtmf", sent.length);
  await phone.page.waitForTimeout(50);
  assert.deepEqual(phone.calls("send_dtmf").map((c) => c.args.digits), sent);

  await phone.page.click("#xfer-btn");
  await phone.page.keyboard.type("7");
  assert.equal(await phone.page.inputValue("#xfer-number"), "7");
  await phone.page.click("#call-minimize");
  await phone.page.locator(".tabs").click();
  await phone.page.keyboard.press("3");
  await phone.page.waitForTimeout(50);
  assert.equal(phone.calls("send_dtmf").length, sent.length, "no tones from a text field or with the screen closed");
});

test("call events: closing delays, unknown ids, line names and the far end's notices", async (t) => {
  const phone = await env.open(t, { answers: { get_accounts: { accounts: [ACCOUNT_A, ACCOUNT_B], default: "a1", max: 8 } } });
  await phone.sip("CALL_INCOMING", "I", { ...CLIENT, line: "Ufficio" });
  assert.equal(await phone.text("#call-state"), "Chiamata in arrivo su Ufficio");
  await phone.sip("CALL_RINGING", "I", CLIENT);
  assert.equal(await phone.text("#call-state"), "Chiamata in arrivo su Ufficio", "ringing does not touch an incoming call");

  // Established without a prior event: a new active entry; the incoming call keeps the focus.
  await phone.sip("CALL_ESTABLISHED", "X", { peeruri: "sip:50%off@host", line: "Cellulare" });
  assert.equal(await phone.text("#call-name"), "Cliente");
  assert.match(await phone.text("#other-calls"), /^50%off 0:0\d/);

  // The unfocused call leaves at once; the focused one shows its reason first.
  await phone.sip("CALL_CLOSED", "X", { param: "200 OK" });
  await phone.page.waitForFunction(() => document.querySelectorAll("#other-calls li").length === 0);
  await phone.sip("CALL_CLOSED", "nobody", { param: "486" });
  await phone.sip("CALL_HOLD", "I", CLIENT);
  await phone.waitText("#toast", "Cliente ti ha messo in attesa");
  await phone.sip("CALL_TRANSFER", "I", CLIENT);
  await phone.waitText("#toast", "La chiamata viene trasferita…");
  await phone.sip("CALL_REDIRECT", "I", { ...CLIENT, param: "302 Moved Temporarily, sip:333%20444@voip.test" });
  await phone.waitText("#toast", "Deviata verso 333 444: richiamo…");

  await phone.sip("CALL_CLOSED", "I", { ...CLIENT, param: "487 Request Terminated" });
  assert.equal(await phone.text("#call-state"), "Chiamata annullata · Ufficio");
  const closedAt = Date.now();
  await phone.waitGone("#call");
  const shown = Date.now() - closedAt;
  assert.ok(shown >= 1300 && shown < 3000, `the closing text stays about 1.5 s (was ${shown} ms)`);
  assert.equal(await phone.visible("#calls-bar"), false);
});

test("a peer address with a stray percent sign is shown as it came", async (t) => {
  const phone = await env.open(t);
  await phone.sip("CALL_INCOMING", "P", { direction: "incoming", peeruri: "sip:100%sconto@host" });
  assert.equal(await phone.text("#call-name"), "100%sconto");
  assert.equal(await phone.text("#call-avatar"), "1");
  await phone.page.click("#call-minimize");
  assert.equal(await phone.text("#calls-bar .chip"), "100%sconto · Chiamata in arrivo");
});
