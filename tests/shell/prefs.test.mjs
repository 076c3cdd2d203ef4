// Window preferences and the key panel through the real program under a window manager: what
// the page reads at start, stay-on-top, the panel's width, the close button, and a restart.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, until, invoke } from "./support/desktop.mjs";

let desktop, nuvora;
const os = process.platform === "darwin" ? "macos" : "linux";

// Records every command the page sends over the channel and how it was answered, from the
// first moment of a new document: window.__calls = [{ command, ok, value }].
const recordCalls = `(() => {
  const calls = (window.__calls = []);
  const byId = new Map();
  const hook = () => {
    const t = window.qt && window.qt.webChannelTransport;
    if (!t) return false;
    const send = t.send;
    t.send = function (text) {
      try {
        const m = JSON.parse(text);
        if (m.type === 6 && Array.isArray(m.args) && m.args.length === 4) {
          const call = { command: m.args[2], answered: false };
          byId.set(m.args[1], call);
          calls.push(call);
        }
      } catch (e) { /* not a call */ }
      return send.call(this, text);
    };
    let onmessage = t.onmessage;
    Object.defineProperty(t, "onmessage", {
      configurable: true,
      get: () => (message) => {
        try {
          const m = JSON.parse(message.data);
          const [, id, ok, value] = m.args || [];
          const call = m.type === 1 && byId.get(id);
          if (call && typeof ok === "boolean") Object.assign(call, { answered: true, ok, value });
        } catch (e) { /* not a reply */ }
        return onmessage && onmessage(message);
      },
      set: (f) => { onmessage = f; },
    });
    return true;
  };
  if (!hook()) {
    const timer = setInterval(() => { if (hook()) clearInterval(timer); }, 0);
  }
})();`;

const call = (name, args) => invoke(nuvora.page, name, args);

const onTop = async (win) => (await desktop.x("xprop", ["-id", win, "_NET_WM_STATE"])).includes("_NET_WM_STATE_ABOVE");

before(async () => {
  desktop = await Desktop.start({ wm: true, tray: true });
  desktop.writeSetting("keys.json", { count: 8, keys: [{ label: "Anna", number: "201" }] });
  nuvora = await desktop.start();
});

after(async () => {
  await desktop?.stop();
});

test("the page's start-up reads the key panel and every call it makes is answered", async () => {
  await nuvora.cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: recordCalls });
  await nuvora.page.reload();
  await until(() => nuvora.page.evaluate(() => (window.__calls || []).some((c) => c.command === "get_keys")),
    "the page asking for its key panel");
  // The start-up is over when every call has its answer and no new one came for a while.
  let seen = -1;
  const calls = await until(async () => {
    const list = await nuvora.page.evaluate(() => window.__calls);
    const settled = list.length === seen && list.every((c) => c.answered);
    seen = list.length;
    return settled && list;
  }, "answers to the page's start-up calls", 15000, 500);
  const failed = calls.filter((c) => !c.ok && /not found/.test(String(c.value)));
  assert.deepEqual(failed, [], "start-up commands nobody serves");

  const keys = JSON.parse(calls.find((c) => c.command === "get_keys").value);
  assert.equal(keys.count, 8);
  assert.deepEqual(keys.keys[0], { label: "Anna", number: "201" });
  assert.equal(keys.keys.length, 8);
  // The window preferences: the page's own answer when its start-up asked, else asked here.
  const prefs = calls.find((c) => c.command === "get_window_prefs");
  const view = prefs ? { ok: prefs.ok, value: JSON.parse(prefs.value) } : await call("get_window_prefs");
  assert.deepEqual(view, { ok: true, value: { always_on_top: false, front_on_ring: true, close_to: "taskbar", os } });
});

test("stay-on-top follows the preference at once, both ways", async () => {
  const win = await nuvora.window();
  await until(() => desktop.shown(win), "the window shown");
  assert.equal(await onTop(win), false);
  assert.deepEqual(await call("set_window_prefs", { prefs: { always_on_top: true } }), { ok: true, value: null });
  await until(() => onTop(win), "the window kept above the others");
  assert.equal((await call("get_window_prefs")).value.always_on_top, true);

  assert.deepEqual(await call("set_window_prefs", { prefs: [false] }), { ok: true, value: null });
  await until(async () => !(await onTop(win)), "the window no longer kept above");
  // A refused record changes nothing, on the window either.
  const refused = await call("set_window_prefs", { prefs: { always_on_top: "true" } });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^invalid args `prefs` for command `set_window_prefs`: /);
  await sleep(300);
  assert.equal(await onTop(win), false);
});

