// The page's shared state: one object, and the events that announce a change of one of its parts.
// Each part is written only by the module named beside it (the one that loads or builds it);
// every other module reads it here and listens on `changes` for its part's name. The views
// meet only here: none imports another, and a view asks another for something by an event
// named after what it asks ("recall": a number for the dialler; "callScreen": the call screen
// was drawn).

export const state = {
  // registration.js: the per-account lines of the last registration answer.
  regLines: [],
  // accounts.js: the account list, whether an enabled account is a PBX account, and the
  // activation state (null until read).
  accounts: { accounts: [], default: null, max: 8 },
  pbxMode: false,
  provisioning: null,
  // contacts.js: the address book, in the core's order; replaced whole, never changed in place.
  contacts: [],
  // extensions.js: extension states by number ("extStates" tells {numbers} or {all}).
  extStates: Object.create(null),
  // panel.js: the speed-key panel.
  panel: { count: 16, keys: new Array(16).fill(null), during_call: "blind", pickup_prefix: "**", side: false },
  // calls.js: calls by the engine's call id, in the order each id first appeared, and the
  // call shown on the call screen.
  calls: new Map(),
  focusId: null,
};

export const changes = new EventTarget();

// Tells the listeners of `part` at once (they run before this returns); `detail` says more.
export function changed(part, detail) {
  changes.dispatchEvent(new CustomEvent(part, { detail }));
}
