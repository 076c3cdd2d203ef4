// The processes under a process, read off /proc, for the benches' memory and CPU figures.
import fs from "node:fs";

// Every process below `pid`, children before their own children.
export function descendants(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (ppid === pid) out.push(Number(entry), ...descendants(Number(entry)));
    } catch { /* gone */ }
  }
  return out;
}
