// The program as `cmake --install` leaves it in a prefix of its own, started the way its desktop
// entry says with that prefix on PATH and nothing pointing into the build: it finds its engine
// and resources beside itself, registers at kamailio and places a call.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Desktop, until, root, binDir } from "../shell/support/desktop.mjs";
import { Lab } from "./support/lab.mjs";

const run = promisify(execFile);
const artifacts = path.join(root, "tests", "e2e", "artifacts");
const buildDir = process.env.NUVORA_BUILD_DIR || path.dirname(binDir);

// The first file named `name` in the folders of `PATH`, as a shell would find it.
function onPath(name, PATH) {
  for (const dir of PATH.split(":")) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) return file;
  }
  return null;
}

test("an installed program finds its engine and resources, registers and calls", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const prefix = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "nuvora-install-")));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  await run("cmake", ["--install", buildDir, "--prefix", prefix]);

  // On PATH only the program: a shell still finds Debian's own baresip, not the engine.
  const PATH = path.join(prefix, "bin") + ":" + process.env.PATH;
  assert.deepEqual(fs.readdirSync(path.join(prefix, "bin")), ["nuvora"]);
  assert.notEqual(path.dirname(onPath("baresip", PATH) ?? "/none"), path.join(prefix, "bin"));

  // The desktop entry is valid, its program is the one on PATH and its icon is installed.
  const entryFile = path.join(prefix, "share", "applications", "it.nuvora.softphone.desktop");
  await run("desktop-file-validate", [entryFile]);
  const entry = fs.readFileSync(entryFile, "utf8");
  const exe = onPath(entry.match(/^Exec=(\S+)/m)[1], PATH);
  assert.equal(exe, path.join(prefix, "bin", "nuvora"));
  const icon = entry.match(/^Icon=(.+)$/m)[1];
  for (const size of ["48x48", "128x128"]) {
    assert.ok(fs.existsSync(path.join(prefix, "share", "icons", "hicolor", size, "apps", icon + ".png")), size);
  }
  // Nothing the installed programs load is looked for in the build.
  const realExe = fs.realpathSync(exe);
  const engine = path.join(path.dirname(realExe), "baresip");
  for (const file of [realExe, engine]) {
    const { stdout } = await run("readelf", ["-d", file]);
    assert.ok(!stdout.includes(buildDir), `${file} has a run path into the build:\n${stdout}`);
  }

  const lab = await Lab.start([["201", "pw-201-inst"], ["202", "pw-202-inst"]], ["202", "pw-202-inst"]);
  t.after(() => lab.stop());
  const desktop = await Desktop.start({ wm: true, keyring: true });
  t.after(() => desktop.stop());
  assert.deepEqual(Object.keys(desktop.env).filter((k) => k.startsWith("NUVORA")), []);
  const app = await desktop.start([], { exe, env: { PATH } });
  const page = app.page;
  const shot = (name) => page.screenshot({ path: path.join(artifacts, "install-" + name + ".png") });
  const pill = () => page.locator("#reg-text").textContent();
  const waitPill = (want, what) => until(async () => (await pill()).startsWith(want), what, 20000);

  // The engine that runs is the installed one, and it was given the installed resources.
  await page.locator("#account-form").waitFor({ state: "visible", timeout: 20000 });
  await waitPill("Non configurato", "the installed engine to start");
  const { stdout } = await run("pgrep", ["-P", String(app.pid), "-x", "baresip"]);
  assert.equal(fs.readlinkSync(`/proc/${stdout.trim().split("\n")[0]}/exe`), engine);
  const engineDir = path.join(desktop.dataDir, "engine");
  const resources = path.join(path.dirname(realExe), "resources");
  assert.ok(fs.readFileSync(path.join(engineDir, "moh.wav")).equals(fs.readFileSync(path.join(resources, "sounds", "moh.wav"))));
  assert.ok(fs.readFileSync(path.join(engineDir, "cacert.pem"), "utf8").includes("BEGIN CERTIFICATE"));

  const form = page.locator("#account-form");
  await form.locator("[name=username]").pressSequentially("201");
  await form.locator("[name=password]").pressSequentially("pw-201-inst");
  await form.locator("[name=domain]").pressSequentially(lab.domain);
  await form.locator("button[type=submit]").click();
  await waitPill("In linea", "the line to register");
  await shot("01-registered");

  await page.fill("#number", "202");
  await page.click("#call-btn");
  const ringing = await lab.event((e) => e.type === "CALL_INCOMING", "the far end to ring");
  assert.ok(ringing.peeruri.startsWith("sip:201@"), ringing.peeruri);
  assert.equal((await lab.command("accept", ringing.id)).ok, true);
  await until(async () => /^\d+:\d\d$/.test(await page.locator("#call-state").textContent()), "the call to be established");
  await shot("02-talking");
  await page.click("#hangup-btn");
  await lab.event((e) => e.type === "CALL_CLOSED" && e.id === ringing.id, "the far end to hang up");
});
