// The real program's start: without a folder of the user's for its data it refuses to start
// rather than keep the user's data in a folder that every user of the machine shares; drawn in
// software, what it prints at start says nothing of OpenGL and keeps Qt's real warnings.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { Desktop, program, until } from "./support/desktop.mjs";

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

// What the program prints once its page and engine are up, started in `desktop` with `env`.
async function startUpOutput(desktop, env = {}) {
  const app = await desktop.start([], { env });
  await until(async () => (await app.page.locator("#reg-text").textContent()) === "Non configurato",
    "the page and the engine to be up", 30000);
  const output = app.output;
  await app.stop();
  return output;
}

test("drawn in software, the start says nothing of OpenGL and keeps Qt's real warnings", async (t) => {
  const desktop = await Desktop.start({ wm: true });
  t.after(() => desktop.stop());
  // A real fault to be told: a runtime folder others may read.
  fs.chmodSync(desktop.env.XDG_RUNTIME_DIR, 0o755);
  const output = await startUpOutput(desktop);
  assert.doesNotMatch(output, /OpenGL|GLX|EGL|graphics backend|GL Type|QSG RHI|qt\.webenginecontext/i, output);
  assert.match(output, /QStandardPaths: wrong permissions on runtime directory/, output);

  // The web engine's account of its graphics is there for whoever asks for it.
  fs.chmodSync(desktop.env.XDG_RUNTIME_DIR, 0o700);
  const asked = await startUpOutput(desktop, { QT_LOGGING_RULES: "qt.webenginecontext.info=true" });
  assert.match(asked, /GL Type: disabled/, asked);
});
