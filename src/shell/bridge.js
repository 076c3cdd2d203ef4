// The page's side of the command bridge: `invoke` and `listen`, defined before the page's
// own script runs. Runs inside the function that also holds the web channel's client.
"use strict";

if (window.top === window) {
  // Names this document, so that replies meant for an earlier one are ignored.
  const documentId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const pending = new Map();   // call id -> { resolve, reject }
  const handlers = new Map();  // event name -> Map(listener id -> handler)
  const waiting = [];          // calls made before the channel is up
  let nextCall = 1;
  let nextListener = 1;
  let core = null;

  const send = (id, command, args) => {
    if (core) core.call(documentId, id, command, args);
    else waiting.push([id, command, args]);
  };

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      reject(String(e && e.message ? e.message : e));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    send(id, String(command), text === undefined ? "{}" : text);
  });

  const listen = (event, handler) => {
    const name = String(event);
    const id = nextListener++;
    let forName = handlers.get(name);
    if (!forName) handlers.set(name, (forName = new Map()));
    forName.set(id, handler);
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      () => () => { forName.delete(id); },
      (e) => { forName.delete(id); throw e; });
  };

  const onReply = (doc, id, ok, value) => {
    if (doc !== documentId) return;
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(value); return; }
    let result;
    try { result = JSON.parse(value); } catch (e) { p.reject(String(e)); return; }
    p.resolve(result);
  };

  const onEvent = (name, payload) => {
    const forName = handlers.get(name);
    if (!forName) return;
    let data = null;
    try { data = JSON.parse(payload); } catch (e) { data = null; }
    for (const [id, handler] of [...forName]) {
      try {
        handler({ event: name, id, payload: data });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  const connect = () => {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      core = channel.objects.nuvora;
      core.reply.connect(onReply);
      core.event.connect(onEvent);
      for (const [id, command, args] of waiting.splice(0)) core.call(documentId, id, command, args);
    });
  };

  for (const [name, value] of [["invoke", invoke], ["listen", listen]])
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: true });
  connect();
}
