// Call links reaching the real program: at launch, from a second start, through the
// desktop's link handling, and one running copy however many starts there are.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import { Desktop, program, root, until } from "./support/desktop.mjs";

const run = promisify(execFile);
let desktop, nuvora;

before(async () => {
  desktop = await Desktop.start({ wm: true });
});

after(async () => {
  await desktop?.stop();
});

// A later start of the program: hands its arguments over and ends by itself.
async function secondStart(args) {
  const p = await desktop.start(args, { driver: null });
  const { code } = await p.exited(15000);
  return code;
}

test("a link the program was started with reaches the page two seconds later", async () => {
  nuvora = await desktop.start(["TEL:+39 02 1234", "--ignored", "https://example.org/"]);
  await nuvora.collect("dial-request");
  const got = await until(async () => {
    const events = await nuvora.page.evaluate(() => window.__events["dial-request"]);
    return events.length && events;
  }, "the launch link", 15000);
  // The scheme is written the way the desktop writes links: in lower case.
  assert.deepEqual(got.map((e) => e.payload), ["tel:+39 02 1234"]);
  assert.ok(got[0].at - nuvora.startedAt >= 2000, `came after ${got[0].at - nuvora.startedAt} ms`);
});

test("a second start hands its links over, in order and unchanged, then ends", async () => {
  const win = await nuvora.window();
  await desktop.x("xdotool", ["windowminimize", win]);
  await until(async () => (await desktop.wmState(win)) === "Iconic", "the window minimised");

  assert.equal(await secondStart(["TEL:+39 02 5555", "sips:a@b", "mailto:x@y", "0212345", "callto:bob", "sip:201@pbx"]), 0);
  const payloads = await until(async () => {
    const p = await nuvora.events("dial-request");
    return p.length >= 4 && p;
  }, "the handed-over links");
  assert.deepEqual(payloads, ["tel:+39 02 1234", "TEL:+39 02 5555", "callto:bob", "sip:201@pbx"]);
  // The window came forward before the page heard of the links.
  await until(() => desktop.shown(win), "the window shown again");
  assert.ok(nuvora.running());
});

test("a second start without links only brings the window forward", async () => {
  const win = await nuvora.window();
  await desktop.x("xdotool", ["windowminimize", win]);
  await until(async () => (await desktop.wmState(win)) === "Iconic", "the window minimised");
  const before = (await nuvora.events("dial-request")).length;
  assert.equal(await secondStart([]), 0);
  await until(() => desktop.shown(win), "the window shown again");
  await sleep(300);
  assert.equal((await nuvora.events("dial-request")).length, before);
});

test("the desktop's own link handling opens tel links with the program", async () => {
  // The packaged desktop entry, pointed at this build.
  const apps = path.join(desktop.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const entry = fs.readFileSync(path.join(root, "packaging/linux/it.nuvora.softphone.desktop"), "utf8")
    .replace(/^Exec=nuvora /m, `Exec=${program} `);
  fs.writeFileSync(path.join(apps, "it.nuvora.softphone.desktop"), entry);
  await run("update-desktop-database", [apps], { env: desktop.env });
  for (const scheme of ["tel", "callto", "sip"]) {
    const { stdout } = await run("xdg-mime", ["query", "default", "x-scheme-handler/" + scheme], { env: desktop.env });
    assert.equal(stdout.trim(), "it.nuvora.softphone.desktop", scheme);
  }
  const before = (await nuvora.events("dial-request")).length;
  await run("xdg-open", ["tel:0299887766"], { env: desktop.env, timeout: 15000 });
  const payloads = await until(async () => {
    const p = await nuvora.events("dial-request");
    return p.length > before && p;
  }, "the link from xdg-open");
  assert.equal(payloads.at(-1), "tel:0299887766");
});

test("three simultaneous starts leave one program, which still takes links", async () => {
  await nuvora.stop();
  assert.equal(nuvora.proc.exitCode ?? nuvora.proc.signalCode, 0);
  const starts = await Promise.all([0, 1, 2].map(() => desktop.start([], { driver: null })));
  await sleep(3000);
  const alive = starts.filter((p) => p.running());
  assert.equal(alive.length, 1, "one copy runs");
  for (const p of starts.filter((s) => !s.running())) assert.equal(p.proc.exitCode, 0);
  // The survivor is the running copy: a further start hands over to it and ends.
  assert.equal(await secondStart(["tel:1"]), 0);
  assert.ok(alive[0].running());
});
