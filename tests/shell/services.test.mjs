// The program's desktop services against the real ones (shell_services_tests): the keychain
// against an unlocked gnome-keyring, notifications against dunst, links against the
// desktop's handlers, file dialogs answered at the keyboard; then the keychain and
// notifications with no session bus at all.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { test } from "node:test";

import { Desktop, binDir } from "./support/desktop.mjs";

function runTests(env, filter) {
  return new Promise((resolve) => {
    execFile(path.join(binDir, "shell_services_tests"), ["--gtest_filter=" + filter],
      { env, timeout: 120000, maxBuffer: 8 << 20 }, (error, stdout, stderr) => {
        resolve({ code: error ? error.code ?? error.signal : 0, output: stdout + stderr });
      });
  });
}

test("keychain, notifications and links in a desktop that has them", async () => {
  const desktop = await Desktop.start({ keyring: true, notifications: true });
  try {
    const r = await runTests({ ...desktop.env, NUVORA_TEST_KEYRING_PID: String(desktop.keyringPid) },
      "KeychainUnlocked.*:NotificationsPresent.*:Opener.*:FileDialogs.*");
    assert.equal(r.code, 0, r.output);
    assert.match(r.output, /\[  PASSED  \] 12 tests/, r.output);
  } finally {
    await desktop.stop();
  }
});

test("keychain and notifications in a desktop without a session bus", async () => {
  const desktop = await Desktop.start();
  try {
    const env = { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${desktop.dir}/no-bus` };
    const r = await runTests(env, "KeychainMissing.*:NotificationsMissing.*");
    assert.equal(r.code, 0, r.output);
    assert.match(r.output, /\[  PASSED  \] 3 tests/, r.output);
  } finally {
    await desktop.stop();
  }
});
