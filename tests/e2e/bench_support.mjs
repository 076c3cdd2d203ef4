// Figures of the real program meeting large support answers (not a test): the peak of its
// memory above idle while the page asks for a ticket list or a thread that the portal answers
// with up to 10 MiB, beside the goal; the web processes' peak beside it.
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop } from "../shell/support/desktop.mjs";
import { Portal } from "./support/portal.mjs";
import { descendants } from "./support/procs.mjs";

const TOKEN = "tok-bench-support";
const GOAL_MIB = 150;

const kib = (pid, field) =>
  Number(fs.readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(field + ":\\s+(\\d+)"))?.[1] || 0);
const mib = (k) => (k / 1024).toFixed(1) + " MiB";

const name = (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// Brings each process's high-water mark down to where it stands, and that resident size.
function settle(pids) {
  const idle = new Map();
  for (const pid of pids) {
    try {
      fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
      idle.set(pid, kib(pid, "VmRSS"));
    } catch { /* gone */ }
  }
  return idle;
}
// Kibibytes by which each rose at its highest since settle(), summed.
function rise(idle) {
  let sum = 0;
  for (const [pid, before] of idle) {
    try { sum += Math.max(0, kib(pid, "VmHWM") - before); } catch { /* gone */ }
  }
  return sum;
}

function line(what, value, goalText) {
  console.log(`  ${what.padEnd(52)} ${value.padStart(12)}   ${goalText}`);
}

const list = (n, item) => "[" + Array(n).fill(item).join(",") + "]";
const full = JSON.stringify({
  id: 123456, codice: "T-123456", oggetto: "Il telefono non squilla più in ufficio", stato: "in_lavorazione",
  priorita: "alta", n_messaggi: 12, creato_il: "2024-05-06T09:01:00Z", aggiornato_il: "2024-05-07T10:12:00Z",
});
const shapes = [
  ["1.1 million tickets {\"id\":1} (9.9 MB, refused)", "list", list(1_100_000, '{"id":1}')],
  ["49,999 tickets {\"id\":1} (the most an answer holds)", "list", list(49_999, '{"id":1}')],
  ["10,000 tickets with every field (2.2 MB)", "list", list(10_000, full)],
  ["a thread of 99,990 messages {} (the most it holds)", "ticket", '{"id":7,"messaggi":' + list(99_990, "{}") + "}"],
  ["a thread with a description of 10 MiB", "ticket", JSON.stringify({ id: 7, descrizione: "d".repeat(10_000_000) })],
];

const portal = await Portal.start({ support: TOKEN });
const desktop = await Desktop.start({ keyring: true });
try {
  portal.answer("POST /v1/activate", {
    status: 201,
    body: JSON.stringify({
      device_token: TOKEN,
      config: { tenant: { name: "Rossi S.r.l." }, account: { display_name: "", username: "501", domain: "127.0.0.1" } },
    }),
  });
  const app = await desktop.start();
  const page = app.page;
  await page.evaluate((server) => window.invoke("activate_device", { server, code: "nuv-0501" }), portal.base);
  // Every route the page's two commands ask for answers with the shape under way.
  console.log("a support answer of up to 10 MiB, the program's peak above idle");
  for (const [what, kind, body] of shapes) {
    portal.answer(kind === "list" ? "GET /v1/support/tickets?stato=tutti" : "GET /v1/support/tickets/7",
      { status: 200, body: Buffer.from(body, "utf8").toString("latin1") });
    await sleep(2000);
    const web = descendants(app.pid).filter((p) => name(p) !== "baresip");
    const own = settle([app.pid]);
    const others = settle(web);
    const outcome = await page.evaluate(async (kind) => {
      try {
        const r = await window.invoke(kind === "list" ? "support_list" : "support_ticket",
          kind === "list" ? { aperti: false } : { id: 7 });
        return Array.isArray(r) ? `${r.length} tickets`
          : `${r.descrizione.length} bytes, ${r.messaggi.length} messages`;
      } catch (e) {
        return String(e).slice(0, 60);
      }
    }, kind);
    const peak = rise(own);
    line(what, mib(peak), `goal <= ${GOAL_MIB} MiB: ${peak / 1024 <= GOAL_MIB ? "met" : "MISSED"}`);
    line("  the web processes", mib(rise(others)), "anchor: " + outcome);
  }
} finally {
  await desktop.stop();
  await portal.stop();
}
