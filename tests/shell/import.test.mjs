// The contact import in the real program: the page asks, the open dialog shows, a person types
// a file's path or cancels, and the address book and contacts.json follow.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, root, until, invoke } from "./support/desktop.mjs";

const fixtures = path.join(root, "tests", "core", "contacts", "fixtures", "import");
let desktop, nuvora;

before(async () => {
  desktop = await Desktop.start({ wm: true });
  nuvora = await desktop.start();
});

after(async () => {
  await desktop?.stop();
});

const call = (name, args) => invoke(nuvora.page, name, args);

// Starts import_contacts, answers its dialog with these xdotool commands, and gives the answer.
async function importAnswering(keys) {
  const answer = call("import_contacts", {});
  const dialog = await until(async () => {
    const out = await desktop.x("xdotool", ["search", "--onlyvisible", "--name", "^Importa contatti$"]).catch(() => "");
    return out.trim().split("\n").filter(Boolean)[0];
  }, "the open dialog", 20000);
  await sleep(300);
  await desktop.x("xdotool", ["windowactivate", "--sync", dialog]).catch(() => {});
  await desktop.x("xdotool", ["windowfocus", "--sync", dialog]);
  for (const k of keys) {
    await desktop.x("xdotool", k);
    await sleep(100);
  }
  return answer;
}

const book = () => path.join(desktop.dataDir, "contacts.json");

test("a cancelled dialog answers null and writes nothing", async () => {
  assert.deepEqual(await importAnswering([["key", "Escape"]]), { ok: true, value: null });
  assert.equal(fs.existsSync(book()), false);
  assert.deepEqual(await call("list_contacts", {}), { ok: true, value: [] });
});

test("a chosen export is imported, counted and written", async () => {
  const file = path.join(fixtures, "italian-export.csv");
  const r = await importAnswering([["type", "--delay", "5", file], ["key", "Return"]]);
  assert.deepEqual(r, { ok: true, value: { added: 3, skipped: 0 } });
  const listed = (await call("list_contacts", {})).value;
  assert.deepEqual(listed.map((c) => c.name), ["Magazzino Nord", "Mario Rossi", "Solo Numeri"]);
  assert.ok(listed.every((c) => c.source === "import" && /^[0-9a-f]{16}$/.test(c.id)));
  const mario = listed.find((c) => c.name === "Mario Rossi");
  assert.deepEqual(mario.phones, [{ label: "Ufficio", number: "06 1234 5678" },
                                  { label: "Cellulare", number: "+39 333 1234567" }]);
  assert.deepEqual(JSON.parse(fs.readFileSync(book(), "utf8")).map((c) => c.name),
                   ["Mario Rossi", "Magazzino Nord", "Solo Numeri"]);
});

test("a file the reader refuses fails with its text and leaves contacts.json as it was", async () => {
  const before = fs.readFileSync(book());
  const r = await importAnswering([["type", "--delay", "5", path.join(fixtures, "unclosed-quote.csv")],
                                   ["key", "Return"]]);
  assert.deepEqual(r, { ok: false,
    error: "file CSV non leggibile: virgolette non chiuse nel campo che inizia alla riga 3" });
  assert.deepEqual(fs.readFileSync(book()), before);
  // The same file again: nothing new, all of it counted as present.
  const again = await importAnswering([["type", "--delay", "5", path.join(fixtures, "italian-export.csv")],
                                       ["key", "Return"]]);
  assert.deepEqual(again, { ok: true, value: { added: 0, skipped: 3 } });
});
