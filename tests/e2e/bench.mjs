// Figures of the whole program, measured in one run (not a test): program start to window
// shown, to page ready and to engine ready, engine start, dial to established through the
// program, and idle memory and CPU; each beside its goal.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import readline from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";
import { descendants } from "./support/procs.mjs";

const calls = Number(process.argv[2] || 10);
const starts = Number(process.env.NUVORA_BENCH_STARTS || 5);
const idleSecs = Number(process.env.NUVORA_BENCH_IDLE_SECS || 30);

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function stats(list) {
  const s = [...list].sort((a, b) => a - b);
  return `median ${median(s).toFixed(1)} ms, min ${s[0].toFixed(1)}, max ${s[s.length - 1].toFixed(1)} (n=${s.length})`;
}

// "goal <= 400 ms: met", or MISSED.
const goal = (value, limit, unit) => `goal <= ${limit} ${unit}: ${value <= limit ? "met" : "MISSED"}`;

function line(what, value, goalText) {
  console.log(`  ${what.padEnd(44)} ${value.padStart(34)}   ${goalText}`);
}

// Kibibytes of resident (and proportional) memory of a process, and its CPU ticks so far.
function sample(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const rss = Number(status.match(/VmRSS:\s+(\d+)/)?.[1] || 0);
  let pss = 0;
  try {
    pss = Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/Pss:\s+(\d+)/)?.[1] || 0);
  } catch { /* not readable */ }
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  const ticks = Number(stat[11]) + Number(stat[12]);  // utime + stime
  return { rss, pss, ticks, name: fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() };
}

// The program with its web processes, and the engine apart.
function measure(app) {
  const prog = { rss: 0, pss: 0, ticks: 0 };
  let engine = null;
  for (const pid of [app.pid, ...descendants(app.pid)]) {
    let m;
    try { m = sample(pid); } catch { continue; }
    if (m.name === "baresip") { engine = m; continue; }
    prog.rss += m.rss;
    prog.pss += m.pss;
    prog.ticks += m.ticks;
  }
  return { prog, engine };
}

const mib = (kib) => (kib / 1024).toFixed(1) + " MiB";

