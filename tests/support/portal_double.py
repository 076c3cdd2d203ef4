#!/usr/bin/python3
# A stand-in for the operator's portal on 127.0.0.1, for tests: plain HTTP, or HTTPS with the
# certificate it is given; or, with --tunnel, a proxy that passes every CONNECT on to one port.
#
# The answers come from DIR/routes.json, read again for every request:
#   {"POST /v1/activate": {"status": 201, "headers": [["ETag", "\"1\""]], "body": "...",
#                          "encoding": "gzip"|"deflate", "pad": N, "delay": S, "trickle": S}}
# (pad: N blanks after the body, before encoding; delay: seconds before answering; trickle:
# seconds between ten pieces of the body). A request without a route gets 404. Every request
# is appended to DIR/requests.jsonl before it is answered: method, path, headers as received
# and body, bytes written as the code points 0-255 of their values.
#
# With --support TOKEN, requests under /v1/support that have no route of their own reach a
# small support desk kept in memory: settings, tickets opened, listed, read and answered, each
# new ticket with an internal note of the staff, and members the client does not know. Only
# "Authorization: Bearer TOKEN" is let in (else 401). The staff's side of the desk is
# "POST /desk/tickets/ID" with {"autore_nome": .., "testo": ..}: their answer, which puts the
# ticket in "attesa" (waiting for the customer).
import argparse
import gzip
import json
import os
import socket
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
record_lock = threading.Lock()
desk_lock = threading.Lock()
desk = []  # the support desk's tickets, oldest first


