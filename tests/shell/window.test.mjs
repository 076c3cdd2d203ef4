// The real window and tray under a window manager: size, close behaviour by preference, the
// tray icon and its menu, the exit, and the page's storage across a restart.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, artifacts, until } from "./support/desktop.mjs";

let desktop;

// The engine process the program started, if one runs.
async function engineOf(p) {
  const out = await desktop.x("ps", ["-o", "pid=,args=", "--ppid", String(p.pid)]).catch(() => "");
  const line = out.split("\n").find((l) => /\/baresip /.test(l));
  return line ? Number(line.trim().split(/\s+/)[0]) : null;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

before(async () => {
  desktop = await Desktop.start({ wm: true, tray: true });
});

after(async () => {
  await desktop?.stop();
});

test("the window opens at its size with its title, and stays usable when closed", async (t) => {
  const nuvora = await desktop.start();
  // A failed step must not leave this copy running for the next test (one copy per user).
  t.after(() => nuvora.stop());
  const win = await nuvora.window();
  await until(() => desktop.shown(win), "the window shown");
  assert.deepEqual(await desktop.geometry(win), { width: 380, height: 640 });
  const props = await desktop.x("xprop", ["-id", win, "_NET_WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_ICON"]);
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "Nuvora"/);
  assert.match(props, /minimum size: 340 by 480/);
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) =/);

  fs.mkdirSync(artifacts, { recursive: true });
  await sleep(300);
  await desktop.x("import", ["-window", win, path.join(artifacts, "window.png")]);
  assert.ok(fs.statSync(path.join(artifacts, "window.png")).size > 1000);

  // The close button minimises ("taskbar" by default); the program and its page go on.
  await desktop.x("wmctrl", ["-i", "-c", win]);
  await until(async () => (await desktop.wmState(win)) === "Iconic", "the window minimised");
  await sleep(300);
  assert.ok(nuvora.running());
  assert.equal(await nuvora.page.evaluate(() => window.invoke("plugin:app|name")), "Nuvora");

  // A left click on the tray icon brings it back.
  const icon = await nuvora.trayIcon();
  await desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "1"]);
  await until(() => desktop.shown(win), "the window back after a left click");

  // A right click opens the menu and leaves the window alone; "Apri Nuvora" brings it back.
  await desktop.x("wmctrl", ["-i", "-c", win]);
  await until(async () => (await desktop.wmState(win)) === "Iconic", "the window minimised again");
  const before = new Set(await nuvora.visibleWindows());
  let menu = null;
  // A busy machine may drop a click on a freshly shown icon, as a person would find: again.
  for (let attempt = 0; !menu && attempt < 4; attempt++) {
    await desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "3"]);
    menu = await until(async () => (await nuvora.visibleWindows()).find((w) => !before.has(w)), "the menu", 3000)
      .catch(() => null);
  }
  assert.ok(menu, "the tray menu did not open");
  await sleep(300);
  assert.equal(await desktop.wmState(win), "Iconic");
  await desktop.x("xdotool", ["key", "Escape"]);
  await until(async () => !(await nuvora.visibleWindows()).includes(menu), "the menu closed");
  await nuvora.trayMenu(0);
  await until(() => desktop.shown(win), "the window back from the menu");

  // The page keeps what it stores; "Esci" ends the program cleanly, the engine first.
  await nuvora.page.evaluate(() => localStorage.setItem("lastNumber", "0212345"));
  const engine = await until(() => engineOf(nuvora), "the engine running");
  await nuvora.trayMenu(1);
  assert.deepEqual(await nuvora.exited(10000), { code: 0, signal: null });
  assert.equal(alive(engine), false, "the engine ended before the program did");
});

test("with the preference set, closing hides the window into the tray", async (t) => {
  desktop.writeSetting("window.json", { always_on_top: true, front_on_ring: true, close_to: "tray" });
  desktop.writeSetting("keys.json", { side: true });
  const nuvora = await desktop.start();
  t.after(() => nuvora.stop());
  const win = await nuvora.window();
  // The side key panel widens the window; the preference keeps it above the others.
  await until(async () => (await desktop.geometry(win)).width === 740, "the window widened");
  assert.equal((await desktop.geometry(win)).height, 640);
  await until(async () => (await desktop.x("xprop", ["-id", win, "_NET_WM_STATE"])).includes("_NET_WM_STATE_ABOVE"),
    "the window kept on top");
  // What the page stored before the restart is still there.
  assert.equal(await nuvora.page.evaluate(() => localStorage.getItem("lastNumber")), "0212345");

  await desktop.x("wmctrl", ["-i", "-c", win]);
  await until(async () => (await desktop.mapState(win)) === "IsUnMapped", "the window hidden");
  assert.notEqual(await desktop.wmState(win), "Iconic");
  assert.ok(nuvora.running());

  await nuvora.trayMenu(0);
  // The window may come back as a new native window: look it up again.
  const back = await until(async () => {
    const w = await nuvora.window();
    return (await desktop.shown(w).catch(() => false)) && w;
  }, "the window back from the tray");
  assert.equal(await nuvora.page.evaluate(() => window.invoke("plugin:app|name")), "Nuvora");
  assert.deepEqual(await desktop.geometry(back), { width: 740, height: 640 });
  assert.match(await desktop.x("xprop", ["-id", back, "_NET_WM_STATE"]), /_NET_WM_STATE_ABOVE/);

  await nuvora.trayMenu(1);
  assert.deepEqual(await nuvora.exited(10000), { code: 0, signal: null });
});

test("a data folder that cannot be made ends the program with the reason", async () => {
  const blocker = path.join(desktop.dir, "not-a-folder");
  fs.writeFileSync(blocker, "");
  const nuvora = await desktop.start([], { driver: null, env: { XDG_DATA_HOME: blocker } });
  const { code } = await nuvora.exited(20000);
  assert.equal(code, 1);
  assert.match(nuvora.output, /Nuvora non può partire: la cartella dei dati .*not-a-folder.* non è utilizzabile/);
});
