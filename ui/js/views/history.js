// The history view: one item per finished call, newest first; a click recalls the number, "+"
// keeps an unknown caller as a contact; the whole history is exported or cleared.
import { severalLines } from "../accounts.js";
import { act, quiet } from "../commands.js";
import { openContact } from "../contact-sheet.js";
import { $, el, toast } from "../dom.js";
import { str, fmtDuration, fmtWhen } from "../format.js";
import { LongList } from "../longlist.js";
import { registerView, showView } from "../nav.js";
import { userPart } from "../numbers.js";
import { changed } from "../state.js";

function historyItem(h) {
  const forwarded = str(h.forwarded_to);
  const missed = h.direction === "incoming" && !h.answered && !forwarded;
  const li = el("li", missed ? "missed" : null);
  li.title = "Richiama";
  const mark = h.direction === "incoming" ? (forwarded ? "↪" : "↙") : "↗";
  li.appendChild(el("span", "dir", mark));

  const number = userPart(str(h.peer_uri));
  const name = str(h.contact) || str(h.peer_name);
  const body = el("div", "h-body");
  body.appendChild(el("div", "who", name ? name + " (" + number + ")" : number));
  let meta = h.answered ? fmtDuration(h.duration_secs) : forwarded ? "Inoltrata a " + forwarded
    : missed ? "Persa" : "Non risposta";
  if (severalLines() && str(h.line)) meta += " · " + str(h.line);
  body.appendChild(el("div", "meta", meta));
  li.appendChild(body);

  const right = el("div", "h-right");
  right.appendChild(el("span", "when", fmtWhen(h.started_at)));
  if (!str(h.contact)) {
    const add = el("button", "icon-btn small", "+");
    add.type = "button";
    add.title = "Aggiungi alla rubrica";
    add.addEventListener("click", (e) => {
      e.stopPropagation();
      openContact({ id: "", name: str(h.peer_name), company: "", email: "", notes: "", source: "local",
        phones: [{ label: "Telefono", number }] });
    });
    right.appendChild(add);
  }
  li.appendChild(right);

  li.addEventListener("click", () => {
    showView("phone");
    changed("recall", { number });
  });
  return li;
}

const shownList = new LongList($("history"), $("view-history").closest("main"));

// `fromTop`: the view was just shown; a reload while it shows keeps what was scrolled into view.
export async function loadHistory(fromTop = false) {
  const r = await quiet("get_history");
  if (!r.ok) return;
  const list = Array.isArray(r.value) ? r.value : [];
  // Each record's item is built once it is drawn.
  const items = new Array(list.length);
  shownList.show(list.length, (i) => (items[i] ||= historyItem(list[i])), fromTop);
  $("history-empty").classList.toggle("hidden", list.length > 0);
}

// A refused clear leaves the list as shown, as the core keeps it: it is read again only after
// a success.
$("clear-history").addEventListener("click", async () => {
  if (!window.confirm("Svuotare lo storico delle chiamate?")) return;
  const r = await act("clear_history", {}, null);
  if (r.ok) loadHistory();
});

$("export-history").addEventListener("click", async () => {
  const r = await act("export_history", {}, null);
  if (r.ok && r.value) toast("Storico salvato in " + str(r.value), 5000);
});

registerView("history", { show: () => loadHistory(true) });
