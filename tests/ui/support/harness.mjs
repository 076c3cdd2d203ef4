// Page-test harness: serves ui/ on loopback, runs Debian's chromium and a recording fake bridge.
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join, normalize, extname, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { before, after } from "node:test";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = normalize(join(here, "..", "..", "..", "ui"));
export const ARTIFACTS = process.env.NUVORA_UI_ARTIFACTS || join(here, "..", "artifacts");
const CHROMIUM = process.env.NUVORA_CHROMIUM || "/usr/bin/chromium";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch (e) {
  throw new Error("playwright-core is missing: run scripts/setup (npm ci in tests/ui)");
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

// The page's own files only, as the shell serves them; anything else is a 404.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const rel = path === "/" ? "index.html" : decodeURIComponent(path.slice(1));
    const file = normalize(join(UI_DIR, rel));
    if (!file.startsWith(UI_DIR + "/")) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream", "cache-control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`chromium not found at ${CHROMIUM} (Debian package chromium)`);
  const root = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: !root, // the sandbox cannot start as root; --no-sandbox only then
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A failure the core would send: the page must show `text` unchanged.
export class Refusal {
  constructor(text) {
    this.text = text;
  }
}
export const fail = (text) => new Refusal(text);

export function deferred() {
  let resolve;
  const promise = new Promise((ok) => (resolve = ok));
  return { promise, resolve };
}

export const ACCOUNT_A = {
  id: "a1", label: "Ufficio", enabled: true, managed: false, display_name: "Mario Rossi", username: "201",
  auth_user: null, domain: "pbx.test", transport: "udp", outbound_proxy: null, regint: 300, srtp: "off",
  pbx: true, name: "Ufficio", aor: "sip:201@pbx.test", has_password: true, is_default: true,
};
export const ACCOUNT_B = {
  ...ACCOUNT_A, id: "b2", label: "Cellulare", username: "0311234567", domain: "voip.test", pbx: false,
  name: "Cellulare", aor: "sip:0311234567@voip.test", is_default: false,
};

export function regOk(lines = [{ id: "a1", name: "Ufficio", aor: "sip:201@pbx.test", type: "REGISTER_OK", param: null }]) {
  return { type: "REGISTER_OK", param: null, accounts: lines };
}

// What the core answers unless a test says otherwise.
export function defaultAnswers() {
  return {
    get_accounts: { accounts: [ACCOUNT_A], default: "a1", max: 8 },
    registration_state: regOk(),
    provisioning_status: { managed: false, tenant: "", server: "", last_check: null, last_error: null, default_server: null },
    get_ext_states: {},
    list_contacts: [],
    get_keys: { count: 16, keys: new Array(16).fill(null), during_call: "blind", pickup_prefix: "**", side: false },
    get_forwarding: { enabled: false, target: "" },
    change_volume: ({ delta }) => ({ percent: delta > 0 ? 140 : delta < 0 ? 70 : 100, min: 25, max: 400 }),
    set_default_account: null,
    dial: ({ target }) => `sip:${target}@pbx.test`,
    answer: null,
    hangup: null,
    reject: null,
    deflect: null,
    set_hold: null,
    set_mute: null,
    send_dtmf: null,
    transfer: null,
    attended_transfer: "",
    get_history: [],
    clear_history: null,
    export_history: null,
    save_contact: ({ contact }) => ({ ...contact, id: contact.id || "0123456789abcdef" }),
    delete_contact: null,
    import_contacts: null,
    // The core stores the panel as sent, a blank number making its key vacant.
    save_keys: ({ panel }) => ({
      ...panel,
      keys: panel.keys.map((k) => (k && String(k.number).trim() ? { label: String(k.label || "").trim(), number: String(k.number).trim() } : null)),
    }),
    set_keys_side: null,
  };
}

