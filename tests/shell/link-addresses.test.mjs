// Links that any local program can hand to the real program, seen from the network: one that
// would add header lines to the call or send it to another host places no call, and the page
// says why; an ordinary link reaches the host it names.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, artifacts, until } from "./support/desktop.mjs";

let desktop, nuvora;
const listeners = [];

// A UDP socket on host:port that keeps every datagram; port 0 takes any free one.
async function listen(host, port) {
  const socket = dgram.createSocket("udp4");
  socket.received = [];
  socket.on("message", (msg, from) => socket.received.push({ text: msg.toString("latin1"), from }));
  await new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(port, host, resolve);
  });
  listeners.push(socket);
  return socket;
}

before(async () => {
  desktop = await Desktop.start({ wm: true, keyring: true });
});

after(async () => {
  await desktop?.stop();
  for (const s of listeners) s.close();
});

async function secondStart(args) {
  const p = await desktop.start(args, { driver: null });
  const { code } = await p.exited(15000);
  return code;
}

test("a link that adds header lines or another host places no call; a plain one does", async () => {
  const named = await listen("127.0.0.1", 0);
  const port = named.address().port;
  const other = await listen("127.0.0.2", port);
  const at = `127.0.0.1:${port}`;
  // One line that registers nowhere and calls straight to the host a number or link names.
  desktop.writeSetting("accounts.json", {
    list: [{
      id: "0a1b2c3d", label: "Prova", enabled: true, managed: false, display_name: "", username: "201",
      auth_user: null, domain: at, transport: "udp", outbound_proxy: null, regint: 0, srtp: "off", pbx: false,
    }],
    default: "0a1b2c3d",
  });
  nuvora = await desktop.start([]);
  const page = nuvora.page;
  await until(() => page.evaluate(() => window.invoke("registration_state", {})
    .then((r) => (r.accounts || [])[0]?.type === "NO_REGISTER")), "the engine with the line", 30000);

  const hostile = [
    `sip:603@${at}?Subject=%0d%0aX-Evil:%20injected`,
    `sip:603@${at}?X-Extra=hello&Call-Info=%3Chttp://evil.example%3E;answer-after=0`,
    `sip:603@${at};maddr=127.0.0.2`,
    `sip:%00603@${at}`,
  ];
  for (const link of hostile) {
    // The toast is emptied first, so each refusal shows afresh.
    await page.evaluate(() => { document.getElementById("toast").textContent = ""; });
    assert.equal(await secondStart([link]), 0);
    await until(async () => (await page.locator("#toast").textContent()) === "Indirizzo SIP non valido",
      "the refusal of " + link, 15000);
  }
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, "hostile-link-refused.png") });
  assert.equal(await page.locator("#call").isVisible(), false, "no call screen opened");
  await sleep(1500);
  assert.deepEqual(named.received.map((m) => m.text.split("\r\n")[0]), []);
  assert.deepEqual(other.received.map((m) => m.text.split("\r\n")[0]), []);

  // The same host through a plain link: the call goes out, to it alone, as the link names it.
  assert.equal(await secondStart([`sip:603@${at};user=phone`]), 0);
  const invite = await until(() => named.received.find((m) => m.text.startsWith("INVITE ")), "the plain link's INVITE", 15000);
  assert.equal(invite.text.split("\r\n")[0], `INVITE sip:603@${at};user=phone SIP/2.0`);
  assert.doesNotMatch(invite.text, /^(Subject|X-Evil|X-Extra|Call-Info):/im);
  await page.locator("#call").waitFor({ state: "visible", timeout: 10000 });
  assert.deepEqual(other.received, []);
  await page.click("#hangup-btn");
});
