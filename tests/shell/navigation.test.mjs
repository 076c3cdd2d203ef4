// The navigation lock of the real window: the page never leaves the program's origin and
// opens no window. Driven over a bare debugging
// connection, which leaves popups to the program as a user would meet them.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Desktop, until } from "./support/desktop.mjs";

let desktop, nuvora, server, url;
const hits = [];

before(async () => {
  server = http.createServer((req, res) => { hits.push(req.url); res.end("<p>fuori</p>"); });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  url = `http://127.0.0.1:${server.address().port}/`;
  desktop = await Desktop.start();
  nuvora = await desktop.start([], { driver: "raw" });
});

after(async () => {
  await desktop?.stop();
  server?.close();
});

const stillHome = async (what) => {
  await sleep(300);
  assert.equal(await until(async () => {
    const href = await nuvora.raw.evaluate("location.href").catch(() => "");
    return href === "app://localhost/index.html" && href;
  }, "the page at home after " + what, 5000).catch(() => "left"), "app://localhost/index.html", what);
  assert.deepEqual((await nuvora.raw.targets()).map((t) => t.url), ["app://localhost/index.html"]);
  assert.equal(await nuvora.raw.evaluate(`window.invoke("plugin:app|name")`), "Nuvora");
};

test("assigning another address leaves the page where it is", async () => {
  for (const to of [url + "a", "file:///etc/hostname", "data:text/html,<p>x</p>", "about:blank"]) {
    await nuvora.raw.evaluate(`location.href = ${JSON.stringify(to)}; 1`);
    await stillHome(to);
  }
});

test("no new window opens, whatever asks for one", async () => {
  await nuvora.raw.evaluate(`window.open(${JSON.stringify(url + "b")}); 1`);
  await nuvora.raw.evaluate(`window.open("app://localhost/index.html"); 1`);
  await nuvora.raw.evaluate(`(() => { const a = document.createElement("a"); a.href = ${JSON.stringify(url + "c")};
    a.target = "_blank"; document.body.appendChild(a); a.click(); a.remove(); return 1; })()`);
  await stillHome("popups");
});

test("nothing reached the outside address", () => {
  assert.deepEqual(hits, []);
});
