// The page in the real window: the command bridge, the access table, the content security
// policy and the navigation lock.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";

import { Desktop, until, invoke } from "./support/desktop.mjs";

let desktop, nuvora, server, serverUrl, hits = 0;

before(async () => {
  // A web server on loopback: nothing of the page may ever reach it.
  server = http.createServer((req, res) => { hits++; res.end("<p>fuori</p>"); });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  serverUrl = `http://127.0.0.1:${server.address().port}/`;
  desktop = await Desktop.start();
  nuvora = await desktop.start();
});

after(async () => {
  await desktop?.stop();
  server?.close();
});

const call = (name, args) => invoke(nuvora.page, name, args);

test("the page is served from the program's own origin", async () => {
  assert.equal(nuvora.page.url(), "app://localhost/index.html");
  assert.equal(await nuvora.page.title(), "Nuvora");
});

test("a call crosses the bridge and comes back as JSON", async () => {
  assert.deepEqual(await call("plugin:app|name", {}), { ok: true, value: "Nuvora" });
  assert.deepEqual(await call("plugin:app|identifier"), { ok: true, value: "it.nuvora.softphone" });
  // Concurrent calls each get their own answer.
  const names = await nuvora.page.evaluate(() => Promise.all(
    ["name", "identifier", "name"].map((c) => window.invoke("plugin:app|" + c))));
  assert.deepEqual(names, ["Nuvora", "it.nuvora.softphone", "Nuvora"]);
});

test("the program's own commands answer through the bridge, failures as their text", async () => {
  assert.deepEqual(await call("list_contacts", {}), { ok: true, value: [] });
  assert.deepEqual(await call("get_forwarding"), { ok: true, value: { enabled: false, target: "" } });
  assert.deepEqual(await call("set_hold", { callId: "x" }), {
    ok: false,
    error: "invalid args `hold` for command `set_hold`: command set_hold missing required key hold",
  });
});

test("a command nobody serves fails with its name", async () => {
  for (const name of ["nope", "Dial", "dial ", "plugin:window|title"])
    assert.deepEqual(await call(name, {}), { ok: false, error: `Command ${name} not found` });
});

test("service commands outside the grant are refused and do nothing", async () => {
  for (const name of ["plugin:app|exit", "plugin:dialog|open", "plugin:opener|open_url",
                      "plugin:window|set_size", "plugin:window|close", "plugin:deep-link|register"])
    assert.deepEqual(await call(name, {}), { ok: false, error: `Command ${name} not allowed by ACL` });
  assert.ok(nuvora.running(), "the program still runs after plugin:app|exit");
  assert.deepEqual(await call("plugin:app|name"), { ok: true, value: "Nuvora" });
});

test("the page may put text on the clipboard but never read it", async () => {
  const page = nuvora.page;
  const attempt = (fn) => page.evaluate(async (src) => {
    try {
      await (0, eval)(src)();
      return "ok";
    } catch (e) {
      return e.name;
    }
  }, fn.toString());
  assert.equal(await attempt(() => navigator.clipboard.writeText("Nuvora 0.6.3 · dati tecnici")), "ok");
  assert.equal(await attempt(() => navigator.clipboard.readText()), "NotAllowedError");
  assert.equal(await page.evaluate(() => document.execCommand("paste")), false);
  // A person's own paste still brings the text into a field (the first start shows the
  // account form).
  const field = page.locator("#account-form [name=label]");
  await field.fill("");
  await field.press("Control+V");
  assert.equal(await field.inputValue(), "Nuvora 0.6.3 · dati tecnici");
  await field.fill("");
});

test("listen subscribes through the grant and gives a way to stop", async () => {
  const kind = await nuvora.page.evaluate(async () => typeof (await window.listen("sip-event", () => {})));
  assert.equal(kind, "function");
});

test("an inline script does not run, a page-file-only policy holds", async () => {
  const r = await nuvora.page.evaluate(async (url) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inline = true;";
    document.head.appendChild(s);
    let fetched;
    try {
      await fetch(url);
      fetched = "yes";
    } catch (e) {
      fetched = "refused";
    }
    const img = new Image();
    const remoteImage = await new Promise((res) => {
      img.onload = () => res("loaded");
      img.onerror = () => res("refused");
      img.src = url + "x.png";
    });
    const div = document.createElement("div");
    div.setAttribute("style", "width: 123px");
    document.body.appendChild(div);
    const inlineStyle = getComputedStyle(div).width;
    div.remove();
    await new Promise((res) => setTimeout(res, 50));
    const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content;
    return { inline: window.__inline === true, fetched, remoteImage, inlineStyle, violations, policy };
  }, serverUrl);
  assert.equal(r.inline, false);
  assert.equal(r.fetched, "refused");
  assert.equal(r.remoteImage, "refused");
  assert.equal(r.inlineStyle, "123px");
  assert.ok(r.violations.some((v) => v.startsWith("script-src")), JSON.stringify(r.violations));
  assert.match(r.policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data:; connect-src ipc: \S+$/);
  assert.equal(hits, 0, "no request reached the web server");
});

test("a navigation the lock refuses leaves the page listening", async () => {
  await nuvora.collect("dial-request");
  // A link clicked or a file dropped on the window: the page stays, and so must its events.
  await nuvora.page.evaluate((to) => { location.href = to; }, serverUrl + "away");
  await until(async () => (await nuvora.page.evaluate(() => document.readyState)) === "complete", "the page in place");
  assert.equal(nuvora.page.url(), "app://localhost/index.html");
  const second = await desktop.start(["tel:0612345"], { driver: null });
  assert.equal((await second.exited(15000)).code, 0);
  const got = await until(async () => {
    const p = await nuvora.events("dial-request");
    return p.length && p;
  }, "the handed-over link after the refused navigation");
  assert.deepEqual(got, ["tel:0612345"]);
});

test("after a reload the new document has the bridge again", async () => {
  await nuvora.page.reload();
  await until(() => nuvora.page.evaluate(() => typeof window.invoke === "function"), "the bridge after reload");
  assert.deepEqual(await call("plugin:app|name"), { ok: true, value: "Nuvora" });
});
