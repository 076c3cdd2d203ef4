// The real program keeps its window responsive while commands wait: a stand-in engine that
// leaves dial, answer and the audio devices unanswered, a keyring that stopped answering, and
// file dialogs left open while a support request is made. Every remote-debugging message
// passes through the GUI thread, so the wall time of a trivial evaluation is the time that
// thread was held.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, fakeEngine, until } from "./support/desktop.mjs";

// Goal: the GUI thread never busy more than 50 ms while the engine does not answer.
const BUSY_MS = 50;
const NOT_ACTIVATED = "Questo PC non è attivato con il portale: scrivi all'assistenza (supporto@nuvora.it)";

const stalled = {
  commands: {
    nvversion: [{ reply: { ok: true, data: "2" } }],
    nvdial: [{ hold: "dial" }],
    accept: [{ hold: "accept" }],
    nvdevices: [{ hold: "devices" }],
  },
};

let desktop, nuvora;

before(async () => {
  desktop = await Desktop.start({ wm: true, keyring: true });
  nuvora = await desktop.start([], {
    driver: "raw",
    env: { NUVORA_BARESIP: fakeEngine, NUVORA_FAKE_SCRIPT: JSON.stringify(stalled) },
  });
  // Running and given its (empty) account list.
  await until(() => engineLog().includes("recv uadelall"), "the stand-in engine", 30000);
});

after(async () => {
  await desktop?.stop();
});

const engineLog = () => {
  try {
    return fs.readFileSync(path.join(desktop.dataDir, "engine", "engine.log"), "utf8");
  } catch {
    return "";
  }
};

// Starts a command in the page and returns at once; its answer lands in window.__answers[key].
async function start(key, name, args) {
  const k = JSON.stringify(key);
  await nuvora.raw.evaluate(`(window.__answers ||= {}, window.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(
    (value) => { window.__answers[${k}] = { ok: true, value, at: Date.now() }; },
    (error) => { window.__answers[${k}] = { ok: false, error, at: Date.now() }; }), true)`);
}
const answer = (key) => nuvora.raw.evaluate(`window.__answers?.[${JSON.stringify(key)}] ?? null`);
const call = async (key, name, args) => {
  await start(key, name, args);
  return until(() => answer(key), "the answer to " + name, 30000);
};

// The wall time of one trivial evaluation, in ms.
async function busy() {
  const t0 = performance.now();
  await nuvora.raw.send("Runtime.evaluate", { expression: "1" });
  return performance.now() - t0;
}

// The longest of `n` evaluations 100 ms apart.
async function longest(n = 10) {
  let most = 0;
  for (let i = 0; i < n; i++) {
    most = Math.max(most, await busy());
    await sleep(100);
  }
  return most;
}

test("dial, answer and the audio devices wait for a stalled engine; the page answers meanwhile", async () => {
  await call("account", "save_account", {
    id: null, label: "Ufficio", enabled: true, password: "pw-201",
    account: { display_name: "Nuvora", username: "201", domain: "127.0.0.1", transport: "udp", regint: 300, srtp: "off", pbx: false },
  });
  const from = engineLog().length;
  const received = (command) => engineLog().slice(from).includes(`recv ${command} `);
  // Sent together, each one's sending timed too: they wait one after the other, in the order
  // they were sent.
  const held = {}, early = [];
  const sent = [["dial", "dial", { target: "202" }, "nvdial"], ["answer", "answer", { callId: "c-1" }, "accept"],
    ["audio", "get_audio", {}, "nvdevices"]];
  for (const [key, name, args] of sent) {
    const t0 = performance.now();
    await start(key, name, args);
    held[key] = performance.now() - t0;
  }
  for (const [key, , , command] of sent) {
    await until(() => received(command), `the engine to receive ${command}`, 15000);
    held[key] = Math.round(Math.max(held[key], await longest()));
    if (await answer(key)) early.push(key);
  }
  console.log(`GUI thread busy at most (ms) while each waits: ${JSON.stringify(held)}, goal < ${BUSY_MS}`);
  for (const [key, ms] of Object.entries(held)) assert.ok(ms < BUSY_MS, `${key}: ${ms} ms`);
  assert.deepEqual(early, [], "answered before the samples ended: not measured while waiting");

  const answers = {};
  for (const key of ["dial", "answer", "audio"]) answers[key] = await until(() => answer(key), key, 15000);
  assert.deepEqual(
    Object.fromEntries(Object.entries(answers).map(([k, a]) => [k, { ok: a.ok, error: a.error }])),
    {
      dial: { ok: false, error: "timeout del comando 'nvdial'" },
      answer: { ok: false, error: "timeout del comando 'accept'" },
      audio: { ok: false, error: "timeout del comando 'nvdevices'" },
    });
  assert.ok(answers.dial.at <= answers.answer.at && answers.answer.at <= answers.audio.at,
    "answered in the order sent");
  // The commands after them run as before.
  const contacts = await call("contacts", "list_contacts", {});
  assert.deepEqual({ ok: contacts.ok, value: contacts.value }, { ok: true, value: [] });
});

