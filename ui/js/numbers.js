// Number rules: SIP user parts, national digits, number matching and a name read as a contact.
import { str } from "./format.js";
import { state } from "./state.js";

export const PHONE_LABELS = ["Ufficio", "Cellulare", "Casa", "Centralino", "Interno", "Telefono", "Altro"];

// Addresses come from the network: a "%" that starts no valid escape leaves the text as it is.
export function userPart(uri) {
  const text = str(uri);
  const m = /^sips?:([^@;>]+)@/.exec(text);
  const raw = m ? m[1] : text.replace(/^sips?:/, "");
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return raw;
  }
}

// Unicode's white space, as the core trims it: String.prototype.trim also drops U+FEFF and
// keeps U+0085, which would give the two sides different numbers.
const LEADING_SPACE = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
const TRAILING_SPACE = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/;

export function trimSpace(text) {
  return str(text).replace(LEADING_SPACE, "").replace(TRAILING_SPACE, "");
}

export function normNumber(n) {
  let s = trimSpace(n);
  if (s.startsWith("tel:") || s.startsWith("sip:")) s = s.slice(4);
  const at = s.indexOf("@");
  if (at >= 0) s = s.slice(0, at);
  const plus = s.replace(LEADING_SPACE, "").startsWith("+");
  const digits = s.replace(/[^0-9]/g, "");
  let intl = null;
  if (plus) intl = digits;
  else if (digits.startsWith("00")) intl = digits.slice(2);
  if (intl === null) return digits;
  return intl.startsWith("39") ? intl.slice(2) : "00" + intl;
}

export function sameNumber(a, b) {
  const x = normNumber(a);
  const y = normNumber(b);
  if (x.length < 3 || y.length < 3) return false;
  if (x === y) return true;
  return x.length >= 9 && y.length >= 9 && x.slice(-9) === y.slice(-9);
}

export function resolveTarget(t) {
  if (!t || /[0-9@]/.test(t)) return t;
  const q = t.toLowerCase();
  const c = state.contacts.find((c) => String(c.name || "").toLowerCase().includes(q) && (c.phones || []).length > 0);
  return c ? c.phones[0].number : t;
}

// A colleague's extension: a phone labelled exactly "Interno" (case counts).
export function isExtension(phone) {
  return !!phone && phone.label === "Interno";
}

// The contacts by number, built once for each copy of the address book (the copy is replaced
// whole, never changed in place): a key under 9 digits finds only an equal key, a longer one
// its last 9 digits, as sameNumber matches them.
const SUFFIX = 9;
let indexed = null;
let exact = new Map();
let suffix = new Map();

function numberIndex() {
  if (indexed === state.contacts) return;
  indexed = state.contacts;
  exact = new Map();
  suffix = new Map();
  for (const c of state.contacts) {
    for (const p of Array.isArray(c.phones) ? c.phones : []) {
      const key = normNumber(p.number);
      if (key.length < 3) continue;
      // An earlier contact keeps the key.
      if (key.length >= SUFFIX) {
        const tail = key.slice(-SUFFIX);
        if (!suffix.has(tail)) suffix.set(tail, c);
      } else if (!exact.has(key)) {
        exact.set(key, c);
      }
    }
  }
}

// The first contact with a phone that is the same number.
export function contactFor(number) {
  const key = normNumber(number);
  if (key.length < 3) return null;
  numberIndex();
  return (key.length >= SUFFIX ? suffix.get(key.slice(-SUFFIX)) : exact.get(key)) || null;
}
