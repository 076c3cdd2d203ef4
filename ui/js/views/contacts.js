// The address book: the page's copy of the contacts, which the phone and the speed keys read;
// the list, its search and the contact sheet are still to be built.
import { quiet } from "../commands.js";
import { registerView } from "../nav.js";
import { state, changed } from "../state.js";

// The contact sheet; none yet (with one, the history offers "+" for numbers not in the book).
export const openContact = null;

export async function loadContacts() {
  const r = await quiet("list_contacts");
  state.contacts = r.ok && Array.isArray(r.value) ? r.value : [];
  fillSuggestions();
  renderContacts();
  changed("contacts");
}

// The contacts' numbers offered in the number fields; nothing to fill yet.
export function fillSuggestions() {}

// The address book drawn again; nothing to draw yet.
export function renderContacts() {}

registerView("contacts", { show: renderContacts });