test("the key panel beside the dialer widens the window, keeping its height", async () => {
  const win = await nuvora.window();
  // A height of the user's own: the panel changes only the width.
  await desktop.x("xdotool", ["windowsize", win, "500", "700"]);
  await until(async () => (await desktop.geometry(win)).height === 700, "the user's height");
  assert.deepEqual(await call("set_keys_side", { side: true }), { ok: true, value: null });
  await until(async () => (await desktop.geometry(win)).width === 740, "the window widened");
  assert.deepEqual(await desktop.geometry(win), { width: 740, height: 700 });
  assert.equal((await call("get_keys")).value.side, true);

  assert.deepEqual(await call("set_keys_side", { side: false }), { ok: true, value: null });
  await until(async () => (await desktop.geometry(win)).width === 380, "the window narrowed");
  assert.deepEqual(await desktop.geometry(win), { width: 380, height: 700 });

  // Saving the panel keeps the window as it is, whatever side the panel says.
  const saved = await call("save_keys", { panel: { count: 16, keys: [{ label: " Bea ", number: " 202 " }], side: true } });
  assert.equal(saved.ok, true);
  assert.deepEqual(saved.value.keys.slice(0, 2), [{ label: "Bea", number: "202" }, null]);
  assert.equal(saved.value.keys.length, 16);
  await sleep(300);
  assert.equal((await desktop.geometry(win)).width, 380);
});

test("the close button hides or minimises as chosen and never ends the program", async () => {
  let win = await nuvora.window();
  await call("set_window_prefs", { prefs: { close_to: "tray" } });
  await desktop.x("wmctrl", ["-i", "-c", win]);
  await until(async () => (await desktop.mapState(win)) === "IsUnMapped", "the window hidden");
  assert.notEqual(await desktop.wmState(win), "Iconic");
  await sleep(300);
  assert.ok(nuvora.running());

  await nuvora.trayMenu(0);
  // The window may come back as a new native window: look it up again.
  win = await until(async () => {
    const w = await nuvora.window();
    return (await desktop.shown(w).catch(() => false)) && w;
  }, "the window back from the tray");

  await call("set_window_prefs", { prefs: { close_to: "taskbar" } });
  await desktop.x("wmctrl", ["-i", "-c", win]);
  await until(async () => (await desktop.wmState(win)) === "Iconic", "the window minimised");
  await sleep(300);
  assert.ok(nuvora.running());
  assert.deepEqual(await call("plugin:app|name"), { ok: true, value: "Nuvora" });
  await nuvora.trayMenu(0);
  await until(() => desktop.shown(win), "the window back from the taskbar");
});

test("what was set is there after a restart, in its files and on the window", async () => {
  await call("set_window_prefs", { prefs: { always_on_top: true, front_on_ring: false, close_to: "tray" } });
  await call("set_keys_side", { side: true });
  await nuvora.trayMenu(1);
  assert.deepEqual(await nuvora.exited(10000), { code: 0, signal: null });
  assert.equal(fs.readFileSync(path.join(desktop.dataDir, "window.json"), "utf8"),
    '{\n  "always_on_top": true,\n  "front_on_ring": false,\n  "close_to": "tray"\n}');
  const keysFile = fs.readFileSync(path.join(desktop.dataDir, "keys.json"), "utf8");
  assert.ok(keysFile.startsWith('{\n  "count": 16,\n  "keys": [\n    {\n      "label": "Bea",\n      "number": "202"\n    },\n    null,'));
  assert.ok(keysFile.endsWith('\n  ],\n  "during_call": "blind",\n  "pickup_prefix": "**",\n  "side": true\n}'));

  nuvora = await desktop.start();
  const win = await nuvora.window();
  await until(async () => (await desktop.geometry(win)).width === 740, "the window widened at start");
  await until(() => onTop(win), "the window kept above at start");
  assert.deepEqual((await call("get_window_prefs")).value,
    { always_on_top: true, front_on_ring: false, close_to: "tray", os });
  const keys = (await call("get_keys")).value;
  assert.deepEqual([keys.count, keys.keys[0], keys.side], [16, { label: "Bea", number: "202" }, true]);
});