// Installed before the page's modules: the two functions the shell gives the page, recording into __bridge.
const FAKE_BRIDGE = `(() => {
  const handlers = {};
  const violations = [];
  // Every subscription and command in the order the page made them: "listen event", "invoke cmd".
  const sequence = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective + " " + e.blockedURI));
  window.__bridge = {
    violations,
    sequence,
    listened: () => Object.keys(handlers),
    emit(event, payload) {
      for (const h of handlers[event] || []) h({ event, id: 1, payload });
    },
  };
  window.invoke = (cmd, args) => {
    sequence.push("invoke " + cmd);
    return window.__answer(cmd, args === undefined ? null : args).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
  };
  window.listen = (event, handler) => {
    sequence.push("listen " + event);
    (handlers[event] = handlers[event] || []).push(handler);
    return Promise.resolve(() => {});
  };
})();`;

// One page in its own browser context: `answers` replaces entries of the default table.
export async function openPhone(browser, server, opts = {}) {
  const answers = { ...defaultAnswers(), ...(opts.answers || {}) };
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 380, height: 640 },
    colorScheme: opts.colorScheme || "light",
    locale: "it-IT",
    timezoneId: "Europe/Rome",
    reducedMotion: "reduce",
  });
  const page = await context.newPage();
  const log = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push("pageerror: " + e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push("console: " + m.text());
  });
  await page.exposeFunction("__answer", async (cmd, args) => {
    log.push({ cmd, args });
    if (!(cmd in answers)) return { ok: false, error: `Command ${cmd} not found` };
    let a = answers[cmd];
    try {
      if (typeof a === "function") a = await a(args || {});
    } catch (e) {
      return { ok: false, error: String(e) };
    }
    if (a instanceof Refusal) return { ok: false, error: a.text };
    return { ok: true, value: a === undefined ? null : a };
  });
  if (opts.storage) {
    await page.addInitScript((s) => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  await page.addInitScript(FAKE_BRIDGE);
  await page.goto(server.url);

  const phone = {
    page,
    answers,
    log,
    errors,
    calls: (cmd) => log.filter((c) => c.cmd === cmd),
    commands: () => log.map((c) => c.cmd),
    async waitForCall(cmd, count = 1) {
      await waitUntil(() => phone.calls(cmd).length >= count, `${count} × ${cmd}; seen ${phone.commands().join(", ")}`);
      return phone.calls(cmd)[count - 1];
    },
    async emit(event, payload) {
      await page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
    },
    // One engine call event as the core relays it.
    async sip(type, id, extra = {}) {
      await phone.emit("sip-event", {
        event: true, class: "call", type, id, direction: "outgoing", peeruri: "sip:202@pbx.test",
        peerdisplayname: "", accountaor: "sip:201@pbx.test", ...extra,
      });
    },
    text: (selector) => page.locator(selector).textContent(),
    async waitText(selector, want) {
      try {
        await page.waitForFunction(([s, w]) => {
          const e = document.querySelector(s);
          return e !== null && e.textContent === w;
        }, [selector, want], { timeout: 5000 });
      } catch {
        assert.equal(await page.locator(selector).textContent(), want, `text of ${selector}`);
      }
    },
    waitShown: (selector) => page.locator(selector).waitFor({ state: "visible", timeout: 5000 }),
    waitGone: (selector) => page.locator(selector).waitFor({ state: "hidden", timeout: 5000 }),
    js: (fn, arg) => page.evaluate(fn, arg),
    visible: (selector) => page.locator(selector).isVisible(),
    async started() {
      await waitUntil(() => phone.calls("change_volume").length >= 1, "start-up to finish");
    },
    async shot(name) {
      await mkdir(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
    },
    async close() {
      const violations = await page.evaluate(() => window.__bridge.violations).catch(() => []);
      await context.close();
      assert.deepEqual(errors, [], "the page logged errors");
      assert.deepEqual(violations, [], "the page broke its content security policy");
    },
  };
  await phone.started();
  return phone;
}

export async function waitUntil(pred, what, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!pred()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((ok) => setTimeout(ok, 10));
  }
}

// A browser and a page server shared by the tests of one file.
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  // Each test gets its own page, closed (and checked for errors) when the test ends.
  env.open = async (t, opts) => {
    const phone = await openPhone(env.browser, env.server, opts);
    t.after(() => phone.close());
    return phone;
  };
  return env;
}
