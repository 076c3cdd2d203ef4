// The support view, opened by the help button: tickets at the operator's portal when this
// computer may use them, otherwise a prepared mail, and this computer's technical data.
// Every text from the portal goes in as text, never as markup.
import { act } from "../commands.js";
import { $, el, toast } from "../dom.js";
import { str } from "../format.js";
import { registerView, showView } from "../nav.js";

const SUP_STATES = {
  nuovo: ["nuovo", "#2563eb"],
  in_lavorazione: ["in lavorazione", "#d97706"],
  attesa: ["in attesa", "#d97706"],
  risolto: ["risolto", "#16a34a"],
  chiuso: ["chiuso", "#6b7280"],
};

const form = $("sup-form");
const field = (name) => form.elements.namedItem(name);

// The last answer of support_status, or null when it failed.
let support = null;
// The ticket shown in the conversation, or null.
let supDetail = null;

export function supByPortal() {
  return !!support && support.via_portal === true && support.enabled === true;
}

export function supPill(stato) {
  const known = SUP_STATES[stato];
  const [text, colour] = known || [str(stato).replaceAll("_", " "), "#6b7280"];
  const pill = el("span", "sup-pill", text);
  pill.style.color = colour;
  pill.style.background = colour + "1a";
  return pill;
}

export function supWhen(text) {
  if (!text) return "";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString("it-IT", { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });
}

const ticketCode = (t) => (t.codice ? String(t.codice) : "#" + str(t.id));

export async function openSupport() {
  showView("support");
  await loadSupport();
}

export async function loadSupport() {
  $("sup-error").textContent = "";
  $("sup-msg").textContent = "";
  $("sup-state").textContent = "Un momento…";
  const r = await act("support_status", {}, "sup-error");
  if (!r.ok) {
    support = null;
    $("sup-state").textContent = "";
    return;
  }
  support = r.value || null;
  const s = support || {};
  const portal = supByPortal();
  const mail = str(s.support_email);
  $("sup-tabs").classList.toggle("hidden", !portal);
  $("sup-prio-row").classList.toggle("hidden", !portal);
  $("sup-submit").textContent = portal ? "Invia ticket" : "Scrivi all'assistenza";
  $("sup-allega-hint").textContent = portal
    ? "Versione, stato delle linee e impostazioni audio, più le ultime righe del registro del motore. Nessuna password."
    : "Versione, stato delle linee e impostazioni audio. Nessuna password.";
  let text;
  if (portal) {
    text = "I ticket arrivano all'assistenza di Orbisten per " + (s.name || "la tua azienda") +
      (s.email ? " (" + s.email + ")" : "") + ". Le risposte le trovi in «I miei ticket».";
  } else if (s.via_portal === true && s.error) {
    text = "Il portale non risponde (" + s.error + "). Intanto puoi scrivere all'assistenza: " +
      "si apre il programma di posta con un messaggio per " + mail + ".";
  } else if (s.via_portal === true) {
    text = "Per la tua azienda i ticket non sono ancora attivi nel portale. Puoi scrivere all'assistenza: " +
      "si apre il programma di posta con un messaggio per " + mail + ".";
  } else {
    text = "Si apre il programma di posta con un messaggio per " + mail + ", con i dati tecnici già inseriti.";
  }
  $("sup-state").textContent = text;
  $("sup-alt").textContent = portal ? "Oppure scrivi a " + mail + "." : "";
  $("sup-tech").textContent = str(s.tech);
  setSupTab("new");
}

export function setSupTab(tab) {
  for (const [id, name] of [["sup-tab-new", "new"], ["sup-tab-list", "list"]]) {
    $(id).classList.toggle("active", name === tab);
    $(id).setAttribute("aria-selected", String(name === tab));
  }
  form.classList.toggle("hidden", tab !== "new");
  $("sup-list-box").classList.toggle("hidden", tab !== "list");
  $("sup-detail").classList.add("hidden");
  supDetail = null;
  if (tab === "list") loadSupTickets();
}

function ticketButton(t) {
  const b = el("button", "sup-item");
  b.type = "button";
  const top = el("span", "sup-item-top");
  top.append(el("strong", null, ticketCode(t)), supPill(t.stato));
  const n = Number(t.n_messaggi) || 0;
  const meta = (n === 1 ? "1 messaggio" : n + " messaggi") + " · aggiornato " + supWhen(t.aggiornato_il);
  b.append(top, el("span", "sup-item-subject", str(t.oggetto)), el("span", "sup-item-meta", meta));
  b.addEventListener("click", () => openSupTicket(t.id));
  return b;
}

