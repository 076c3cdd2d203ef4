// The SIP lab beside the real program: a private kamailio and far-end engines, driven
// through the sip_lab helper's JSON lines.
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { binDir, until } from "../../shell/support/desktop.mjs";

export class Lab {
  // `more`: further far ends (user and password pairs) beside `far`, each its own engine.
  // `follow`: a far end whose call is redirected calls the new target, as the program does.
  // `pickup`: kamailio serves the pickup code "**" before an extension. `audio`: a private
  // PulseAudio (`lab.pulse`) with the program's Mic_1 and Spk_1, each far end speaking its own
  // tone (`lab.tones`, user -> Hz) and heard on its loudspeaker (`heard`).
  static async start(users, far, { autoanswer = false, more = [], follow = false, pickup = false, audio = false } = {}) {
    const lab = new Lab();
    lab.events = [];
    lab.replies = new Map();
    lab.next = 0;
    lab.proc = spawn(path.join(binDir, "sip_lab"), [JSON.stringify({ users, far, more, autoanswer, follow, pickup, audio })],
      { stdio: ["pipe", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: lab.proc.stdout });
    lab.ready = new Promise((resolve, reject) => {
      lines.on("line", (line) => {
        const msg = JSON.parse(line);
        if (msg.ready) resolve(msg.ready);
        else if (msg.error) reject(new Error("the SIP lab did not start: " + msg.error));
        else if (msg.event) lab.events.push({ ...msg.event, on: msg.on });
        else if ("reply" in msg) lab.replies.set(msg.reply, msg);
      });
      lab.proc.on("exit", (code) => reject(new Error("the SIP lab ended: " + code)));
    });
    Object.assign(lab, await lab.ready);
    return lab;
  }

  // Sends one command to a far-end engine (the first one unless `on` names another); its reply.
  async command(command, params, on) {
    const id = ++this.next;
    const msg = { id, command };
    if (params !== undefined) msg.params = params;
    if (on !== undefined) msg.on = on;
    this.proc.stdin.write(JSON.stringify(msg) + "\n");
    return until(() => this.replies.get(id), "the far end's reply to " + command);
  }

  // What far end `on` heard over the next `ms` milliseconds: {rms (0..1), hz}.
  async heard(on, ms = 1000) {
    const r = await this.command("heard", String(ms), on);
    if (!r.ok) throw new Error(r.data);
    return JSON.parse(r.data);
  }

  // The registrar goes down; `startKamailio` brings it back on its port, without the
  // registrations it held, and has the far ends register again.
  async stopKamailio() {
    const r = await this.command("kamailio_stop");
    if (!r.ok) throw new Error(r.data);
  }

  async startKamailio() {
    const r = await this.command("kamailio_start");
    if (!r.ok) throw new Error(r.data);
  }

  // The first far-end event (from `from` on) that matches.
  async event(match, what, from = 0) {
    return until(() => this.events.slice(from).find(match), what, 15000);
  }

  // "sip:{user}@{domain}" at this lab's registrar.
  aor(user) {
    return `sip:${user}@${this.domain}`;
  }

  async stop() {
    this.proc.stdin.end();
    await new Promise((resolve) => {
      if (this.proc.exitCode !== null) return resolve();
      const timer = setTimeout(() => this.proc.kill("SIGKILL"), 10000);
      this.proc.on("exit", () => { clearTimeout(timer); resolve(); });
    });
  }
}
