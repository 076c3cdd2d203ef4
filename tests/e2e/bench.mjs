// Figures of the whole program, measured in one run (not a test): start to page ready,
// engine start to ready, dial to established through the program, and resident memory.
import fs from "node:fs";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const calls = Number(process.argv[2] || 10);

function stats(list) {
  const s = [...list].sort((a, b) => a - b);
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return `median ${median.toFixed(1)} ms, min ${s[0].toFixed(1)}, max ${s[s.length - 1].toFixed(1)} (n=${s.length})`;
}

// Kibibytes of resident (and proportional) memory of a process.
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const rss = Number(status.match(/VmRSS:\s+(\d+)/)?.[1] || 0);
  let pss = 0;
  try {
    pss = Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/Pss:\s+(\d+)/)?.[1] || 0);
  } catch { /* not readable */ }
  return { rss, pss, name: fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() };
}

function descendants(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (ppid === pid) out.push(Number(entry), ...descendants(Number(entry)));
    } catch { /* gone */ }
  }
  return out;
}

const mib = (kib) => (kib / 1024).toFixed(1) + " MiB";

const lab = await Lab.start([["201", "bench-201"], ["202", "bench-202"]], ["202", "bench-202"], { autoanswer: true });
const desktop = await Desktop.start({ keyring: true });
try {
  const app = await desktop.start();
  const page = app.page;
  const loaded = await page.evaluate(() => performance.timeOrigin + performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd);
  console.log(`program start to page ready: ${(loaded - app.startedAt).toFixed(0)} ms`);

  await page.evaluate((domain) => window.invoke("save_account", {
    id: null, label: "", enabled: true, password: "bench-201",
    account: { display_name: "", username: "201", domain, transport: "udp", regint: 300, srtp: "off", pbx: false },
  }).catch(() => null), lab.domain);
  await until(() => page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type === "REGISTER_OK")),
    "the registration", 20000);

  // Engine start: a restart's start thread, from its launch to the end-of-start event.
  const starts = [];
  for (let i = 0; i < 3; i++) {
    starts.push(await page.evaluate(() => new Promise((resolve) => {
      let t0 = 0;
      window.listen("sip-event", (e) => {
        if (t0 && e.payload && e.payload.type === "STATE") resolve(performance.now() - t0);
      });
      window.invoke("restart_engine", {}).then(() => { t0 = performance.now(); });
    })));
    await until(() => page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type === "REGISTER_OK")),
      "the registration", 20000);
  }
  console.log(`engine start to ENGINE_READY (restart's start): ${stats(starts)}`);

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
    await new Promise((r) => setTimeout(r, 300));
  }
  console.log(`dial to CALL_ESTABLISHED through the program: ${stats(dials)}`);

  await new Promise((r) => setTimeout(r, 2000));
  let prog = { rss: 0, pss: 0 };
  let engine = null;
  for (const pid of [app.pid, ...descendants(app.pid)]) {
    const m = memory(pid);
    if (m.name === "baresip") { engine = m; continue; }
    prog.rss += m.rss;
    prog.pss += m.pss;
  }
  console.log(`program with its web processes, idle: RSS ${mib(prog.rss)}, PSS ${mib(prog.pss)}`);
  if (engine) console.log(`engine, idle: RSS ${mib(engine.rss)}, PSS ${mib(engine.pss)}`);
} finally {
  await desktop.stop();
  await lab.stop();
}
