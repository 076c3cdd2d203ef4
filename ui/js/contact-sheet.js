// The contact sheet, which the address book and the history open: a contact shown editable or
// read-only, its phone rows, saving and deleting.
import { act } from "./commands.js";
import { loadContacts } from "./contacts.js";
import { $, el, toast } from "./dom.js";
import { str } from "./format.js";
import { PHONE_LABELS, trimSpace } from "./numbers.js";

const READ_ONLY = ["outlook", "m365", "pbx"];
const form = $("contact-form");

export const isReadOnly = (c) => READ_ONLY.includes(c.source);
const phonesOf = (c) => (Array.isArray(c.phones) ? c.phones : []);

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
  sheetReadOnly = isReadOnly(contact);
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