export async function loadSupTickets() {
  $("sup-list-error").textContent = "";
  const refresh = $("sup-refresh");
  refresh.disabled = true;
  const r = await act("support_list", { aperti: $("sup-only-open").checked }, "sup-list-error");
  refresh.disabled = false;
  const tickets = r.ok && Array.isArray(r.value) ? r.value : [];
  const list = $("sup-list");
  list.textContent = "";
  $("sup-count").textContent = tickets.length === 1 ? "1 ticket" : tickets.length + " ticket";
  if (tickets.length === 0 && r.ok) list.appendChild(el("p", "empty", "Nessun ticket."));
  for (const t of tickets) list.appendChild(ticketButton(t));
}

export async function openSupTicket(id) {
  $("sup-d-error").textContent = "";
  const r = await act("support_ticket", { id }, "sup-list-error");
  if (!r.ok || !r.value) return;
  supDetail = r.value;
  $("sup-list-box").classList.add("hidden");
  $("sup-detail").classList.remove("hidden");
  renderSupDetail();
}

export function renderSupDetail() {
  const t = supDetail;
  if (!t) return;
  $("sup-d-code").textContent = ticketCode(t);
  $("sup-d-state").textContent = "";
  $("sup-d-state").appendChild(supPill(t.stato));
  $("sup-d-subject").textContent = str(t.oggetto);
  const thread = $("sup-thread");
  thread.textContent = "";
  for (const m of Array.isArray(t.messaggi) ? t.messaggi : []) {
    const own = m.autore_tipo === "cliente";
    const box = el("div", "sup-bubble " + (own ? "sup-own" : "sup-staff"));
    const who = m.autore_nome ? String(m.autore_nome) : (own ? "Tu" : "Assistenza");
    box.append(el("div", "sup-bubble-head", who + " · " + supWhen(m.creato_il)), el("div", "sup-bubble-text", str(m.testo)));
    thread.appendChild(box);
  }
  const closed = t.stato === "chiuso" && !t.riapribile_fino;
  $("sup-reply-box").classList.toggle("hidden", closed);
  $("sup-closed").classList.toggle("hidden", !closed);
}

form.addEventListener("submit", async (e) => {
  e.preventDefault();
  const oggetto = field("oggetto").value.trim();
  const descrizione = field("descrizione").value.trim();
  $("sup-msg").textContent = "";
  $("sup-error").textContent = "";
  if (!oggetto || !descrizione) {
    $("sup-error").textContent = "Scrivi l'oggetto e la descrizione del problema.";
    return;
  }
  const allega = field("allega").checked;
  const submit = $("sup-submit");
  submit.disabled = true;
  try {
    if (supByPortal()) {
      const r = await act("support_create", { oggetto, descrizione, priorita: field("priorita").value, allega }, "sup-error");
      if (!r.ok) return;
      const code = r.value && r.value.codice;
      $("sup-msg").textContent = code
        ? "Ticket " + code + " inviato: ti risponderemo al più presto. Lo trovi in «I miei ticket»."
        : "Ticket inviato: ti risponderemo al più presto.";
      field("oggetto").value = "";
      field("descrizione").value = "";
      field("priorita").value = "media";
    } else {
      const r = await act("support_mail", { oggetto, descrizione, allega }, "sup-error");
      if (r.ok) $("sup-msg").textContent = "Si è aperto il programma di posta: controlla il messaggio e invialo.";
    }
  } finally {
    submit.disabled = false;
  }
});

$("sup-reply-send").addEventListener("click", async (e) => {
  const testo = $("sup-reply").value.trim();
  if (!supDetail || !testo) return;
  const button = e.currentTarget;
  button.disabled = true;
  $("sup-d-error").textContent = "";
  const r = await act("support_reply", { id: supDetail.id, testo }, "sup-d-error");
  button.disabled = false;
  if (!r.ok || !r.value) return;
  supDetail = r.value;
  $("sup-reply").value = "";
  renderSupDetail();
});

$("sup-copy").addEventListener("click", async () => {
  try {
    await navigator.clipboard.writeText(support ? str(support.tech) : "");
    toast("Dati tecnici copiati");
  } catch (e) {
    toast("Non riesco a copiare: seleziona il testo e copialo a mano");
  }
});

$("sup-tab-new").addEventListener("click", () => setSupTab("new"));
$("sup-tab-list").addEventListener("click", () => setSupTab("list"));
$("sup-refresh").addEventListener("click", () => loadSupTickets());
$("sup-only-open").addEventListener("change", () => loadSupTickets());
$("sup-back").addEventListener("click", () => setSupTab("list"));
$("support-close").addEventListener("click", () => showView("phone"));
$("help-btn").addEventListener("click", () => openSupport());

registerView("support", {});
