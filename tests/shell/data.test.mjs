// A speed-key file cut short, through the real program: it starts with the default panel, says
// so in its log, and its next save keeps the user's bytes aside and says where.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { Desktop, until, invoke } from "./support/desktop.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const cutShort = path.join(here, "..", "core", "app", "fixtures", "cut-short", "keys.json");

let desktop, nuvora;

const call = (name, args) => invoke(nuvora.page, name, args);

before(async () => {
  desktop = await Desktop.start();
  fs.mkdirSync(desktop.dataDir, { recursive: true });
  fs.copyFileSync(cutShort, path.join(desktop.dataDir, "keys.json"));
  nuvora = await desktop.start();
});

after(async () => {
  await desktop?.stop();
});

test("a key panel cut short is named in the log and kept aside by the next save", async () => {
  const file = path.join(desktop.dataDir, "keys.json");
  const original = fs.readFileSync(cutShort);
  const keys = await call("get_keys");
  assert.equal(keys.ok, true);
  assert.equal(keys.value.count, 16);
  assert.deepEqual(keys.value.keys, Array(16).fill(null));
  await until(() => nuvora.output.includes(`Nuvora: ${file} non si legge (`), "the log naming the file");
  // Until the user saves, the file stays as it is.
  assert.deepEqual(fs.readFileSync(file), original);

  const saved = await call("save_keys", { panel: { count: 8, keys: [{ label: "Reception", number: "200" }] } });
  assert.equal(saved.ok, true, String(saved.error));
  const aside = fs.readdirSync(desktop.dataDir).filter((n) => n.startsWith("keys.json.unreadable-"));
  assert.equal(aside.length, 1, fs.readdirSync(desktop.dataDir).join(", "));
  assert.deepEqual(fs.readFileSync(path.join(desktop.dataDir, aside[0])), original);
  assert.deepEqual(JSON.parse(fs.readFileSync(file, "utf8")).keys[0], { label: "Reception", number: "200" });
  await until(() => nuvora.output.includes(
    `Nuvora: ${file} non si leggeva: messo da parte come ${path.join(desktop.dataDir, aside[0])}\n`),
  "the log saying where the file went");
});
