// The real program speaks Italian in what is not the page's own: the web view's confirmation
// question, the file dialog, the page's context menu and the web view's own notices. The
// dialogs and the menu are read off the desktop's accessibility bus, as a screen reader finds
// them, and pictured light and dark in the 380 and 740 pixel windows (tests/shell/artifacts).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, until, artifacts } from "./support/desktop.mjs";

// Qt's and the web engine's own words, as they read without Italian.
const ENGLISH = ["OK", "Cancel", "Yes", "Look in:", "File name:", "Files of type:", "Open", "Back", "Cut", "Copy",
  "Paste", "Select all", "Select All"];

const names = (node) => [node.name, ...node.children.flatMap(names)];
const byRole = (node, role) => [...(node.role === role ? [node] : []), ...node.children.flatMap((c) => byRole(c, role))];
const english = (node) => names(node).filter((n) => ENGLISH.includes(n));

test("the confirmation, the file dialog and the context menu are Italian, light and dark, narrow and wide", async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const desktop = await Desktop.start({ wm: true });
  t.after(() => desktop.stop());
  const app = await desktop.start([], { env: { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "1" } });
  const page = app.page;
  const win = await app.window();

  // The program's windows on screen (the main one, a dialog, a menu) in one picture.
  const shot = async (name) => {
    const boxes = [];
    for (const w of await app.visibleWindows()) {
      const info = await desktop.x("xwininfo", ["-id", w]);
      const n = (label) => Number(info.match(new RegExp(label + ":\\s+(-?\\d+)"))[1]);
      boxes.push({ x: n("Absolute upper-left X"), y: n("Absolute upper-left Y"), w: n("Width"), h: n("Height") });
    }
    // With the window manager's frames around them.
    const left = Math.max(0, Math.min(...boxes.map((b) => b.x)) - 8);
    const top = Math.max(0, Math.min(...boxes.map((b) => b.y)) - 30);
    const right = Math.min(1280, Math.max(...boxes.map((b) => b.x + b.w)) + 8);
    const bottom = Math.min(1024, Math.max(...boxes.map((b) => b.y + b.h)) + 8);
    await desktop.x("import", ["-window", "root", "-crop", `${right - left}x${bottom - top}+${left}+${top}`, "+repage",
      path.join(artifacts, `italian-${name}.png`)]);
  };
  // The window of the program whose accessible tree matches, once it shows and is painted.
  const dialog = async (match, what) => {
    const found = await until(async () => (await app.widgets()).children.find(match), what, 20000);
    await page.waitForTimeout(300);
    return found;
  };
  const dismiss = async (xWindow) => {
    await desktop.x("xdotool", ["windowactivate", xWindow]).catch(() => {});
    await desktop.x("xdotool", ["windowfocus", "--sync", xWindow]);
    await desktop.x("xdotool", ["key", "--clearmodifiers", "Escape"]);
  };

  for (const width of [380, 740]) {
    await desktop.x("xdotool", ["windowsize", win, String(width), "640"]);
    await until(() => page.evaluate((w) => window.innerWidth === w, width), `the window ${width} pixels wide`);
    for (const scheme of ["light", "dark"]) {
      await t.test(`${width} pixels, ${scheme}`, async () => {
        await page.emulateMedia({ colorScheme: scheme });
        const look = `${width}-${scheme}`;

        // The history's "Svuota" asks first: titled with the program's name, answered yes or no.
        await page.click("button[data-view=history]");
        const asked = page.click("#clear-history");
        const question = await dialog((w) => w.name === "Nuvora" && names(w).includes("Svuotare lo storico delle chiamate?"),
          "the confirmation question");
        assert.deepEqual(byRole(question, "push button").map((b) => b.name), ["Sì", "No"]);
        assert.deepEqual(english(question), []);
        const [questionWindow] = await app.windowsTitled(true, true);
        assert.ok(questionWindow, "the question's own window is titled «Nuvora»");
        await shot(`${look}-confirm`);
        await dismiss(questionWindow);
        await asked;
        await until(async () => (await app.windowsTitled(true, true)).length === 0, "the question to close");

        // The address book's import opens the file dialog in Italian.
        await page.click("button[data-view=contacts]");
        await page.click("#contact-import");
        const files = await dialog((w) => w.name === "Importa contatti", "the file dialog");
        for (const text of ["Cerca in:", "Nome del file:", "File di tipo:", "Apri", "Annulla"]) {
          assert.ok(names(files).includes(text), `«${text}» in the file dialog: ${names(files).join(" | ")}`);
        }
        assert.deepEqual(english(files), []);
        await shot(`${look}-file-dialog`);
        const filesWindow = (await desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid),
          "--name", "^Importa contatti$"])).trim().split("\n")[0];
        await dismiss(filesWindow);
        await until(async () => !(await app.widgets()).children.some((w) => w.name === "Importa contatti"), "the file dialog to close");

        // A right click on the typed number, selected whole, offers its editing actions.
        await page.click("button[data-view=phone]");
        await page.fill("#number", "0311234567");
        await page.focus("#number");
        await page.keyboard.press("Control+A");
        const at = await page.evaluate(() => {
          const r = document.getElementById("number").getBoundingClientRect();
          return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
        });
        const watch = await app.watchWidgets();
        try {
          await desktop.x("xdotool", ["mousemove", "--window", win, String(at[0]), String(at[1]), "click", "3"]);
          const menu = await watch.shown((w) => w.role === "popup menu" && w.children.length > 0, "the context menu");
          assert.deepEqual(byRole(menu, "menu item").map((i) => i.name), ["Taglia", "Copia", "Incolla", "Seleziona tutto"]);
          await page.waitForTimeout(300);
          await shot(`${look}-context-menu`);
          await desktop.x("xdotool", ["key", "Escape"]);
        } finally {
          await watch.stop();
        }
        await page.fill("#number", "");
      });
    }
  }
});

test("the web view runs in Italian: its language and its own notices", async (t) => {
  const desktop = await Desktop.start({ wm: true });
  t.after(() => desktop.stop());
  // A system without Italian: the program speaks it all the same.
  const app = await desktop.start([], { env: { LANG: "C.UTF-8", LC_ALL: "C.UTF-8" } });
  const page = app.page;
  assert.equal(await page.evaluate(() => navigator.language), "it");
  // The first start opens the account form; sent empty, the web view says what is missing.
  await page.locator("#account-form").waitFor({ state: "visible", timeout: 20000 });
  await page.click("#account-form button[type=submit]");
  assert.equal(await page.evaluate(() => document.querySelector("#account-form [name=username]").validationMessage),
    "Compila questo campo.");
  // The contact sheet's e-mail field, given a malformed address.
  assert.equal(await page.evaluate(() => {
    const field = Object.assign(document.createElement("input"), { type: "email", value: "mario.rossi" });
    return field.validationMessage;
  }), 'Aggiungi un simbolo "@" nell\'indirizzo email. In "mario.rossi" manca un simbolo "@".');
});