test("saving an account waits for a keyring that stopped, the page answers meanwhile, the save ends when it answers", async () => {
  const saved = await call("first", "save_account", {
    id: null, label: "Casa", enabled: true, password: "pw-301",
    account: { display_name: "", username: "301", domain: "127.0.0.1", transport: "udp", regint: 300, srtp: "off", pbx: false },
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  process.kill(desktop.keyringPid, "SIGSTOP");
  let resumed = false;
  try {
    await start("stalled", "save_account", {
      id: saved.value, label: "Casa", enabled: true, password: "pw-302",
      account: { display_name: "", username: "301", domain: "127.0.0.1", transport: "udp", regint: 300, srtp: "off", pbx: false },
    });
    const most = await longest(20);
    console.log(`GUI thread busy at most while the keyring waits: ${most.toFixed(1)} ms, goal ${BUSY_MS}`);
    assert.equal(await answer("stalled"), null, "the save did not wait for the keyring");
    assert.ok(most < BUSY_MS, `${most.toFixed(1)} ms`);
    process.kill(desktop.keyringPid, "SIGCONT");
    resumed = true;
    const done = await until(() => answer("stalled"), "the save once the keyring answers", 30000);
    assert.deepEqual({ ok: done.ok, value: done.value }, { ok: true, value: saved.value });
  } finally {
    if (!resumed) process.kill(desktop.keyringPid, "SIGCONT");
  }
});

// The program's visible windows titled `title`.
async function dialogs(title) {
  const out = await desktop.x("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(nuvora.pid), "--name", "^" + title + "$"])
    .catch(() => "");
  return out.trim().split("\n").filter(Boolean);
}

async function cancel(win) {
  await desktop.x("xdotool", ["windowactivate", win]).catch(() => {});
  await desktop.x("xdotool", ["windowfocus", "--sync", win]);
  await desktop.x("xdotool", ["key", "--clearmodifiers", "Escape"]);
}

test("file dialogs left open take no worker from a support request, and each answers when cancelled", async () => {
  // More dialogs than there are workers for the async commands.
  const opened = [
    ["export", "backup_export", "Salva il backup della configurazione"],
    ["restore", "backup_open", "Ripristina una configurazione"],
    ["moh", "moh_choose", "Musica di attesa"],
    ["import1", "import_contacts", "Importa contatti"],
    ["import2", "import_contacts", "Importa contatti"],
  ];
  for (const [key, name] of opened) await start(key, name, {});
  await until(async () => {
    const counts = await Promise.all(opened.map(([, , title]) => dialogs(title).then((w) => w.length)));
    return counts.every((n, i) => n === (opened[i][2] === "Importa contatti" ? 2 : 1));
  }, "five dialogs open", 20000);

  // Not activated at a portal: the request is refused at once with its reason.
  const support = await call("support", "support_create", { oggetto: "Aiuto", descrizione: "Non sento", priorita: "normale", allega: false });
  assert.deepEqual({ ok: support.ok, error: support.error }, { ok: false, error: NOT_ACTIVATED });

  // Only the dialog opened last takes input, as modal dialogs do: cancelled one at a time,
  // each answers at once while the others stay open.
  const pending = async () => {
    const out = [];
    for (const [key] of opened) if (!(await answer(key))) out.push(key);
    return out;
  };
  for (let left = opened.length; left > 0; left--) {
    assert.equal((await pending()).length, left);
    const answered = () => until(async () => (await pending()).length < left, "an answer", 1500)
      .then(() => true, () => false);
    const windows = (await Promise.all(opened.map(([, , title]) => dialogs(title)))).flat();
    for (const win of new Set(windows)) {
      await cancel(win);
      if (await answered()) break;
    }
    assert.equal((await pending()).length, left - 1, "one dialog answered");
  }
  for (const [key] of opened) {
    const a = await answer(key);
    assert.deepEqual({ ok: a.ok, value: a.value }, { ok: true, value: null }, key);
  }
});
