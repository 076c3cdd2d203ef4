// The address book: the list with its search and its "Tutti" / "Interni" filter, the import,
// and the numbers offered in every number field. A book of thousands of contacts stays quick:
// each contact's search texts are worked out once for each copy of the book, its list item is
// kept from one drawing to the next and built again only when what it shows changes, and the
// list is drawn only while it shows, a page at a time as it scrolls.
import { dial } from "../calls.js";
import { act } from "../commands.js";
import { openContact, isReadOnly } from "../contact-sheet.js";
import { loadContacts } from "../contacts.js";
import { $, el, toast } from "../dom.js";
import { extState, extDot, extText, stateClass } from "../extensions.js";
import { str } from "../format.js";
import { LongList } from "../longlist.js";
import { registerView } from "../nav.js";
import { isExtension, trimSpace } from "../numbers.js";
import { state, changes } from "../state.js";

let onlyExtensions = false;
const list = new LongList($("contacts"), $("view-contacts").closest("main"));
// The search and filter of the last drawing.
let lastAsked = null;

const phonesOf = (c) => (Array.isArray(c.phones) ? c.phones : []);
const digitsOf = (text) => str(text).replace(/[^0-9]/g, "");
const shown = () => $("view-contacts").classList.contains("active");

// What the list needs of one copy of the book: each contact's search texts (its numbers'
// digits joined by blanks, so that no match runs across two numbers), the contacts with an
// extension phone, those contacts under each extension's trimmed number (the states' keys),
// the items built so far, and the number suggestions of each extension.
let book = null;

function bookOf() {
  if (book && book.contacts === state.contacts) return book;
  const search = new Map();
  const withExt = [];
  const byExt = new Map();
  for (const c of state.contacts) {
    const phones = phonesOf(c);
    search.set(c, {
      name: str(c.name).toLowerCase(),
      company: str(c.company).toLowerCase(),
      digits: phones.map((p) => digitsOf(p.number)).join(" "),
    });
    const exts = phones.filter(isExtension);
    if (exts.length === 0) continue;
    withExt.push(c);
    for (const p of exts) {
      const key = trimSpace(p.number);
      if (!byExt.has(key)) byExt.set(key, new Set());
      byExt.get(key).add(c);
    }
  }
  book = { contacts: state.contacts, search, withExt, byExt, items: new Map(), options: new Map(), pbxMode: state.pbxMode };
  return book;
}

function matches(c, query, digitQuery) {
  if (!query) return true;
  const s = book.search.get(c);
  return s.name.includes(query) || s.company.includes(query) || (digitQuery.length >= 3 && s.digits.includes(digitQuery));
}

function numberButton(p) {
  const b = el("button", "num");
  b.type = "button";
  b.appendChild(el("span", "num-label", str(p.label) || "Telefono"));
  const dot = isExtension(p) ? extDot(p.number) : null;
  if (dot) b.appendChild(dot);
  b.appendChild(el("span", null, str(p.number)));
  let title = "Chiama " + str(p.number);
  if (dot) {
    const st = extState(p.number);
    title += " · " + extText(st);
    if (onlyExtensions) {
      const text = el("span", "ext-text", extText(st));
      const cls = stateClass(st);
      if (cls) text.classList.add(cls);
      b.appendChild(text);
    }
  }
  b.title = title;
  b.addEventListener("click", () => dial(str(p.number), null));
  return b;
}

function contactItem(c) {
  const li = el("li");
  const head = el("div", "c-head");
  head.appendChild(el("span", "c-name", str(c.name)));
  if (c.source === "outlook" || c.source === "m365") head.appendChild(el("span", "tag", "Outlook"));
  else if (c.source === "pbx") head.appendChild(el("span", "tag", "Centralino"));
  const edit = el("button", "icon-btn small", "✎");
  edit.type = "button";
  edit.title = isReadOnly(c) ? "Dettagli" : "Modifica";
  edit.addEventListener("click", () => openContact(c));
  head.appendChild(edit);
  li.appendChild(head);

  const company = str(c.company);
  if (company && company !== str(c.name)) li.appendChild(el("div", "c-company", company));

  const numbers = el("div", "c-numbers");
  let phones = phonesOf(c);
  if (onlyExtensions) phones = [...phones.filter(isExtension), ...phones.filter((p) => !isExtension(p))];
  if (phones.length === 0) numbers.appendChild(el("span", "muted-text", "Nessun numero"));
  for (const p of phones) numbers.appendChild(numberButton(p));
  li.appendChild(numbers);
  return li;
}

