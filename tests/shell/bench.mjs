// Benchmark (not a test): how long the real program's GUI thread is held while the page's
// commands wait for an engine that does not answer, in a desktop with a window manager.
// Usage: node tests/shell/bench.mjs [samples per command]
import { Desktop } from "./support/desktop.mjs";
import { BUSY_MS, Stalled, waiting } from "./support/stalled.mjs";

const samples = Number(process.argv[2] || 20);
const desktop = await Desktop.start({ wm: true, keyring: true });
try {
  const program = await Stalled.start(desktop);
  const saved = await program.call("account", "save_account", {
    id: null, label: "Ufficio", enabled: true, password: "pw-201",
    account: { display_name: "", username: "201", domain: "127.0.0.1", transport: "udp", regint: 300, srtp: "off", pbx: false },
  });
  if (!saved.ok) throw new Error("save_account: " + saved.error);
  const { held, early } = await program.measureWaits(samples);
  for (const { key, name } of waiting) {
    const note = early.includes(key) ? " (answered before the samples ended)" : "";
    console.log(`GUI thread held while ${name} waits for a stalled engine: ${held[key]} ms, ` +
      `the longest of ${samples + 1} evaluations (goal ≤ ${BUSY_MS} ms)${note}`);
  }
} finally {
  await desktop.stop();
}
