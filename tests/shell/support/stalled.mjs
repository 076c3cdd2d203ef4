// The real program against a stand-in engine that leaves dial, answer and the audio devices
// unanswered, the page's commands started without waiting for them, and the time the GUI
// thread is held meanwhile. Every remote-debugging message passes through the GUI thread, so
// the wall time of a trivial evaluation is the time that thread was held.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { fakeEngine, until } from "./desktop.mjs";

// Goal: the GUI thread never busy more than 50 ms while the engine does not answer.
export const BUSY_MS = 50;

const script = {
  commands: {
    nvversion: [{ reply: { ok: true, data: "2" } }],
    nvdial: [{ hold: "dial" }],
    accept: [{ hold: "accept" }],
    nvdevices: [{ hold: "devices" }],
  },
};

// The commands that wait, in the order they are sent, with the engine command each sends.
export const waiting = [
  { key: "dial", name: "dial", args: { target: "202" }, command: "nvdial" },
  { key: "answer", name: "answer", args: { callId: "c-1" }, command: "accept" },
  { key: "audio", name: "get_audio", args: {}, command: "nvdevices" },
];

export class Stalled {
  // The program in `desktop`, its stand-in engine running and given its (empty) account list.
  static async start(desktop) {
    const s = new Stalled();
    s.desktop = desktop;
    s.nuvora = await desktop.start([], {
      driver: "raw",
      env: { NUVORA_BARESIP: fakeEngine, NUVORA_FAKE_SCRIPT: JSON.stringify(script) },
    });
    await until(() => s.engineLog().includes("recv uadelall"), "the stand-in engine", 30000);
    return s;
  }

  engineLog() {
    try {
      return fs.readFileSync(path.join(this.desktop.dataDir, "engine", "engine.log"), "utf8");
    } catch {
      return "";
    }
  }

  // Starts a command in the page and returns at once; its answer lands in window.__answers[key].
  async start(key, name, args) {
    const k = JSON.stringify(key);
    await this.nuvora.raw.evaluate(`(window.__answers ||= {}, window.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(
      (value) => { window.__answers[${k}] = { ok: true, value, at: Date.now() }; },
      (error) => { window.__answers[${k}] = { ok: false, error, at: Date.now() }; }), true)`);
  }

  answer(key) {
    return this.nuvora.raw.evaluate(`window.__answers?.[${JSON.stringify(key)}] ?? null`);
  }

  async call(key, name, args) {
    await this.start(key, name, args);
    return until(() => this.answer(key), "the answer to " + name, 30000);
  }

  // The wall time of one trivial evaluation, in ms.
  async busy() {
    const t0 = performance.now();
    await this.nuvora.raw.send("Runtime.evaluate", { expression: "1" });
    return performance.now() - t0;
  }

  // The longest of `n` evaluations 100 ms apart.
  async longest(n = 10) {
    let most = 0;
    for (let i = 0; i < n; i++) {
      most = Math.max(most, await this.busy());
      await sleep(100);
    }
    return most;
  }

  // Sends the waiting commands together (each one's sending timed too), then samples while
  // each in turn waits for the engine. `held`: the longest time in ms per command; `early`:
  // those answered before their samples ended, which were not measured while waiting.
  async measureWaits(samples = 10) {
    const from = this.engineLog().length;
    const received = (command) => this.engineLog().slice(from).includes(`recv ${command} `);
    const held = {}, early = [];
    for (const { key, name, args } of waiting) {
      const t0 = performance.now();
      await this.start(key, name, args);
      held[key] = performance.now() - t0;
    }
    for (const { key, command } of waiting) {
      await until(() => received(command), `the engine to receive ${command}`, 15000);
      held[key] = Math.round(Math.max(held[key], await this.longest(samples)));
      if (await this.answer(key)) early.push(key);
    }
    return { held, early };
  }
}
