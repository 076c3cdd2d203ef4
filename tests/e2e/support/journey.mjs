// Steps a person takes in the real program's page, shared by the journeys: screenshots of each
// step, the registration pill, the account form typed key by key, the settings sections.
import fs from "node:fs";
import path from "node:path";
import { root, until } from "../../shell/support/desktop.mjs";

export const artifacts = path.join(root, "tests", "e2e", "artifacts");

// The page of a started program, with the journey's screenshots named "{name}-{step}.png".
export function journey(app, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  const page = app.page;
  const pill = () => page.locator("#reg-text").textContent();
  const file = (step) => path.join(artifacts, `${name}-${step}.png`);
  return {
    app,
    page,
    shot: (step) => page.screenshot({ path: file(step) }),
    // Answers the page's native confirmation question (raised by `action`, or already coming)
    // with Return, its screenshot taken.
    confirm: (step, action) => app.confirm(action, file(step)),
    // Answers the file dialog titled `title` with the path of `chosen`, typed; `step`: the
    // screenshot's name, taken with the path typed.
    chooseFile: (title, chosen, step) => app.chooseFile(title, chosen, step && file(step)),
    pill,
    waitPill: (want, what, ms = 20000) => until(async () => (await pill()).startsWith(want), what, ms),
    toast: (want, what, ms = 20000) => until(async () => (await page.locator("#toast").textContent()) === want,
      what ?? "the toast «" + want + "»", ms),
    tab: (view) => page.locator(`nav.tabs button[data-view=${view}]`).click(),
    // Shows a settings section as a person scrolls to it.
    section: async (selector) => {
      await page.locator(`nav.tabs button[data-view=settings]`).click();
      await page.locator(selector).scrollIntoViewIfNeeded();
    },
  };
}

// Fills the open account form as typed and saves it: label, user, password, domain, and the
// transport under «Impostazioni avanzate» when it is not UDP.
export async function typeAccount(page, { label, username, password, domain, transport }) {
  const form = page.locator("#account-form");
  await form.waitFor({ state: "visible", timeout: 20000 });
  if (label) await form.locator("[name=label]").pressSequentially(label);
  if (username) await form.locator("[name=username]").pressSequentially(username);
  if (password) await form.locator("[name=password]").pressSequentially(password);
  if (domain) await form.locator("[name=domain]").pressSequentially(domain);
  if (transport && transport !== "udp") {
    await form.locator("details summary", { hasText: "Impostazioni avanzate" }).click();
    await form.locator("[name=transport]").selectOption(transport);
  }
  await form.locator("button[type=submit]").click();
}

// The account row of the settings whose title is `name`.
export function accountRow(page, name) {
  return page.locator("#acc-list .acc-row").filter({ has: page.locator(".acc-title", { hasText: name }) });
}

// Chooses the microphone and loudspeaker by the names the lists show, one change each as a
// person picks them; done once the program keeps both in `dataDir`'s audio.json.
export async function chooseAudio(page, dataDir, input, output) {
  const form = page.locator("#audio-form");
  await form.scrollIntoViewIfNeeded();
  const chosen = {};
  for (const [name, want] of [["input", input], ["output", output]]) {
    const select = form.locator(`[name=${name}]`);
    const label = await until(async () => (await select.locator("option").allTextContents())
      .find((t) => t.includes(want)), `the device ${want} in the list`, 20000);
    [chosen[name]] = await select.selectOption({ label });
  }
  const file = path.join(dataDir, "audio.json");
  await until(() => {
    const kept = fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8"));
    return kept && kept.input === chosen.input && kept.output === chosen.output;
  }, "the chosen devices to be kept");
  return chosen;
}

// Waits until far end `on` of the lab hears a tone near `hz` (a measure is 800 ms of sound);
// the last measure.
export async function hears(lab, on, hz, what) {
  let last;
  try {
    return await until(async () => {
      last = await lab.heard(on, 800);
      return last.rms > 0.03 && Math.abs(last.hz - hz) < hz * 0.05 && last;
    }, what, 20000, 200);
  } catch (e) {
    throw new Error(e.message + "; last heard " + JSON.stringify(last));
  }
}
