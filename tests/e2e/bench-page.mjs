// Figures of the page at a user's scale, measured in one run (not a test): the real program in
// a private desktop with a window manager, 10,000 contacts and 500 calls in its files, a PBX
// account watching 100 and then 1,000 colleagues' extensions at kamailio. Each figure beside
// its goal and the figure measured before the page was reworked.
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, until } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const CONTACTS = 10000;
const CALLS = 500;
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => v.toFixed(1) + " ms";
const stats = (list) => `median ${median(list).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} (n=${list.length})`;
const goal = (value, limit, unit) => `goal <= ${limit} ${unit}: ${value <= limit ? "met" : "MISSED"}`;

function line(what, value, goalText, before) {
  console.log(`  ${what.padEnd(52)} ${value.padStart(30)}   ${goalText}${before ? "; before: " + before : ""}`);
}

const hex = (i) => i.toString(16).padStart(16, "0");

// `extensions` of the contacts are colleagues, with an extension 1000 on; every contact has a
// mobile number, a third a company.
function book(extensions) {
  const every = CONTACTS / extensions;
  const list = [];
  for (let i = 0; i < CONTACTS; i++) {
    const phones = [{ label: "Cellulare", number: "+39 333 " + String(1000000 + i) }];
    if (i % every === 0) phones.push({ label: "Interno", number: String(1000 + i / every) });
    const surname = ["Rossi", "Bianchi", "Verdi", "Russo", "Ferrari", "Esposito", "Romano", "Colombo"][i % 8];
    list.push({
      id: hex(i + 1), name: `${surname} ${String(i).padStart(5, "0")}`, company: i % 3 ? "" : "Ditta " + (i % 97),
      phones, email: "", notes: "", source: "local",
    });
  }
  return list;
}

// Calls with contacts of the book, newest first.
function history() {
  const now = Math.floor(Date.now() / 1000);
  const list = [];
  for (let i = 0; i < CALLS; i++) {
    list.push({
      id: hex(0x100000 + i), direction: i % 2 ? "incoming" : "outgoing",
      peer_uri: `sip:0333${1000000 + i * 17}@pbx.test`, peer_name: null, started_at: now - i * 900,
      answered: i % 3 !== 0, duration_secs: i % 3 ? 60 + i : 0, end_reason: null, forwarded_to: null, account: null,
    });
  }
  return list;
}

// Installed in the page before the account is saved: the long tasks, each extension state's
// arrival, the registration's arrival and the moment the pill says so.
async function record(page) {
  await page.evaluate(async () => {
    const r = { long: [], states: [], registered: null, pill: null, drawn: [] };
    window.__scale = r;
    // Runs `fn` once the next frame has been drawn: a task queued from its animation callback
    // runs after the frame's own work.
    window.__afterFrame = (fn) => requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = fn;
      c.port2.postMessage(0);
    });
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) r.long.push({ at: e.startTime, ms: e.duration });
    }).observe({ entryTypes: ["longtask"] });
    // The observer is proved on a task of its own making before it counts the page's.
    await new Promise((resolve) => setTimeout(() => {
      const t0 = performance.now();
      while (performance.now() - t0 < 80) { /* busy */ }
      resolve();
    }));
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (!r.long.some((t) => t.ms >= 80)) throw new Error("the page reports no long tasks");
    r.long = [];
    await window.listen("ext-state", (e) => {
      r.states.push({ at: performance.now(), number: e.payload.number, state: e.payload.state });
      // The frame after this arrival, when the page has drawn what came before it.
      const n = r.states.length;
      window.__afterFrame(() => r.drawn.push({ n, at: performance.now() }));
    });
    await window.listen("sip-event", (e) => {
      if (e.payload && e.payload.type === "REGISTER_OK" && r.registered === null) r.registered = performance.now();
    });
    new MutationObserver(() => {
      if (r.pill === null && document.getElementById("reg-text").textContent.startsWith("In linea")) r.pill = performance.now();
    }).observe(document.getElementById("reg-text"), { childList: true, characterData: true, subtree: true });
  });
}

