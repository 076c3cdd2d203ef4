// The operator's portal beside the real program: the portal double (tests/support/
// portal_double.py) on 127.0.0.1 over plain HTTP, which the program accepts for this computer.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { freePort, root, until } from "../../shell/support/desktop.mjs";

export class Portal {
  // `support`: the device token its support desk lets in (without it there is no desk).
  static async start({ support } = {}) {
    const p = new Portal();
    p.dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvora-portal-"));
    p.port = await freePort();
    p.routes = {};
    p.write();
    const desk = support ? ["--support", support] : [];
    p.proc = spawn("/usr/bin/python3", [path.join(root, "tests", "support", "portal_double.py"),
      "--dir", p.dir, "--port", String(p.port), ...desk], { stdio: ["ignore", "ignore", "pipe"] });
    p.log = "";
    p.proc.stderr.setEncoding("utf8");
    p.proc.stderr.on("data", (d) => { p.log += d; });
    // Ready once it answers (an unknown route: 404).
    await until(async () => (await fetch(p.base + "/ready").catch(() => null))?.status === 404,
      "the portal double");
    return p;
  }

  get base() { return `http://127.0.0.1:${this.port}`; }

  // The answer to "METHOD /path": {status, headers: [[name, value]], body}.
  answer(methodPath, answer) {
    this.routes[methodPath] = answer;
    this.write();
  }

  write() {
    const tmp = path.join(this.dir, "routes.json.tmp");
    fs.writeFileSync(tmp, JSON.stringify(this.routes));
    fs.renameSync(tmp, path.join(this.dir, "routes.json"));
  }

  // The support desk's staff answer ticket `id`; the ticket as the desk then holds it.
  async staffAnswer(id, autore_nome, testo) {
    const r = await fetch(`${this.base}/desk/tickets/${id}`, { method: "POST", body: JSON.stringify({ autore_nome, testo }) });
    if (r.status !== 200) throw new Error("the desk did not take the answer: " + r.status);
    return r.json();
  }

  // Every request received so far (the readiness probe left out).
  requests() {
    const file = path.join(this.dir, "requests.jsonl");
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
      .filter((r) => r.path !== "/ready");
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      await new Promise((resolve) => this.proc.on("exit", resolve));
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
