// The real program keeps its window responsive while commands wait: a stand-in engine that
// leaves dial, answer and the audio devices unanswered, a keyring that stopped answering, and
// file dialogs left open while a support request is made.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Desktop, until } from "./support/desktop.mjs";
import { BUSY_MS, Stalled } from "./support/stalled.mjs";

const NOT_ACTIVATED = "Questo PC non è attivato con il portale: scrivi all'assistenza (supporto@nuvora.it)";

let desktop, program, nuvora;

before(async () => {
  desktop = await Desktop.start({ wm: true, keyring: true });
  program = await Stalled.start(desktop);
  nuvora = program.nuvora;
});

after(async () => {
  await desktop?.stop();
});

const start = (key, name, args) => program.start(key, name, args);
const answer = (key) => program.answer(key);
const call = (key, name, args) => program.call(key, name, args);

test("dial, answer and the audio devices wait for a stalled engine; the page answers meanwhile", async () => {
  await call("account", "save_account", {
    id: null, label: "Ufficio", enabled: true, password: "pw-201",
    account: { display_name: "Nuvora", username: "201", domain: "127.0.0.1", transport: "udp", regint: 300, srtp: "off", pbx: false },
  });
  // Sent together: they wait one after the other, in the order they were sent.
  const { held, early } = await program.measureWaits();
  console.log(`GUI thread busy at most (ms) while each waits: ${JSON.stringify(held)}, goal ≤ ${BUSY_MS}`);
  for (const [key, ms] of Object.entries(held)) assert.ok(ms <= BUSY_MS, `${key}: ${ms} ms`);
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
    const most = await program.longest(20);
    console.log(`GUI thread busy at most while the keyring waits: ${most.toFixed(1)} ms, goal ≤ ${BUSY_MS}`);
    assert.equal(await answer("stalled"), null, "the save did not wait for the keyring");
    assert.ok(most <= BUSY_MS, `${most.toFixed(1)} ms`);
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
