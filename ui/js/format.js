// Texts made from the core's values: missing fields, durations, times and closing reasons.

const CLOSE_REASONS = {
  401: "Autenticazione fallita",
  403: "Chiamata non consentita",
  404: "Numero inesistente",
  407: "Autenticazione fallita",
  408: "Nessuna risposta",
  480: "Non disponibile",
  486: "Occupato",
  487: "Chiamata annullata",
  488: "Formato audio non accettato",
  503: "Servizio non disponibile",
  603: "Chiamata rifiutata",
};

// Event fields and answers may be missing or null; both read as the empty text.
export const str = (v) => (v === undefined || v === null ? "" : String(v));

export function fmtDuration(s) {
  const total = Math.max(0, Math.floor(s));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + sec : m + ":" + sec;
}

// A formatter made for each call costs more than the call (a history of 500 calls asks for a
// thousand): they are made again only after a minute, which follows a change of time zone.
let formats = null;

function whenFormats() {
  const now = Date.now();
  if (!formats || now - formats.made > 60000) {
    formats = {
      made: now,
      time: new Intl.DateTimeFormat("it-IT", { hour: "2-digit", minute: "2-digit" }),
      day: new Intl.DateTimeFormat("it-IT", { day: "2-digit", month: "2-digit" }),
    };
  }
  return formats;
}

export function fmtWhen(unix) {
  const f = whenFormats();
  const d = new Date(unix * 1000);
  const time = f.time.format(d);
  if (d.toDateString() === new Date().toDateString()) return time;
  return f.day.format(d) + " " + time;
}

export function closeReason(param) {
  const m = /^\d+/.exec(str(param));
  if (!m) return null;
  return CLOSE_REASONS[Number(m[0])] || null;
}