// Until every extension has a state and none has come for `quiet` ms (or `limit` ms passed).
async function statesSettled(page, extensions, limit) {
  const start = Date.now();
  let last = -1;
  let since = Date.now();
  for (;;) {
    const r = await page.evaluate(() => ({ n: window.__scale.states.length, numbers: new Set(window.__scale.states.map((s) => s.number)).size }));
    if (r.n !== last) {
      last = r.n;
      since = Date.now();
    }
    if (r.numbers >= extensions && Date.now() - since > 3000) return true;
    if (Date.now() - start > limit) return false;
    await sleep(250);
  }
}

async function startProgram(desktop, extensions) {
  desktop.writeSetting("contacts.json", book(extensions));
  desktop.writeSetting("history.json", history());
  const app = await desktop.start();
  await until(() => app.page.evaluate(() => window.invoke("registration_state", {}).then((r) => r.type === "NO_ACCOUNT")),
    "the engine", 30000);
  // The start-up has drawn the phone view and the speed keys.
  await until(() => app.page.evaluate(() => document.getElementById("view-phone").classList.contains("active")
    || document.getElementById("view-settings").classList.contains("active")), "the first view", 20000);
  const win = await app.window();
  await desktop.x("xdotool", ["windowactivate", "--sync", win]).catch(() => {});
  return app;
}

async function watchExtensions(app, lab, extensions, before) {
  const page = app.page;
  await record(page);
  await page.evaluate((domain) => window.invoke("save_account", {
    id: null, label: "Centralino", enabled: true, password: "bench-201",
    account: { display_name: "", username: "201", domain, transport: "udp", regint: 300, srtp: "off", pbx: true },
  }), lab.domain);
  // As the account form does after a save: the page reads the accounts again (a PBX line now).
  await page.evaluate(async () => (await import("/js/accounts.js")).loadAccounts());
  const done = await statesSettled(page, extensions, extensions > 100 ? 180000 : 90000);
  await sleep(500);
  const r = await page.evaluate(() => window.__scale);
  const numbers = new Set(r.states.map((s) => s.number));
  console.log(`${extensions} extensions watched (${numbers.size} with a state${done ? "" : ", not all before the limit"}, ${r.states.length} state events)`);
  if (r.registered !== null && r.pill !== null) {
    line("REGISTER_OK at the page to the pill showing it", ms(r.pill - r.registered), "anchor: a frame or two", before.pill);
  }
  if (r.states.length === 0) return;
  const first = r.states[0].at;
  const lastArrival = r.states[r.states.length - 1].at;
  const drawn = r.drawn.find((d) => d.n === r.states.length);
  if (r.registered !== null) {
    line("REGISTER_OK to the first state at the page", ms(first - r.registered), "anchor: the engine's pace");
  }
  line("first state to the last at the page", ms(lastArrival - first), "anchor: the engine's pace");
  if (drawn) {
    line("last state at the page to its frame", ms(drawn.at - lastArrival),
      goal(drawn.at - lastArrival, extensions > 100 ? 2000 : 1000, "ms"), before.states);
  }
  const during = r.long.filter((t) => t.at + t.ms >= (r.registered ?? first) && t.at <= lastArrival + 1000);
  const longest = during.reduce((m, t) => Math.max(m, t.ms), 0);
  line("longest task while the states came", ms(longest) + ` (${during.length} over 50 ms)`, goal(longest, 100, "ms"), before.long);
  // What shows is each number's last state.
  const wanted = new Map(r.states.map((s) => [s.number, s.state]));
  const wrong = await page.evaluate((entries) => {
    const texts = { free: "libero", ringing: "squilla", busy: "al telefono", offline: "non connesso", unknown: "stato sconosciuto" };
    let bad = 0;
    for (const [number, state] of entries) {
      const o = document.querySelector(`#contact-suggest option[value="${number}"]`);
      if (!o || !o.label.endsWith(" — " + (texts[state] || state))) bad++;
    }
    return bad;
  }, [...wanted]);
  line("extensions whose last state is not shown", String(wrong), "goal 0: " + (wrong === 0 ? "met" : "MISSED"));
}

