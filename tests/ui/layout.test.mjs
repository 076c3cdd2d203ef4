// Layout: the window's sizes from the smallest to the wide one, and the light and dark palettes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser } from "./support/harness.mjs";

const env = useBrowser();

const CLIENT = { direction: "incoming", peeruri: "sip:0311111111@voip.test", peerdisplayname: "Cliente Importante" };

// What a tidy page owes at any size: nothing wider than the window, nothing out of reach.
function measure() {
  const box = (s) => document.querySelector(s).getBoundingClientRect();
  const top = box(".top");
  return {
    pageWidth: document.documentElement.scrollWidth,
    headerHeight: top.height,
    mainOverflow: document.querySelector("main").scrollHeight - document.querySelector("main").clientHeight,
    tabsBottom: box(".tabs").bottom,
    callOverflow: (() => {
      const c = document.getElementById("call");
      return c.classList.contains("hidden") ? 0 : c.scrollHeight - c.clientHeight;
    })(),
    tabWidths: [...document.querySelectorAll(".tabs button")].map((b) => Math.round(b.getBoundingClientRect().width)),
    pillCut: (() => {
      const t = document.getElementById("reg-text");
      return t.scrollWidth > t.clientWidth;
    })(),
    clipped: [...document.querySelectorAll(".tabs button, .tile-label")].filter((b) => b.offsetParent && b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent),
  };
}

test("phone and call screen fit the window from 340×480 to 380×640", async (t) => {
  for (const [width, height] of [[380, 640], [360, 560], [340, 480]]) {
    await t.test(`${width}×${height}`, async (t) => {
      const phone = await env.open(t, { viewport: { width, height } });
      const phoneView = await phone.js(measure);
      assert.equal(phoneView.pageWidth, width, "no horizontal overflow");
      assert.ok(phoneView.headerHeight < 60, `header on one row (${phoneView.headerHeight}px)`);
      assert.equal(phoneView.mainOverflow, 0, "the phone view needs no scrolling");
      assert.equal(Math.round(phoneView.tabsBottom), height, "tab bar at the bottom edge");
      assert.deepEqual(phoneView.clipped, []);
      assert.equal(new Set(phoneView.tabWidths).size, 1, `four equal tabs (${phoneView.tabWidths})`);
      assert.equal(phoneView.pillCut, false, "the pill says \"In linea\" whole");
      await phone.shot(`size-${width}x${height}-phone`);

      await phone.sip("CALL_INCOMING", "A", CLIENT);
      await phone.sip("CALL_ESTABLISHED", "A", CLIENT);
      await phone.sip("CALL_INCOMING", "B", { ...CLIENT, peeruri: "sip:0322222222@voip.test", peerdisplayname: "" });
      await phone.shot(`size-${width}x${height}-incoming`);
      await phone.page.click("#other-calls button:text('Passa a')");
      await phone.waitText("#call-name", "Cliente Importante");
      await phone.page.click("#keypad-btn");
      await phone.shot(`size-${width}x${height}-dtmf`);
      const dtmf = await phone.js(measure);
      assert.equal(dtmf.callOverflow, 0, "the call screen with its tone pad does not scroll");
      assert.deepEqual(dtmf.clipped, []);
    });
  }
});

test("the pill's text and four equal tabs fit a first start at 380 and the column of a 740 window", async (t) => {
  const first = { get_accounts: { accounts: [], default: null, max: 8 }, registration_state: { type: "NO_ACCOUNT", accounts: [] } };
  for (const [width, answers, text] of [[380, first, "Non configurato"], [740, first, "Non configurato"], [740, {}, "In linea"], [760, {}, "In linea"]]) {
    await t.test(`${text} at ${width}px`, async (t) => {
      const phone = await env.open(t, { viewport: { width, height: 640 }, answers });
      await phone.waitText("#reg-text", text);
      const seen = await phone.js(measure);
      assert.equal(seen.pillCut, false, `"${text}" whole`);
      assert.ok(seen.headerHeight < 60, "header on one row");
      assert.equal(new Set(seen.tabWidths).size, 1, `four equal tabs (${seen.tabWidths})`);
      assert.deepEqual(seen.clipped, []);
    });
  }
});

test("the side column appears from 720 pixels and the pad/keys switch goes", async (t) => {
  const phone = await env.open(t, { viewport: { width: 719, height: 640 } });
  const look = () => phone.js(() => ({
    side: getComputedStyle(document.getElementById("keys-side")).display,
    sideWidth: Math.round(document.getElementById("keys-side").getBoundingClientRect().width),
    switch: getComputedStyle(document.querySelector(".phone-mode")).display,
    panelHome: document.getElementById("keys-panel").parentElement.id,
    callRight: Math.round(document.getElementById("call").getBoundingClientRect().right),
  }));
  let seen = await look();
  assert.equal(seen.side, "none");
  assert.notEqual(seen.switch, "none");
  assert.equal(seen.panelHome, "keys-area");

  await phone.page.setViewportSize({ width: 720, height: 640 });
  await phone.page.waitForFunction(() => document.getElementById("keys-panel").parentElement.id === "keys-side");
  await phone.sip("CALL_INCOMING", "A", CLIENT);
  seen = await look();
  assert.equal(seen.side, "flex");
  assert.equal(seen.sideWidth, 360);
  assert.equal(seen.switch, "none");
  assert.equal(seen.callRight, 360, "the call screen leaves the side column free");
  await phone.shot("wide-740-call");

  await phone.page.setViewportSize({ width: 740, height: 640 });
  await phone.page.click("#call-minimize");
  await phone.shot("wide-740-phone");
});

