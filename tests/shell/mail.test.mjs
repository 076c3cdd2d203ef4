// Support by mail through the real program: the page's command builds the link and the
// desktop's mailto handler receives it (a script that records its argument); without a mail
// program, or with one that cannot start, the page gets a clear text instead of a silence.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Desktop, until, invoke } from "./support/desktop.mjs";

let desktop, nuvora;

const call = (name, args) => invoke(nuvora.page, name, args);

// Makes `exec` (the link appended as %u) the desktop's program for mailto links.
async function mailHandler(exec) {
  const apps = path.join(desktop.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "test-mailer.desktop"),
    `[Desktop Entry]\nType=Application\nName=Posta di prova\nExec=${exec} %u\nMimeType=x-scheme-handler/mailto;\n`);
  await desktop.x("xdg-mime", ["default", "test-mailer.desktop", "x-scheme-handler/mailto"]);
}

const received = () => path.join(desktop.dir, "mail-link.txt");

async function recordingHandler() {
  const script = path.join(desktop.dir, "mailer.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf %s "$1" > "${received()}.part" && mv "${received()}.part" "${received()}"\n`);
  fs.chmodSync(script, 0o755);
  await mailHandler(script);
}

// The link the handler got, then forgotten for the next one.
async function nextLink() {
  const link = await until(() => fs.existsSync(received()) && fs.readFileSync(received(), "utf8"),
    "the mail program receiving the link");
  fs.rmSync(received());
  return link;
}

const parts = (link) => {
  const m = link.match(/^mailto:([^?]*)\?subject=([^&]*)&body=(.*)$/s);
  assert.ok(m, link);
  return { to: m[1], subject: decodeURIComponent(m[2]), body: decodeURIComponent(m[3]), raw: m };
};

before(async () => {
  desktop = await Desktop.start();
  nuvora = await desktop.start();
});

after(async () => {
  await desktop?.stop();
});

test("without a mail program the page is told so", async () => {
  const r = await call("support_mail", { oggetto: "Aiuto", descrizione: "Linea muta", allega: false });
  assert.deepEqual(r, {
    ok: false,
    error: "Nessun programma è impostato per aprire i link «mailto:»: sceglierne uno nelle impostazioni del sistema",
  });
});

test("a mail program that is gone is a failure, not a silent success", async () => {
  await mailHandler(path.join(desktop.dir, "posta-disinstallata"));
  const r = await call("support_mail", { oggetto: "Aiuto", descrizione: "Linea muta", allega: false });
  assert.deepEqual(r, {
    ok: false,
    error: "Il programma impostato per aprire i link «mailto:» non si è avviato: controllalo nelle impostazioni del sistema",
  });
});

test("the mail program gets the encoded subject, description and technical data", async () => {
  await recordingHandler();
  const descrizione = "Buongiorno,\nnon sento più l'audio quando chiamo l'interno 201.\n\nGrazie & saluti";
  const r = await call("support_mail", { oggetto: "  Audio già assente  ", descrizione: ` ${descrizione}\n`, allega: true });
  assert.deepEqual(r, { ok: true, value: null });
  const link = await nextLink();
  const { to, subject, body, raw } = parts(link);
  assert.equal(to, "supporto@nuvora.it");
  assert.equal(raw[2], "%5BNuvora%5D%20Audio%20gi%C3%A0%20assente");
  assert.equal(subject, "[Nuvora] Audio già assente");
  assert.match(raw[3], /^Buongiorno%2C%0Anon%20sento%20pi%C3%B9%20l%27audio/);
  assert.doesNotMatch(link, /[+ \n]/, "no blank, plus or line break stands unencoded");
  assert.ok(body.startsWith(descrizione + "\n\n-- Dati tecnici --\nNuvora "), body);
  assert.match(body, /\nNon attivato con il portale\n/);
  assert.doesNotMatch(body, /Registro del motore/);
});

test("a long description is shortened to 1900 bytes on a character boundary", async () => {
  await recordingHandler();
  let descrizione = "";
  for (let i = 0; i < 120; i++) descrizione += `Paragrafo ${i}: la qualità è peggiorata così già dall'una.\n`;
  const r = await call("support_mail", { oggetto: "Qualità", descrizione, allega: true });
  assert.deepEqual(r, { ok: true, value: null });
  const link = await nextLink();
  assert.ok(Buffer.byteLength(link) <= 1900, `${Buffer.byteLength(link)} bytes`);
  const { body } = parts(link);  // decodeURIComponent fails on a broken character
  assert.ok(body.endsWith("\n[…]"), body.slice(-40));
  const kept = body.slice(0, -"\n[…]".length);
  assert.ok(descrizione.startsWith(kept + "\n"), "whole paragraphs of the start are kept");
  assert.equal(body.split("[…]").length, 2, "the marker once");
});

test("a refused text opens nothing", async () => {
  await recordingHandler();
  const r = await call("support_mail", { oggetto: " ", descrizione: "Linea muta", allega: false });
  assert.deepEqual(r, { ok: false, error: "Scrivi l'oggetto e la descrizione del problema" });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(fs.existsSync(received()), false);
});