// Key to the frame after it, for each key typed into the search field and then taken back.
async function searchFigures(page) {
  await page.locator("button[data-view=contacts]").click();
  await page.locator("#contact-search").click();
  await page.evaluate(() => {
    const r = { keys: [] };
    window.__search = r;
    const field = document.getElementById("contact-search");
    field.addEventListener("keydown", (e) => { r.down = e.timeStamp; });
    field.addEventListener("input", () => {
      const down = r.down;
      window.__afterFrame(() => {
        r.keys.push({ ms: performance.now() - down, listed: document.querySelectorAll("#contacts > li").length });
      });
    });
  });
  const word = "rossi 0";
  for (const key of [...word]) {
    await page.keyboard.press(key === " " ? "Space" : key);
    await sleep(150);
  }
  for (let i = 0; i < word.length; i++) {
    await page.keyboard.press("Backspace");
    await sleep(150);
  }
  const r = await page.evaluate(() => window.__search.keys);
  line(`search, a key to its frame (${r.length} keys, 10,000 contacts)`, stats(r.map((k) => k.ms)),
    goal(Math.max(...r.map((k) => k.ms)), 50, "ms"), "3-6 s a key");
}

// The history tab from its click to the frame that shows the calls.
async function historyFigures(page) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    await page.locator("button[data-view=phone]").click();
    await sleep(300);
    times.push(await page.evaluate(() => new Promise((resolve) => {
      const list = document.getElementById("history");
      const t0 = performance.now();
      const seen = new MutationObserver(() => {
        if (list.children.length === 0) return;
        seen.disconnect();
        window.__afterFrame(() => resolve(performance.now() - t0));
      });
      seen.observe(list, { childList: true });
      document.querySelector("button[data-view=history]").click();
    })));
  }
  line(`history of ${CALLS} calls, tab to its frame`, stats(times), goal(median(times), 100, "ms"), "733 ms");
}

// Dial to established at the page, the far end answering at once, with the book loaded.
async function dialFigures(page, lab) {
  await page.evaluate(() => {
    window.__dial = null;
    window.listen("sip-event", (e) => {
      const p = e.payload || {};
      const b = window.__dial;
      if (!b) return;
      if (p.type === "CALL_OUTGOING") b.id = p.id;
      if (p.type === "CALL_ESTABLISHED" && p.id === b.id && !b.done) {
        b.done = true;
        const took = performance.now() - b.t0;
        window.invoke("hangup", { callId: p.id }).then(() => b.resolve(took), b.reject);
      }
    });
  });
  const dials = [];
  for (let i = 0; i < 5; i++) {
    dials.push(await page.evaluate(() => new Promise((resolve, reject) => {
      window.__dial = { t0: performance.now(), id: null, done: false, resolve, reject };
      window.invoke("dial", { target: "202" }).catch(reject);
    })));
    await sleep(2000);
  }
  line("dial to CALL_ESTABLISHED at the page, 10,000 contacts", stats(dials), "anchor: the program bench's, without contacts",
    "100 ms (31.5 ms without contacts)");
}

const lab = await Lab.start([["201", "bench-201"], ["202", "bench-202"]], ["202", "bench-202"], { autoanswer: true });
try {
  for (const extensions of (process.env.NUVORA_BENCH_EXTENSIONS || "100,1000").split(",").map(Number)) {
    const desktop = await Desktop.start({ wm: true, keyring: true });
    try {
      const app = await startProgram(desktop, extensions);
      const before = extensions > 100
        ? { states: "not done after 180 s", long: "1.35 s", pill: "" }
        : { states: "57.6 s after REGISTER_OK", long: "1.35 s (57 s of long tasks)", pill: "32.7 s" };
      await watchExtensions(app, lab, extensions, before);
      if (extensions === 100) {
        await searchFigures(app.page);
        await historyFigures(app.page);
        await dialFigures(app.page, lab);
      }
    } finally {
      await desktop.stop();
    }
  }
} finally {
  await lab.stop();
}