test("the palette and the maker's logo follow the system's dark appearance without a reload", async (t) => {
  const phone = await env.open(t, { colorScheme: "dark" });
  const look = () => phone.js(() => {
    const img = document.querySelector(".powered img");
    return new Promise((ok) => {
      const done = () => ok({
        bg: getComputedStyle(document.body).backgroundColor,
        text: getComputedStyle(document.body).color,
        pad: getComputedStyle(document.querySelector("#pad button")).backgroundColor,
        brand: getComputedStyle(document.querySelector(".logo")).backgroundColor,
        logo: img.currentSrc.split("/").pop(),
        logoLoaded: img.complete && img.naturalWidth === 384 && img.naturalHeight === 45,
      });
      if (img.complete) done();
      else img.addEventListener("load", done, { once: true });
    });
  });
  assert.deepEqual(await look(), {
    bg: "rgb(17, 24, 23)", text: "rgb(232, 239, 238)", pad: "rgb(26, 36, 35)", brand: "rgb(15, 118, 110)",
    logo: "orbisten-logo-dark.png", logoLoaded: true,
  });
  await phone.shot("dark-phone");
  await phone.sip("CALL_INCOMING", "A", CLIENT);
  await phone.shot("dark-incoming");

  await phone.page.emulateMedia({ colorScheme: "light" });
  await phone.page.waitForFunction(() => document.querySelector(".powered img").currentSrc.endsWith("/orbisten-logo.png"));
  assert.deepEqual(await look(), {
    bg: "rgb(255, 255, 255)", text: "rgb(20, 32, 31)", pad: "rgb(245, 247, 248)", brand: "rgb(15, 118, 110)",
    logo: "orbisten-logo.png", logoLoaded: true,
  });
});

// Whether two boxes {left, top, right, bottom} share any pixel.
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test("a toast never covers the call button or the volume buttons, on the phone or the call screen", async (t) => {
  const boxes = (selectors) => phone.js((list) => list.map((s) => [...document.querySelectorAll(s)]
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => { const r = e.getBoundingClientRect(); return { what: s, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })).flat(),
  selectors);
  let phone;
  for (const [width, height] of [[380, 640], [360, 560], [340, 480], [740, 640]]) {
    await t.test(`${width}×${height}`, async (t) => {
      phone = await env.open(t, { viewport: { width, height } });
      // A long target, so the toast takes two lines in the narrow window.
      const forwarded = () => phone.emit("call-forwarded", { id: "A", target: "sip:centralino-amministrazione@pbx.test" });
      await forwarded();
      await phone.waitShown("#toast");
      const [toast] = await boxes(["#toast"]);
      for (const b of await boxes(["#call-btn", "#pad-area .vol-btn"])) assert.ok(!overlap(toast, b), `the toast covers ${b.what} on the phone`);
      await phone.shot(`toast-${width}x${height}-phone`);

      await phone.sip("CALL_INCOMING", "A", CLIENT);
      await phone.sip("CALL_ESTABLISHED", "A", CLIENT);
      await forwarded();
      const [onCall] = await boxes(["#toast"]);
      const controls = await boxes(["#hangup-btn", "#call .vol-btn", "#active-actions .tile"]);
      assert.ok(controls.length >= 7, "the call screen's buttons are shown");
      for (const b of controls) assert.ok(!overlap(onCall, b), `the toast covers ${b.what} on the call screen`);
      await phone.shot(`toast-${width}x${height}-call`);
    });
  }
});

test("history times stand in one column, with or without the «+» beside them", async (t) => {
  const now = Math.floor(Date.now() / 1000);
  const record = (id, contact, started_at) => ({
    id, direction: "outgoing", peer_uri: `sip:20${id}@pbx.test`, peer_name: null, started_at, answered: true,
    duration_secs: 75, end_reason: null, forwarded_to: null, account: null, contact, line: null,
  });
  // Known callers have no «+»; times of today are short, older ones carry the date.
  const history = [record("1", "Anna Verdi", now - 60), record("2", null, now - 120), record("3", null, now - 3 * 86400),
    record("4", "Luca Bianchi", now - 4 * 86400)];
  for (const width of [380, 740]) {
    const phone = await env.open(t, { viewport: { width, height: 640 }, answers: { get_history: history } });
    await phone.page.click("button[data-view=history]");
    await phone.page.waitForFunction(() => document.querySelectorAll("#history li").length === 4);
    const seen = await phone.js(() => [...document.querySelectorAll("#history li")].map((li) => ({
      plus: li.querySelector(".h-right button") !== null,
      right: Math.round(li.querySelector(".when").getBoundingClientRect().right),
    })));
    assert.deepEqual(seen.map((s) => s.plus), [false, true, true, false], "the fixture has rows with and without «+»");
    assert.equal(new Set(seen.map((s) => s.right)).size, 1, `the times end at one edge at ${width}px: ${seen.map((s) => s.right)}`);
    await phone.shot(`history-times-${width}`);
  }
});
