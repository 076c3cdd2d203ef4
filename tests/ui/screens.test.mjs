// Pictures of every view, light and dark, in the narrow and the wide window (tests/ui/artifacts);
// each view is also checked for anything wider than the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser } from "./support/harness.mjs";

const env = useBrowser();

const T = Math.floor(Date.now() / 1000) - 3600;
const CONTACTS = [
  { id: "c1", name: "Anna Verdi", company: "Studio Verdi", phones: [{ label: "Cellulare", number: "+39 333 123 4567" }], email: "", notes: "", source: "local" },
  { id: "c2", name: "Luca Bianchi", company: "", phones: [{ label: "Interno", number: "202" }, { label: "Ufficio", number: "031 555 0101" }], email: "", notes: "", source: "pbx" },
  { id: "c3", name: "Marta Neri", company: "", phones: [{ label: "Interno", number: "203" }], email: "", notes: "", source: "pbx" },
  { id: "c4", name: "Posta condivisa", company: "", phones: [], email: "posta@example.it", notes: "", source: "outlook" },
];
const HISTORY = [
  { id: "1", direction: "outgoing", peer_uri: "sip:3331234567@pbx.test", peer_name: null, started_at: T, answered: true,
    duration_secs: 312, end_reason: null, forwarded_to: null, account: null, contact: "Anna Verdi", line: null },
  { id: "2", direction: "incoming", peer_uri: "sip:0299887766@pbx.test", peer_name: "Fornitore", started_at: T - 7200,
    answered: false, duration_secs: 0, end_reason: "487", forwarded_to: null, account: null, contact: null, line: null },
  { id: "3", direction: "incoming", peer_uri: "sip:203@pbx.test", peer_name: null, started_at: T - 90000,
    answered: false, duration_secs: 0, end_reason: null, forwarded_to: "202", account: null, contact: "Marta Neri", line: null },
];
const KEYS = new Array(32).fill(null);
Object.assign(KEYS, {
  0: { label: "", number: "202" }, 1: { label: "", number: "203" }, 2: { label: "Magazzino", number: "204" },
  3: { label: "Centralino", number: "200" }, 4: { label: "Anna", number: "+39 333 123 4567" }, 20: { label: "Reception", number: "220" },
});
const ANSWERS = {
  list_contacts: CONTACTS,
  get_history: HISTORY,
  get_keys: { count: 32, keys: KEYS, during_call: "blind", pickup_prefix: "**", side: false },
  get_ext_states: { 202: "ringing", 203: "busy", 204: "free", 200: "offline", 220: "ringing" },
};
const CLIENT = { direction: "incoming", peeruri: "sip:0311111111@voip.test", peerdisplayname: "Cliente Importante" };

for (const colorScheme of ["light", "dark"]) {
  for (const width of [380, 740]) {
    test(`every view, ${colorScheme}, ${width}×640`, async (t) => {
      const phone = await env.open(t, { viewport: { width, height: 640 }, colorScheme, answers: ANSWERS });
      const tag = `${colorScheme}-${width}x640`;
      const shot = async (name) => {
        const pageWidth = await phone.js(() => document.documentElement.scrollWidth);
        assert.equal(pageWidth, width, `${name}: nothing wider than the window`);
        await phone.shot(`view-${name}-${tag}`);
      };
      await shot("phone");
      if (width < 720) await phone.page.click("#mode-keys");
      await shot("keys");
      await phone.page.click("#keys-edit");
      await shot("keys-edit");
      await phone.page.locator("#keys-grid .skey").nth(2).click();
      await shot("key-sheet");
      await phone.page.click("#key-cancel");
      await phone.page.click("#keys-edit");
      if (width < 720) await phone.page.click("#mode-pad");

      await phone.page.click("button[data-view=contacts]");
      await shot("contacts");
      await phone.page.click("#filter-ext");
      await shot("contacts-extensions");
      await phone.page.locator("#contacts .c-head .icon-btn").first().click();
      await shot("contact-sheet-pbx");
      await phone.page.click("#contact-cancel");
      await phone.page.click("#filter-all");
      await phone.page.locator("#contacts .c-head .icon-btn").first().click();
      await shot("contact-sheet");
      await phone.page.click("#contact-cancel");

      await phone.page.click("button[data-view=history]");
      await phone.waitShown("#history li >> nth=0");
      await shot("history");
      await phone.page.click("button[data-view=settings]");
      await phone.page.locator("#set-keys-count").scrollIntoViewIfNeeded();
      await shot("settings-keys");

      await phone.sip("CALL_INCOMING", "A", CLIENT);
      await shot("call-incoming");
      await phone.sip("CALL_ESTABLISHED", "A", CLIENT);
      await phone.page.click("#xfer-btn");
      await shot("call-transfer");
    });
  }
}