def record(entry):
    line = json.dumps(entry) + "\n"
    with record_lock:
        with open(os.path.join(args.dir, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


def routes():
    try:
        with open(os.path.join(args.dir, "routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def answer_json(status, value):
    text = json.dumps(value, ensure_ascii=False).encode("utf-8").decode("latin-1")
    return {"status": status, "body": text,
            "headers": [["Content-Type", "application/json; charset=utf-8"]]}


def summary(t):
    fields = ("id", "codice", "oggetto", "stato", "priorita", "creato_il", "aggiornato_il")
    return {k: t[k] for k in fields} | {"n_messaggi": len(t["messaggi"]),
                                        "assegnatario": "Luca Bianchi"}


def thread(t):
    return summary(t) | {"descrizione": t["descrizione"], "riapribile_fino": None,
                         "messaggi": t["messaggi"], "note_interne": "cliente da richiamare"}


def read_json(body):
    try:
        value = json.loads(body.decode("utf-8"))
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def staff_answer(path, body):
    sent = read_json(body)
    parts = path.split("/")  # "", "desk", "tickets", id
    if sent is None or len(parts) != 4 or not parts[3].isdigit():
        return answer_json(400, {"detail": "risposta non valida"})
    with desk_lock:
        found = [t for t in desk if t["id"] == int(parts[3])]
        if not found:
            return answer_json(404, {"detail": "ticket inesistente"})
        t = found[0]
        n = len(t["messaggi"]) + 1
        t["messaggi"].append({"id": n, "autore_tipo": "operatore",
                              "autore_nome": sent.get("autore_nome"), "testo": sent.get("testo"),
                              "interno": False, "creato_il": "2024-05-06T10:%02d:00Z" % n})
        t["stato"] = "attesa"
        t["aggiornato_il"] = "2024-05-06T10:%02d:00Z" % n
        return answer_json(200, thread(t))


def support_desk(method, path, authorization, body):
    if authorization != "Bearer " + args.support:
        return answer_json(401, {"detail": "dispositivo sconosciuto"})
    stamp = "2024-05-06T09:%02d:00Z"
    with desk_lock:
        if method == "GET" and path == "/v1/support":
            return answer_json(200, {"enabled": True, "email": "assistenza@rossi.it",
                                     "name": "Rossi S.r.l.", "piano": "oro"})
        if method == "GET" and path.startswith("/v1/support/tickets?stato="):
            which = path.split("=", 1)[1]
            if which not in ("aperti", "tutti"):
                return answer_json(400, {"detail": "stato sconosciuto: " + which})
            return answer_json(200, [summary(t) for t in reversed(desk)
                                     if which == "tutti" or t["stato"] not in ("risolto", "chiuso")])
        if method == "POST" and path == "/v1/support/tickets":
            sent = read_json(body)
            if sent is None:
                return answer_json(400, {"detail": "corpo non JSON"})
            if "contesto" not in sent or not all(
                    isinstance(sent.get(k), str) for k in ("oggetto", "descrizione", "priorita")):
                return answer_json(422, {"detail": "campi mancanti"})
            n = len(desk) + 1
            note = {"id": 1, "autore_tipo": "operatore", "autore_nome": "Luca Bianchi",
                    "testo": "Nota per i colleghi: cliente importante", "interno": True,
                    "creato_il": stamp % n}
            desk.append({"id": n, "codice": "T-%04d" % n, "oggetto": sent["oggetto"],
                         "stato": "nuovo", "priorita": sent["priorita"], "creato_il": stamp % n,
                         "aggiornato_il": stamp % n, "descrizione": sent["descrizione"],
                         "messaggi": [note]})
            return answer_json(201, {"id": n, "codice": "T-%04d" % n, "stato": "nuovo"})
        parts = path.split("/")  # "", "v1", "support", "tickets", id[, "messaggi"]
        if len(parts) >= 5 and parts[3] == "tickets" and parts[4].isdigit():
            found = [t for t in desk if t["id"] == int(parts[4])]
            if not found:
                return answer_json(404, {"detail": "ticket inesistente"})
            t = found[0]
            if method == "GET" and len(parts) == 5:
                return answer_json(200, thread(t))
            if method == "POST" and len(parts) == 6 and parts[5] == "messaggi":
                sent = read_json(body)
                if sent is None or not isinstance(sent.get("testo"), str):
                    return answer_json(422, {"detail": "manca il testo"})
                n = len(t["messaggi"]) + 1
                t["messaggi"].append({"id": n, "autore_tipo": "cliente", "autore_nome": None,
                                      "testo": sent["testo"], "interno": False,
                                      "creato_il": stamp % (n + 10)})
                t["stato"] = "in_lavorazione"
                return answer_json(200, thread(t))
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):
        sys.stderr.write("portal-double: " + (fmt % a) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        })
        if args.tunnel:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        route = routes().get(self.command + " " + self.path)
        if route is None and args.support and self.path.startswith("/v1/support"):
            route = support_desk(self.command, self.path, self.headers.get("Authorization"), body)
        if route is None and args.support and self.command == "POST" and \
                self.path.startswith("/desk/tickets/"):
            route = staff_answer(self.path, body)
        if route is None:
            route = {"status": 404, "body": ""}
        time.sleep(route.get("delay", 0))
        payload = route.get("body", "").encode("latin-1") + b" " * route.get("pad", 0)
        encoding = route.get("encoding")
        if encoding == "gzip":
            payload = gzip.compress(payload)
        elif encoding == "deflate":
            payload = zlib.compress(payload)
        status = route.get("status", 200)
        self.send_response_only(status)
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        if status != 304 and not 100 <= status < 200 and status != 204:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if status == 304:
            return
        trickle = route.get("trickle", 0)
        if trickle:
            self.wfile.flush()
            step = max(1, len(payload) // 10)
            for i in range(0, len(payload), step):
                self.wfile.write(payload[i:i + step])
                self.wfile.flush()
                time.sleep(trickle)
        else:
            self.wfile.write(payload)

    def do_CONNECT(self):
        record({"method": "CONNECT", "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()], "body": ""})
        if not args.tunnel:
            self.send_response(405)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        host, port = args.tunnel.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.send_response_only(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        t = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
        t.start()
        pipe(self.connection, upstream)
        t.join()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls:
            # The handshake happens here, on the request's thread: a client that refuses the
            # certificate ends only its own connection.
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tunnel")
    p.add_argument("--support")
    args = p.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls = ctx
    server.serve_forever()


if __name__ == "__main__":
    main()
