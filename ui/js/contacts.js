// The page's copy of the address book, which every view reads: its loading.
import { quiet } from "./commands.js";
import { state, changed } from "./state.js";

// A list that cannot be read leaves the copy empty, without a message.
export async function loadContacts() {
  const r = await quiet("list_contacts");
  state.contacts = r.ok && Array.isArray(r.value) ? r.value : [];
  changed("contacts");
}
