// A private desktop for the real program: its own X display, window manager, tray, D-Bus
// session and keyring in a temporary home, and the program driven over remote debugging.
import { spawn, execFile } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

const run = promisify(execFile);
// One set of browser-test packages for the whole project: the page tests' own.
const requireTool = createRequire(path.resolve(import.meta.dirname, "../../ui/package.json"));

export const root = path.resolve(import.meta.dirname, "../../..");
export const binDir = process.env.NUVORA_BIN_DIR || path.join(root, "build", "bin");
export const program = path.join(binDir, "nuvora");
// The link tests' scripted stand-in for the telephony engine (NUVORA_BARESIP, NUVORA_FAKE_SCRIPT).
export const fakeEngine = path.join(binDir, "fake_engine");
export const artifacts = path.join(root, "tests", "shell", "artifacts");
const widgetsHelper = path.join(import.meta.dirname, "widgets.py");
const isRoot = process.getuid && process.getuid() === 0;

// Polls `check` until it gives a truthy value; fails with `what` after `ms`.
export async function until(check, what, ms = 10000, every = 50) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

// A page command through the program's bridge, as the page calls it: its value, or the
// refusal it was rejected with.
export function invoke(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { ok: true, value: await window.invoke(n, a) };
    } catch (e) {
      return { ok: false, error: e };
    }
  }, [name, args]);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Every process group this test started: whatever way the test ends, none outlives it.
const groups = new Set();
process.on("exit", () => {
  for (const pid of groups) {
    try { process.kill(-pid, "SIGKILL"); } catch { /* already gone */ }
  }
});
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(1));

// A started helper process, ended by its process group at the end.
function startProcess(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { detached: true, ...opts });
  groups.add(child.pid);
  child.output = "";
  for (const stream of [child.stdout, child.stderr]) {
    stream?.setEncoding("utf8");
    stream?.on("data", (d) => { child.output += d; });
  }
  child.ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

async function endProcess(child, signal = "SIGTERM") {
  if (!child) return;
  if (child.exitCode !== null || child.signalCode !== null) {
    // The leader ended by itself; what it started may still run in its group.
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* none left */ }
    groups.delete(child.pid);
    return;
  }
  try { process.kill(-child.pid, signal); } catch { /* already gone */ }
  const done = await Promise.race([child.ended.then(() => true), sleep(3000).then(() => false)]);
  if (!done) {
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ }
    await child.ended;
  }
  groups.delete(child.pid);
}

