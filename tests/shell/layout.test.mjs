// The page as the program's own web engine lays it out, where that engine (older than the page
// tests' browser) differs: a long speed-key name ends in an ellipsis inside its key, on the
// phone's panel and beside the phone in the wide window.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, until, artifacts } from "./support/desktop.mjs";

// Every shown key name: whether its text is cut, and how far it reaches past its key.
function keyNames() {
  return [...document.querySelectorAll(".skey-label")].filter((e) => e.getClientRects().length > 0).map((e) => {
    const key = e.closest(".skey").getBoundingClientRect();
    const style = getComputedStyle(e.closest(".skey"));
    return {
      text: e.textContent,
      cut: e.scrollWidth > e.clientWidth,
      past: Math.round(e.getBoundingClientRect().right - (key.right - parseFloat(style.paddingRight))),
    };
  });
}

test("a long speed-key name ends in an ellipsis inside its key", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const desktop = await Desktop.start({ wm: true });
  t.after(() => desktop.stop());
  const keys = [{ label: "Marco Rossi", number: "201" }, { label: "Amministrazione", number: "202" },
    { label: "", number: "0311234567" }, { label: "Bea", number: "204" }];
  desktop.writeSetting("keys.json", { count: 16, keys, during_call: "blind", pickup_prefix: "**", side: false });
  const app = await desktop.start();
  const page = app.page;
  const win = await app.window();
  const check = async (where) => {
    const seen = await page.evaluate(keyNames);
    assert.ok(seen.length >= 4, `${where}: the keys are shown`);
    for (const k of seen) assert.ok(k.past <= 0, `${where}: «${k.text}» reaches ${k.past}px past its key`);
    assert.deepEqual(seen.filter((k) => k.cut).map((k) => k.text), ["Marco Rossi", "Amministrazione", "0311234567"], where);
  };

  await page.click("button[data-view=phone]");
  await page.click("#mode-keys");
  await check("the phone's panel");
  await page.screenshot({ path: path.join(artifacts, "keys-names-380.png") });

  await desktop.x("xdotool", ["windowsize", win, "740", "640"]);
  await until(() => page.evaluate(() => window.innerWidth === 740), "the wide window");
  // The panel moves on the media query's change, which the page sees a frame after the width.
  await until(() => page.evaluate(() => document.getElementById("keys-side").contains(document.getElementById("keys-panel"))),
    "the panel beside the phone");
  await check("the panel beside the phone");
  await page.screenshot({ path: path.join(artifacts, "keys-names-740.png") });
});
