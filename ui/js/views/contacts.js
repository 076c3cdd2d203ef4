// The address book: the page's copy of the contacts, which the phone and the speed keys read;
// the list with its search and its "Tutti" / "Interni" filter, the contact sheet, the import
// and the numbers offered in every number field.
import { act, quiet } from "../commands.js";
import { $, el, toast } from "../dom.js";
import { str } from "../format.js";
import { registerView } from "../nav.js";
import { PHONE_LABELS, isExtension, trimSpace } from "../numbers.js";
import { state, changes, changed } from "../state.js";
import { extState, extDot, extText, stateClass } from "./keys.js";
import { dial } from "./phone.js";

const READ_ONLY = ["outlook", "m365", "pbx"];
const form = $("contact-form");

let onlyExtensions = false;

export async function loadContacts() {
  const r = await quiet("list_contacts");
  state.contacts = r.ok && Array.isArray(r.value) ? r.value : [];
  fillSuggestions();
  renderContacts();
  changed("contacts");
}

const phonesOf = (c) => (Array.isArray(c.phones) ? c.phones : []);
const digitsOf = (text) => str(text).replace(/[^0-9]/g, "");

function matches(c, query, digitQuery) {
  if (!query) return true;
  if (str(c.name).toLowerCase().includes(query) || str(c.company).toLowerCase().includes(query)) return true;
  return digitQuery.length >= 3 && phonesOf(c).some((p) => digitsOf(p.number).includes(digitQuery));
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
  edit.title = READ_ONLY.includes(c.source) ? "Dettagli" : "Modifica";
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

// The address book drawn again from the page's copy, the search text and the filter.
export function renderContacts() {
  const query = $("contact-search").value.trim().toLowerCase();
  const digitQuery = digitsOf(query);
  const base = onlyExtensions ? state.contacts.filter((c) => phonesOf(c).some(isExtension)) : state.contacts;
  const listed = base.filter((c) => matches(c, query, digitQuery));
  $("contacts").replaceChildren(...listed.map(contactItem));
  $("contacts-empty").classList.toggle("hidden", state.contacts.length > 0);
  $("ext-empty").classList.toggle("hidden", !(onlyExtensions && state.contacts.length > 0 && base.length === 0));
}

// The contacts' numbers offered in the number fields, with the extension's state when known.
export function fillSuggestions() {
  const list = $("contact-suggest");
  list.textContent = "";
  for (const c of state.contacts) {
    for (const p of phonesOf(c)) {
      const o = el("option");
      o.value = str(p.number);
      let label = str(c.name);
      if (str(p.label)) label += " · " + str(p.label);
      const st = isExtension(p) ? extState(p.number) : null;
      if (st) label += " — " + extText(st).toLowerCase();
      o.label = label;
      list.appendChild(o);
    }
  }
}

// One number of the sheet: its label (the contact's own one kept as a last choice) and number.
export function phoneRow(phone = { label: "Ufficio", number: "" }, readOnly = false) {
  const row = el("div", "phone-row");
  const label = str(phone.label);
  const select = el("select");
  select.setAttribute("aria-label", "Tipo di numero");
  const options = PHONE_LABELS.includes(label) || !label ? PHONE_LABELS : [...PHONE_LABELS, label];
  for (const l of options) select.appendChild(el("option", null, l));
  select.value = label || "Telefono";
  const number = el("input");
  number.type = "tel";
  number.placeholder = "Numero";
  number.setAttribute("aria-label", "Numero");
  number.value = str(phone.number);
  select.disabled = readOnly;
  number.disabled = readOnly;
  row.append(select, number);
  if (!readOnly) {
    const remove = el("button", "icon-btn small", "✕");
    remove.type = "button";
    remove.title = "Rimuovi numero";
    remove.addEventListener("click", () => row.remove());
    row.appendChild(remove);
  }
  return row;
}

let sheetReadOnly = false;

export function openContact(c) {
  const contact = c || {};
  sheetReadOnly = READ_ONLY.includes(contact.source);
  form.reset();
  for (const field of ["id", "name", "company", "email", "notes"]) form.elements[field].value = str(contact[field]);
  for (const field of ["name", "company", "email", "notes"]) form.elements[field].disabled = sheetReadOnly;
  const phones = phonesOf(contact);
  const rows = phones.length ? phones.map((p) => phoneRow(p, sheetReadOnly)) : [phoneRow(undefined, sheetReadOnly)];
  $("phone-rows").replaceChildren(...rows);
  $("add-phone").classList.toggle("hidden", sheetReadOnly);
  form.querySelector("button[type=submit]").classList.toggle("hidden", sheetReadOnly);
  $("contact-delete").classList.toggle("hidden", sheetReadOnly || !str(contact.id));
  $("contact-title").textContent = sheetReadOnly
    ? (contact.source === "pbx" ? "Interno del centralino (si modifica dal portale)" : "Contatto di Outlook (si modifica in Outlook)")
    : (str(contact.id) ? "Modifica contatto" : "Nuovo contatto");
  $("contact-error").textContent = "";
  $("contact-dialog").classList.remove("hidden");
  if (!sheetReadOnly) form.elements.name.focus();
}

export function closeContact() {
  $("contact-dialog").classList.add("hidden");
}

// The web view has checked the name and the e-mail address before this runs.
form.addEventListener("submit", async (e) => {
  e.preventDefault();
  if (sheetReadOnly) return;
  const phones = [];
  for (const row of $("phone-rows").querySelectorAll(".phone-row")) {
    const number = trimSpace(row.querySelector("input").value);
    if (number) phones.push({ label: row.querySelector("select").value, number });
  }
  const v = (field) => form.elements[field].value;
  const contact = {
    id: v("id"), name: v("name"), company: v("company"), phones, email: v("email"), notes: v("notes"), source: "local",
  };
  const r = await act("save_contact", { contact }, "contact-error");
  if (!r.ok) return;
  closeContact();
  await loadContacts();
  toast("Contatto salvato");
});

$("add-phone").addEventListener("click", () => {
  $("phone-rows").appendChild(phoneRow({ label: "Cellulare", number: "" }));
});

$("contact-cancel").addEventListener("click", closeContact);

$("contact-delete").addEventListener("click", async () => {
  const id = form.elements.id.value;
  if (!id || !window.confirm("Eliminare questo contatto?")) return;
  const r = await act("delete_contact", { id }, "contact-error");
  if (!r.ok) return;
  closeContact();
  await loadContacts();
});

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
    renderContacts();
  });
}

// Whether a PBX line is enabled decides whether extension states show.
changes.addEventListener("accounts", () => {
  renderContacts();
  fillSuggestions();
});

registerView("contacts", { show: renderContacts });