export class Desktop {
  // wm: a window manager; tray: a tray host; keyring: an unlocked Secret Service;
  // notifications: a notification service.
  static async start({ wm = false, tray = false, keyring = false, notifications = false } = {}) {
    const d = new Desktop();
    d.dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvora-shell-"));
    for (const sub of ["home", "data", "config", "cache", "run"]) fs.mkdirSync(path.join(d.dir, sub));
    fs.chmodSync(path.join(d.dir, "run"), 0o700);
    d.env = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      HOME: path.join(d.dir, "home"),
      XDG_DATA_HOME: path.join(d.dir, "data"),
      XDG_CONFIG_HOME: path.join(d.dir, "config"),
      XDG_CACHE_HOME: path.join(d.dir, "cache"),
      XDG_RUNTIME_DIR: path.join(d.dir, "run"),
      XDG_DATA_DIRS: "/usr/local/share:/usr/share",
      QT_QPA_PLATFORM: "xcb",
    };
    if (isRoot) d.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
    d.helpers = [];
    try {
      await d.startDisplay();
      await d.startBus();
      if (wm) await d.startWindowManager();
      if (tray) await d.startTray();
      if (keyring) await d.startKeyring();
      if (notifications) await d.startNotifications();
    } catch (e) {
      await d.stop();
      throw e;
    }
    return d;
  }

  get dataDir() { return path.join(this.env.XDG_DATA_HOME, "it.nuvora.softphone"); }

  // Writes a settings file into the program's data directory before it starts.
  writeSetting(name, value) {
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.writeFileSync(path.join(this.dataDir, name), JSON.stringify(value, null, 2));
  }

  async startDisplay() {
    const x = startProcess("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    this.helpers.push(x);
    const num = await new Promise((resolve, reject) => {
      let text = "";
      x.stdio[3].setEncoding("utf8");
      x.stdio[3].on("data", (d) => { text += d; if (text.includes("\n")) resolve(text.trim()); });
      x.on("exit", () => reject(new Error("Xvfb ended: " + x.output)));
      setTimeout(() => reject(new Error("Xvfb gave no display")), 15000).unref();
    });
    this.env.DISPLAY = ":" + num;
  }

  async startBus() {
    const bus = startProcess("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"],
      { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.helpers.push(bus);
    this.env.DBUS_SESSION_BUS_ADDRESS = await until(() => {
      const line = bus.output.split("\n")[0];
      return bus.output.includes("\n") && line.trim();
    }, "the D-Bus session");
    // Services the bus starts on demand see this desktop, not the caller's.
    await run("dbus-update-activation-environment",
      ["DISPLAY", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"],
      { env: this.env });
  }

  async hasBusName(name) {
    const { stdout } = await run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name], { env: this.env });
    return stdout.includes("boolean true");
  }

  async startWindowManager() {
    // On a loaded machine openbox may take a while, or give up at once; try it again then.
    for (let attempt = 1; ; attempt++) {
      const wm = startProcess("openbox", ["--sm-disable"], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
      this.helpers.push(wm);
      try {
        const r = await until(async () => {
          if (wm.exitCode !== null || wm.signalCode !== null) return "ended";
          return (await run("wmctrl", ["-m"], { env: this.env })).stdout.includes("Openbox") && "up";
        }, "the window manager", 20000);
        if (r === "up") return;
        throw new Error("openbox ended");
      } catch (e) {
        await endProcess(wm);
        if (attempt === 3) throw new Error(e.message + "\nopenbox said: " + wm.output);
      }
    }
  }

  async startTray() {
    const tray = startProcess("trayer", ["--edge", "bottom", "--align", "right", "--widthtype", "request",
      "--height", "32", "--SetDockType", "true"], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.helpers.push(tray);
    this.trayPid = tray.pid;
    await until(async () => (await this.xwininfoTree()).includes('"panel": ("panel" "trayer")'), "the tray");
  }

  async startKeyring() {
    const kr = startProcess("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"],
      { env: this.env, stdio: ["pipe", "pipe", "pipe"] });
    kr.stdin.end("test-password");
    this.helpers.push(kr);
    this.keyringPid = kr.pid;
    await until(() => this.hasBusName("org.freedesktop.secrets"), "the keyring");
  }

  async startNotifications() {
    // Each notification as it is asked for, read off the bus: dunst's history holds only those
    // already closed, a notification on screen waits there for its timeout.
    this.notifyMonitor = startProcess("dbus-monitor", ["--session",
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
    { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.helpers.push(this.notifyMonitor);
    await until(() => this.notifyMonitor.output.includes("member=NameAcquired"), "the notification monitor");
    const n = startProcess("dunst", [], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.helpers.push(n);
    await until(() => this.hasBusName("org.freedesktop.Notifications"), "the notification service");
  }

  // Every notification asked for so far, oldest first: {app, title, body}.
  notifications() {
    const calls = (this.notifyMonitor?.output ?? "").split(/^method call .*member=Notify$/m).slice(1);
    return calls.map((call) => {
      // The call's own arguments, three spaces in; a text runs until the next one starts.
      const texts = [...call.matchAll(/^ {3}string "([\s\S]*?)"(?=\n {3}\S|\n\S|\n?$)/gm)].map((m) => m[1]);
      return { app: texts[0], title: texts[2], body: texts[3] };
    });
  }

  // Makes a recording script the desktop's program for mailto links; `next()` gives the link
  // it received last and forgets it.
  async recordMailLinks() {
    const received = path.join(this.dir, "mail-link.txt");
    const script = path.join(this.dir, "mailer.sh");
    fs.writeFileSync(script, `#!/bin/sh\nprintf %s "$1" > "${received}.part" && mv "${received}.part" "${received}"\n`);
    fs.chmodSync(script, 0o755);
    const apps = path.join(this.env.XDG_DATA_HOME, "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(path.join(apps, "test-mailer.desktop"),
      `[Desktop Entry]\nType=Application\nName=Posta di prova\nExec=${script} %u\nMimeType=x-scheme-handler/mailto;\n`);
    await this.x("xdg-mime", ["default", "test-mailer.desktop", "x-scheme-handler/mailto"]);
    return {
      next: async () => {
        const link = await until(() => fs.existsSync(received) && fs.readFileSync(received, "utf8"),
          "the mail program receiving the link");
        fs.rmSync(received);
        return link;
      },
    };
  }

  async xwininfoTree() {
    return (await run("xwininfo", ["-root", "-tree"], { env: this.env, maxBuffer: 8 << 20 })).stdout;
  }

  async x(cmd, args) {
    return (await run(cmd, args, { env: this.env })).stdout;
  }

  // What the window manager made of a window: "Normal", "Iconic", "Withdrawn" or none.
  async wmState(win) {
    const out = await this.x("xprop", ["-id", win, "WM_STATE"]).catch(() => "");
    return out.match(/window state: (\w+)/)?.[1] ?? null;
  }

  // "IsViewable", "IsUnMapped" or "IsUnviewable".
  async mapState(win) {
    const out = await this.x("xwininfo", ["-id", win]);
    return out.match(/Map State: (\w+)/)[1];
  }

  async geometry(win) {
    const out = await this.x("xwininfo", ["-id", win]);
    return { width: Number(out.match(/Width: (\d+)/)[1]), height: Number(out.match(/Height: (\d+)/)[1]) };
  }

  // Shows a window as a user would find it: mapped and not iconified.
  async shown(win) {
    return (await this.mapState(win)) === "IsViewable" && (await this.wmState(win)) === "Normal";
  }

  async stop() {
    for (const p of [...(this.programs || [])].reverse()) await p.stop();
    for (const h of [...this.helpers].reverse()) await endProcess(h);
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // Starts the program with these arguments (links). `driver` opens its page to the test:
  // "playwright", "raw" (a bare debugging connection, which never pauses new pages) or none.
  // `exe`: another copy of the program (an installed one) in place of the build's.
  async start(args = [], { driver = "playwright", env = {}, exe = program } = {}) {
    const p = new Program(this, args, exe);
    (this.programs ||= []).push(p);
    await p.launch(driver, env);
    return p;
  }
}

const checkVisibility = `if (!Element.prototype.checkVisibility) {
  Element.prototype.checkVisibility = function () {
    const s = getComputedStyle(this);
    return this.isConnected && s.display !== "none" && s.visibility !== "hidden" && this.getClientRects().length > 0;
  };
}`;

export class Program {
  constructor(desktop, args, exe = program) {
    this.desktop = desktop;
    this.args = args;
    this.exe = exe;
  }

  async launch(driver, extraEnv = {}) {
    const env = { ...this.desktop.env, ...extraEnv };
    if (driver) {
      this.port = await freePort();
      env.QTWEBENGINE_REMOTE_DEBUGGING = "127.0.0.1:" + this.port;
    }
    this.startedAt = Date.now();
    this.proc = startProcess(this.exe, this.args, { env, cwd: this.desktop.dir, stdio: ["ignore", "pipe", "pipe"] });
    if (driver === "playwright") await this.connect();
    if (driver === "raw") await this.connectRaw();
  }

  get pid() { return this.proc.pid; }
  get output() { return this.proc.output; }
  running() { return this.proc.exitCode === null && this.proc.signalCode === null; }

  // Waits for the process to end by itself; its exit code.
  async exited(ms = 10000) {
    const r = await Promise.race([this.proc.ended, sleep(ms).then(() => null)]);
    if (!r) throw new Error("the program did not end; its output:\n" + this.output);
    return r;
  }

  async connect() {
    const { chromium } = requireTool("playwright-core");
    await this.waitForDebugging();
    this.browser = await chromium.connectOverCDP(`http://127.0.0.1:${this.port}`, { noDefaults: true });
    this.page = await until(() => this.browser.contexts()[0]?.pages()[0], "the page");
    const cdp = await this.page.context().newCDPSession(this.page);
    // Chromium 102 lacks checkVisibility, which the driver relies on in every context.
    await cdp.send("Page.enable");
    await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: checkVisibility });
    cdp.on("Runtime.executionContextCreated", (e) => {
      cdp.send("Runtime.evaluate", { expression: checkVisibility, contextId: e.context.id }).catch(() => {});
    });
    await cdp.send("Runtime.enable");
    this.cdp = cdp;
    await until(() => this.page.evaluate(() => typeof window.invoke === "function" &&
      window.invoke("plugin:app|name").then((n) => n === "Nuvora")), "the bridge", 30000);
  }

  async waitForDebugging() {
    // A fresh profile on a loaded machine can take long to bring its web engine up.
    await until(() => this.output.includes("DevTools listening") || !this.running(), "remote debugging", 60000);
    if (!this.running()) throw new Error("the program ended at start:\n" + this.output);
  }

  // A bare debugging connection to the page: no target is auto-attached, so a popup the
  // page asks for is left to the program alone.
  async connectRaw() {
    await this.waitForDebugging();
    const target = await until(async () => {
      const list = await (await fetch(`http://127.0.0.1:${this.port}/json`)).json();
      return list.find((t) => t.type === "page");
    }, "the page target");
    // Node 22 has WebSocket built in; before that, the driver's own client serves.
    const Socket = globalThis.WebSocket ?? requireTool("playwright-core/lib/utilsBundle").ws;
    const ws = new Socket(target.webSocketDebuggerUrl);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    const waiting = new Map();
    let next = 0;
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.id && waiting.has(msg.id)) {
        waiting.get(msg.id)(msg);
        waiting.delete(msg.id);
      }
    };
    const send = (method, params = {}) => new Promise((resolve, reject) => {
      const id = ++next;
      const timer = setTimeout(() => reject(new Error(method + " got no answer")), 10000);
      waiting.set(id, (msg) => {
        clearTimeout(timer);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      });
      ws.send(JSON.stringify({ id, method, params }));
    });
    this.raw = {
      send,
      targets: async () => (await (await fetch(`http://127.0.0.1:${this.port}/json`)).json()).filter((t) => t.type === "page"),
      evaluate: async (expression) => {
        const r = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
        if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
        return r.result.value;
      },
      close: () => ws.close(),
    };
    await until(() => this.raw.evaluate(`typeof window.invoke === "function" &&
      window.invoke("plugin:app|name").then((n) => n === "Nuvora")`), "the bridge", 30000);
  }

  // Collects the page's events of this name into window.__events[name].
  async collect(event) {
    await this.page.evaluate(async (name) => {
      window.__events ||= {};
      window.__events[name] ||= [];
      await window.listen(name, (e) => window.__events[name].push({ payload: e.payload, at: Date.now() }));
    }, event);
  }

  async events(event) {
    return this.page.evaluate((name) => (window.__events?.[name] || []).map((e) => e.payload), event);
  }

  // The program's windows titled "Nuvora": the main window and its confirmation questions,
  // which stand over it (transient for it) and carry the same title.
  async windowsTitled(onlyVisible, transient) {
    const out = await this.desktop.x("xdotool", ["search", "--all", "--pid", String(this.pid),
      ...(onlyVisible ? ["--onlyvisible"] : []), "--name", "^Nuvora$"]).catch(() => "");
    const found = [];
    for (const win of out.trim().split("\n").filter(Boolean)) {
      const prop = await this.desktop.x("xprop", ["-id", win, "WM_TRANSIENT_FOR"]).catch(() => "");
      if (prop.includes("window id") === transient) found.push(win);
    }
    return found;
  }

  // The program's top-level X window.
  async window() {
    return until(async () => (await this.windowsTitled(false, false))[0], "the main window");
  }

  // The program's icon in the tray: the window embedded in the tray host's panel.
  async trayIcon() {
    return until(async () => {
      const lines = (await this.desktop.xwininfoTree()).split("\n");
      const panel = lines.findIndex((l) => l.includes('"panel": ("panel" "trayer")'));
      if (panel < 0) return null;
      const depth = lines[panel].search(/\S/);
      for (const line of lines.slice(panel + 1)) {
        if (line.search(/\S/) <= depth) break;
        const m = line.match(/^\s*(0x[0-9a-f]+) "Nuvora"/);
        if (m) return m[1];
      }
      return null;
    }, "the tray icon");
  }

  // Right-clicks the tray icon and picks the menu item at `index` (0: "Apri Nuvora").
  async trayMenu(index) {
    const before = new Set(await this.visibleWindows());
    let menu;
    // An icon just embedded may miss the first click, as a person would find: click again.
    for (let attempt = 0; !menu && attempt < 4; attempt++) {
      const icon = await this.trayIcon();
      await this.desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "3"]);
      menu = await until(async () => (await this.visibleWindows()).find((w) => !before.has(w)),
        "the tray menu", 2500).catch(() => null);
    }
    if (!menu) throw new Error("the tray menu did not open");
    const { height, width } = await this.desktop.geometry(menu);
    const items = 2;
    const y = Math.round(((index + 0.5) * height) / items);
    await this.desktop.x("xdotool", ["mousemove", "--window", menu, String(Math.round(width / 2)), String(y), "click", "1"]);
    return menu;
  }

  // Answers the program's file dialog titled `title` as a person would: the whole name field
  // replaced by the typed path, then Return. `shot`: a picture of the screen before Return.
  async chooseFile(title, file, shot) {
    const dialog = await until(async () => {
      const out = await this.desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(this.pid),
        "--name", "^" + title + "$"]).catch(() => "");
      return out.trim().split("\n").filter(Boolean)[0];
    }, "the dialog «" + title + "»", 20000);
    // Not "--sync": the window manager never reports a modal dialog as the active window, and
    // xdotool would wait its 15 s for it.
    await this.desktop.x("xdotool", ["windowactivate", dialog]).catch(() => {});
    await this.desktop.x("xdotool", ["windowfocus", "--sync", dialog]);
    await this.desktop.x("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    await this.desktop.x("xdotool", ["type", "--delay", "5", file]);
    // The keys reach the dialog in order; only the picture waits for the typed path to be painted.
    if (shot) {
      await sleep(300);
      await this.desktop.x("import", ["-window", "root", shot]);
    }
    await this.desktop.x("xdotool", ["key", "Return"]);
    return dialog;
  }

  // Answers the web view's confirmation question with Return, its default button, once it
  // shows (found by its title, so a file dialog just before it is never taken for it).
  // `action`: what makes the page ask (a click), awaited after the answer since the page waits
  // on the question; without it, a question already coming. `shot`: a picture of it.
  async confirm(action, shot) {
    const done = action ? action() : Promise.resolve();
    const dialog = await until(async () => (await this.windowsTitled(true, true))[0], "the confirmation question", 20000);
    // Only the picture waits for the question to be painted.
    if (shot) {
      await sleep(300);
      await this.desktop.x("import", ["-window", dialog, shot]);
    }
    await this.desktop.x("xdotool", ["windowactivate", dialog]).catch(() => {});
    await this.desktop.x("xdotool", ["windowfocus", "--sync", dialog]);
    await this.desktop.x("xdotool", ["key", "--clearmodifiers", "Return"]);
    await done;
  }

  // The program's own windows (dialogs, menus) as the accessibility bus shows them: a tree of
  // {role, name, children}. The program must have been started with its accessibility on
  // (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
  async widgets() {
    const { stdout } = await run("/usr/bin/python3", [widgetsHelper, "tree", String(this.pid)],
      { env: this.desktop.env, maxBuffer: 16 << 20 });
    return JSON.parse(stdout);
  }

  // Records every window and menu the program shows from now on (menus are found no other
  // way); `shown(match, what)` waits for one that matches, `stop()` ends the recording.
  async watchWidgets() {
    const watcher = startProcess("/usr/bin/python3", [widgetsHelper, "watch", String(this.pid)],
      { env: this.desktop.env, stdio: ["pipe", "pipe", "pipe"] });
    const seen = () => watcher.output.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
    await until(() => watcher.output.includes("ready") || watcher.exitCode !== null, "the accessibility watcher", 30000);
    if (!watcher.output.includes("ready")) throw new Error("the accessibility watcher ended: " + watcher.output);
    return {
      shown: (match, what) => until(() => seen().find(match), what, 10000),
      stop: () => endProcess(watcher),
    };
  }

  async visibleWindows() {
    const out = await this.desktop.x("xdotool", ["search", "--all", "--pid", String(this.pid), "--onlyvisible", "--name", ".*"]).catch(() => "");
    return out.trim().split("\n").filter(Boolean);
  }

  async stop() {
    try { await this.browser?.close(); } catch { /* the program may be gone */ }
    this.raw?.close();
    await endProcess(this.proc);
  }
}