function itemOf(c) {
  let li = book.items.get(c);
  if (!li) {
    li = contactItem(c);
    book.items.set(c, li);
  }
  return li;
}

// The items of these contacts are built again; those in the list are swapped at once.
function rebuild(contacts) {
  for (const c of contacts) {
    const old = book.items.get(c);
    book.items.delete(c);
    if (old && old.isConnected) old.replaceWith(itemOf(c));
  }
}

// The address book drawn again from the page's copy, the search text and the filter.
function renderContacts() {
  const b = bookOf();
  const base = onlyExtensions ? b.withExt : state.contacts;
  $("contacts-empty").classList.toggle("hidden", state.contacts.length > 0);
  $("ext-empty").classList.toggle("hidden", !(onlyExtensions && state.contacts.length > 0 && base.length === 0));
  if (!shown()) return;
  const query = $("contact-search").value.trim().toLowerCase();
  const digitQuery = digitsOf(query);
  const listed = base.filter((c) => matches(c, query, digitQuery));
  // A new search or filter starts from the top; a redraw keeps what was scrolled into view.
  const asked = query + "\n" + onlyExtensions;
  list.show(listed.length, (i) => itemOf(listed[i]), asked !== lastAsked);
  lastAsked = asked;
}

// The label of a contact's number among the suggestions, with the extension's state when known.
function suggestionLabel(c, p) {
  let label = str(c.name);
  if (str(p.label)) label += " · " + str(p.label);
  const st = isExtension(p) ? extState(p.number) : null;
  if (st) label += " — " + extText(st).toLowerCase();
  return label;
}

// The contacts' numbers offered in the number fields, built once for each copy of the book.
function fillSuggestions() {
  const b = bookOf();
  b.options = new Map();
  const list = $("contact-suggest");
  const options = [];
  for (const c of state.contacts) {
    for (const p of phonesOf(c)) {
      const o = el("option");
      o.value = str(p.number);
      o.label = suggestionLabel(c, p);
      options.push(o);
      if (!isExtension(p)) continue;
      const key = trimSpace(p.number);
      if (!b.options.has(key)) b.options.set(key, []);
      b.options.get(key).push({ o, c, p });
    }
  }
  list.replaceChildren(...options);
}

// What an extension's state shows: its contacts' items and its suggestions.
function relabel(keys) {
  const b = bookOf();
  const touched = new Set();
  for (const key of keys) {
    for (const c of b.byExt.get(key) || []) touched.add(c);
    for (const { o, c, p } of b.options.get(key) || []) o.label = suggestionLabel(c, p);
  }
  rebuild(touched);
}

// Every extension's state may show differently (states replaced, PBX mode, filter).
function relabelAll() {
  const b = bookOf();
  relabel(b.byExt.keys());
  b.pbxMode = state.pbxMode;
}

$("contact-new").addEventListener("click", () => openContact(null));

$("contact-import").addEventListener("click", async () => {
  const r = await act("import_contacts", {}, null);
  if (!r.ok || !r.value) return;
  await loadContacts();
  const skipped = Number(r.value.skipped) || 0;
  toast("Importati " + (Number(r.value.added) || 0) + " contatti" +
    (skipped ? " (" + skipped + " già presenti o senza nome)" : ""));
});

$("contact-search").addEventListener("input", renderContacts);

for (const [id, only] of [["filter-all", false], ["filter-ext", true]]) {
  $(id).addEventListener("click", () => {
    onlyExtensions = only;
    for (const [other, otherOnly] of [["filter-all", false], ["filter-ext", true]]) {
      $(other).classList.toggle("active", otherOnly === only);
      $(other).setAttribute("aria-selected", String(otherOnly === only));
    }
    // Only items with an extension show the filter (state texts, extensions first).
    rebuild(bookOf().withExt);
    renderContacts();
  });
}

changes.addEventListener("contacts", () => {
  fillSuggestions();
  renderContacts();
});

changes.addEventListener("extStates", (e) => {
  const d = e.detail || {};
  if (d.all) relabelAll();
  else relabel(d.numbers || []);
});

// Whether a PBX line is enabled decides whether extension states show.
changes.addEventListener("accounts", () => {
  if (bookOf().pbxMode !== state.pbxMode) relabelAll();
});

registerView("contacts", { show: renderContacts });