// The windows the X server maps on a desktop, with the time each map reached us: xev on the
// root window reports them as they happen, without polling beside the program's start.
function watchMaps(desktop) {
  const xev = spawn("xev", ["-root", "-event", "substructure"], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  const maps = [];
  let mapping = false;
  readline.createInterface({ input: xev.stdout }).on("line", (l) => {
    if (l.startsWith("MapNotify event")) mapping = true;
    else if (mapping) {
      const m = l.match(/window (0x[0-9a-f]+)/);
      if (m) maps.push({ win: parseInt(m[1], 16), at: Date.now() });
      mapping = false;
    }
  });
  return { maps, stop: () => xev.kill() };
}

// The window and the windows it sits in, up to the root's child.
async function ancestors(desktop, win) {
  const chain = [win];
  for (let w = win; chain.length < 8;) {
    const out = await desktop.x("xwininfo", ["-id", String(w), "-tree"]).catch(() => "");
    const parent = out.match(/Parent window id: (0x[0-9a-f]+)/);
    if (!parent || out.match(/Root window id: (0x[0-9a-f]+)/)?.[1] === parent[1]) break;
    w = parseInt(parent[1], 16);
    chain.push(w);
  }
  return chain;
}

// One start of the program: when its window was shown, its page ready and its engine ready,
// in milliseconds from the start.
async function startOnce(desktop, watcher, env = {}) {
  const mark = watcher.maps.length;
  const app = await desktop.start([], { env });
  const page = app.page;
  const readyAt = await page.evaluate(() =>
    performance.timeOrigin + performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd);
  // The engine is ready once the registration view leaves ENGINE_STARTING.
  const engine = await page.evaluate(async () => {
    for (let first = true; ; first = false) {
      const r = await window.invoke("registration_state", {});
      if (r.type !== "ENGINE_STARTING") return { at: Date.now(), first, type: r.type };
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  });
  const win = Number(await app.window());
  // A window manager maps its frame around the window: the root window sees the frame's map.
  const own = await ancestors(desktop, win);
  const shownAt = (await until(() => watcher.maps.slice(mark).find((m) => own.includes(m.win)),
    "the main window's map", 20000)).at;
  return {
    app,
    shown: shownAt - app.startedAt,
    ready: readyAt - app.startedAt,
    engine: engine.at - app.startedAt,
    engineBeforePage: engine.first,
    engineType: engine.type,
  };
}

// Starts the program `starts` times in one desktop, the first with a fresh web profile; the
// last start is left running. Its figures, and the memory 2 s after the last start.
async function startSeveral(desktop, env = {}) {
  const runs = [];
  let app;
  const watcher = watchMaps(desktop);
  await sleep(300);
  for (let i = 0; i < starts; i++) {
    const r = await startOnce(desktop, watcher, env);
    runs.push(r);
    if (r.engineType !== "NO_ACCOUNT") throw new Error("the engine did not come up: " + r.engineType);
    app = r.app;
    if (i < starts - 1) {
      await app.stop();
      await sleep(500);
    }
  }
  watcher.stop();
  await sleep(2000);
  return {
    app,
    shown: runs.map((r) => r.shown),
    ready: runs.map((r) => r.ready),
    engine: runs.map((r) => r.engine),
    engineBeforePage: runs.every((r) => r.engineBeforePage),
    pss: measure(app).prog.pss,
  };
}

function printStarts(r, goals) {
  const note = r.engineBeforePage ? " (before the page asked)" : "";
  line("start to window shown", stats(r.shown), goals ? goal(median(r.shown), 300, "ms") : "anchor: the default above");
  line("start to page ready", stats(r.ready), goals ? goal(median(r.ready), 400, "ms") : "anchor: the default above");
  line("start to engine ready" + note, stats(r.engine), goals ? goal(median(r.engine), 1000, "ms") : "anchor: the default above");
  line("program and web processes, PSS 2 s after start", mib(r.pss),
    goals ? "anchor: idle PSS below" : "anchor: the default above");
}

// The program's engine and the far end with a sound device each, as a user's (a private
// PulseAudio): opening the devices is part of every call.
const lab = await Lab.start([["201", "bench-201"], ["202", "bench-202"]], ["202", "bench-202"], { autoanswer: true, audio: true });
const sound = { PULSE_SERVER: lab.pulse };
// GPU rendering first, in a desktop of its own, as the figures the default is set against.
let gpu;
{
  const other = await Desktop.start({ wm: true, keyring: true });
  try {
    gpu = await startSeveral(other, { ...sound, NUVORA_GPU_RENDERING: "1" });
  } finally {
    await other.stop();
  }
}
// With a window manager, as a user has it: the window then has the focus, and so its page.
const desktop = await Desktop.start({ wm: true, keyring: true });
try {
  const soft = await startSeveral(desktop, sound);
  const app = soft.app;
  console.log(`program start (${starts} starts each, the first with a fresh web profile)`);
  console.log(" software rendering (the default)");
  printStarts(soft, true);
  console.log(" GPU rendering (NUVORA_GPU_RENDERING=1)");
  printStarts(gpu, false);

  const page = app.page;
  await page.evaluate((domain) => window.invoke("save_account", {
    id: null, label: "", enabled: true, password: "bench-201",
    account: { display_name: "", username: "201", domain, transport: "udp", regint: 300, srtp: "off", pbx: false },
  }).catch(() => null), lab.domain);
  await until(() => page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type === "REGISTER_OK")),
    "the registration", 20000);

  // Engine start: a restart's start thread, from its launch to the end-of-start event.
  const restarts = [];
  for (let i = 0; i < 3; i++) {
    restarts.push(await page.evaluate(() => new Promise((resolve) => {
      let t0 = 0;
      window.listen("sip-event", (e) => {
        if (t0 && e.payload && e.payload.type === "STATE") resolve(performance.now() - t0);
      });
      window.invoke("restart_engine", {}).then(() => { t0 = performance.now(); });
    })));
    await until(() => page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type === "REGISTER_OK")),
      "the registration", 20000);
  }
  console.log("engine");
  line("engine start to ENGINE_READY (restart)", stats(restarts), "anchor: the engine's own start");

  // Dial to established, through the page's bridge, the far end answering at once. One
  // listener serves every call (the page's listeners cannot be taken back).
  await page.evaluate(() => {
    window.__bench = null;
    window.listen("sip-event", (e) => {
      const p = e.payload || {};
      const b = window.__bench;
      if (!b) return;
      if (p.type === "CALL_OUTGOING") b.id = p.id;
      if (p.type === "CALL_ESTABLISHED" && p.id === b.id && !b.done) {
        b.done = true;
        const ms = performance.now() - b.t0;
        window.invoke("hangup", { callId: p.id }).then(() => b.resolve(ms), b.reject);
      }
    });
  });
  const dials = [];
  for (let i = 0; i < calls; i++) {
    dials.push(await page.evaluate(() => new Promise((resolve, reject) => {
      window.__bench = { t0: performance.now(), id: null, done: false, resolve, reject };
      window.invoke("dial", { target: "202" }).catch(reject);
    })));
    await sleep(300);
  }
  line("dial to CALL_ESTABLISHED through the program", stats(dials), "anchor: the engine's own figure below");

  // Idle: memory once it has settled, then CPU over a stretch with nothing to do, the window
  // active and the number field focused, as the program rests on a desk. The debugging
  // connection is closed first: it is no part of the program in use.
  const win = await app.window();
  await desktop.x("xdotool", ["windowactivate", "--sync", win]).catch(() => {});
  await page.locator("button[data-view=phone]").click();
  const focused = await page.evaluate(() => document.hasFocus() && document.activeElement.id === "number");
  const active = (await desktop.x("xdotool", ["getactivewindow"]).catch(() => "")).trim() === String(Number(win));
  await app.browser.close().catch(() => {});
  await sleep(2000);
  const before = measure(app);
  const t0 = Date.now();
  await sleep(idleSecs * 1000);
  const after = measure(app);
  const secs = (Date.now() - t0) / 1000;
  const hz = Number(execFileSync("getconf", ["CLK_TCK"]).toString()) || 100;
  const cpu = (t) => ((t / hz / secs) * 100);
  console.log("idle");
  line("program and web processes, PSS", mib(after.prog.pss) + ` (RSS ${mib(after.prog.rss)})`,
    goal(after.prog.pss / 1024, 200, "MiB"));
  const progCpu = cpu(after.prog.ticks - before.prog.ticks);
  const where = active && focused ? "window active, field focused" : "the window NOT focused";
  line(`program and web processes, CPU over ${secs.toFixed(0)} s (${where})`, progCpu.toFixed(2) + " % of a core",
    goal(progCpu, 0.3, "%") + "; before: 1.4 % (blinking caret)");
  if (after.engine) {
    line("engine, PSS", mib(after.engine.pss) + ` (RSS ${mib(after.engine.rss)})`, "anchor: Debian's baresip below");
    const engCpu = cpu(after.engine.ticks - (before.engine?.ticks ?? after.engine.ticks));
    line(`engine, CPU over ${secs.toFixed(0)} s`, engCpu.toFixed(2) + " % of a core", "anchor: the program's");
  }
} finally {
  await desktop.stop();
  await lab.stop();
}
