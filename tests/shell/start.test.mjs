// The real program's start without a folder of the user's for its data: it refuses to start
// rather than keep the user's data in a folder that every user of the machine shares.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { program } from "./support/desktop.mjs";

test("without HOME and XDG_DATA_HOME the program ends with the reason and writes nothing", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvora-start-"));
  const run = path.join(dir, "run");
  fs.mkdirSync(run, { mode: 0o700 });
  const shared = "/tmp/.local/share/it.nuvora.softphone";
  const sharedBefore = fs.existsSync(shared);
  const env = { PATH: process.env.PATH, QT_QPA_PLATFORM: "offscreen", XDG_RUNTIME_DIR: run };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  try {
    const child = spawn(program, [], { env, cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (b) => { stderr += b; });
    const code = await new Promise((resolve) => child.on("exit", (c) => resolve(c)));
    assert.equal(code, 1, stderr);
    assert.match(stderr, /Nuvora non può partire: .*HOME/);
    if (!sharedBefore) assert.equal(fs.existsSync(shared), false);
    assert.deepEqual(fs.readdirSync(dir).sort(), ["run"]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
