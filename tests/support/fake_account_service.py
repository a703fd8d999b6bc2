#!/usr/bin/env python3
"""A stand-in account service on 127.0.0.1 for the sync and sign-in tests.

    python3 fake_account_service.py --db STATE.sqlite [--port N]

Prints "PORT <n>" once it listens (an ephemeral port unless --port is given),
then serves HTTP/1.1 with keep-alive, one thread per connection. Its state
lives in the SQLite file, so a fake that was killed and started again on the
same file keeps its accounts, items and encryption state.

Service routes: login sessions, bearer tokens, synced items with a monotone
version counter and paging, the account's encryption state, finalize, device
pairings, reset, feedback and usage. Control routes (no token) drive it from the tests:

    POST /_control/login/<code>   {"token": ..., "user": {...}}  completes a login
    POST /_control/token          {"token": ...}                 a valid token
    POST /_control/fault          one scripted fault, see Fault below
    POST /_control/clear-faults
    POST /_control/forget-e2ee    the account loses its encryption state
    GET  /_control/e2ee           the stored encryption state (null when none)
    PUT  /_control/e2ee           {...} replaces it as stored
    GET  /_control/stats          {"connections": n, "requests": [[method, path], ...],
                                   "handlingMs": time spent on service routes}
    GET  /_control/items          every stored item row
    GET  /_control/feedback       [{"body": ..., "bearer": bool}, ...]
"""

import argparse
import json
import os
import secrets
import sqlite3
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

PAIRINGS = "/api/sync/e2ee/pairings"
PENDING_PAIRINGS_LIMIT = 5
LOCK = threading.Lock()  # the statistics and the faults
DB_LOCK = threading.RLock()  # the one SQLite connection
STATS = {"connections": 0, "requests": [], "handlingMs": 0.0}
# Each: {"method", "path", "skip", "count", "status", "body", "headers",
#        "delay_ms", "close_mid_body", "die", "redirect", "cut_reply"}; with
# "cut_reply" the route does its work and its reply breaks off mid-body.
FAULTS = []


def connect(path):
    db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
    db.executescript(
        """
        PRAGMA journal_mode = WAL;
        CREATE TABLE IF NOT EXISTS tokens (token TEXT PRIMARY KEY);
        CREATE TABLE IF NOT EXISTS logins (code TEXT PRIMARY KEY, status TEXT NOT NULL,
                                           token TEXT, user TEXT);
        CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, category_id TEXT NOT NULL,
                                          payload TEXT, content_hash_hex TEXT,
                                          version INTEGER NOT NULL, deleted INTEGER NOT NULL,
                                          key_version INTEGER, device_id TEXT);
        CREATE TABLE IF NOT EXISTS counter (scope TEXT PRIMARY KEY, value INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS e2ee (scope TEXT PRIMARY KEY, state TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS pairings (id TEXT PRIMARY KEY, device_name TEXT NOT NULL,
                                             device_public_key TEXT NOT NULL,
                                             created_at TEXT NOT NULL, expires_at TEXT NOT NULL,
                                             status TEXT NOT NULL, approver_public_key TEXT,
                                             sealed_seed TEXT);
        CREATE TABLE IF NOT EXISTS feedback (body TEXT NOT NULL, bearer INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS items_by_version ON items (version);
        INSERT OR IGNORE INTO counter VALUES ('global', 0);
        """
    )
    return db


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes: without this a small reply
    # waits for the client's delayed acknowledgement of the head.
    disable_nagle_algorithm = True
    db = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with LOCK:
            STATS["connections"] += 1

    # -- plumbing ---------------------------------------------------------

    cut_reply = False

    def reply(self, status, body=None, headers=None):
        data = b"" if body is None else (body if isinstance(body, bytes) else
                                         json.dumps(body, separators=(",", ":")).encode())
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.cut_reply:
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.cut_reply = False
            return
        self.wfile.write(data)

    def read_body(self):
        """The request's body, read once; the connection carries more requests."""
        if self.body is None:
            length = int(self.headers.get("Content-Length") or 0)
            self.body = self.rfile.read(length) if length else b""
        return self.body

    def json_body(self):
        raw = self.read_body()
        return json.loads(raw) if raw else None

    def authorised(self):
        header = self.headers.get("Authorization") or ""
        if not header.startswith("Bearer "):
            return False
        row = self.db.execute("SELECT 1 FROM tokens WHERE token = ?", (header[7:],)).fetchone()
        return row is not None

    def take_fault(self, method, path):
        with LOCK:
            for fault in FAULTS:
                if fault.get("method", method) != method or fault["path"] != path:
                    continue
                if fault.get("skip", 0) > 0:
                    fault["skip"] -= 1
                    return None
                fault["count"] = fault.get("count", 1) - 1
                if fault["count"] <= 0:
                    FAULTS.remove(fault)
                return fault
        return None

    def play(self, fault):
        if fault.get("die"):
            os._exit(3)
        if fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000.0)
        if fault.get("redirect"):
            self.send_response(fault.get("status", 302))
            self.send_header("Location", fault["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = fault.get("body", "").encode()
        if fault.get("close_mid_body"):
            self.send_response(fault.get("status", 200))
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(fault.get("status", 500), body, fault.get("headers"))

    def handle_any(self, method):
        self.body = None
        url = urlsplit(self.path)
        path = url.path
        with LOCK:
            STATS["requests"].append([method, self.path])
        if path.startswith("/_control/"):
            with DB_LOCK:
                return self.control(method, path)
        fault = self.take_fault(method, path)
        if fault is not None and fault.get("cut_reply"):
            self.cut_reply = True
        elif fault is not None:
            self.read_body()
            return self.play(fault)
        route = self.route(method, path)
        if route is None:
            self.read_body()
            return self.reply(404, {"error": "not found"})
        needs_token, handler, args = route
        with DB_LOCK:
            allowed = not needs_token or self.authorised()
        if not allowed:
            self.read_body()
            return self.reply(401, {"error": "unauthorised"})
        self.read_body()
        with DB_LOCK:
            handler(url, *args)

    def timed(self, method):
        """Handles one request; the time a service route took counts in the stats."""
        started = time.perf_counter()
        self.handle_any(method)
        if not self.path.startswith("/_control/"):
            with LOCK:
                STATS["handlingMs"] += (time.perf_counter() - started) * 1000.0

    def do_GET(self):
        self.timed("GET")

    def do_POST(self):
        self.timed("POST")

    def do_PUT(self):
        self.timed("PUT")

    def do_DELETE(self):
        self.timed("DELETE")

    def route(self, method, path):
        table = {
            ("POST", "/api/desktop/auth/initiate"): (False, self.auth_initiate),
            ("POST", "/api/desktop/auth/logout"): (True, self.auth_logout),
            ("GET", "/api/sync/items"): (True, self.pull),
            ("POST", "/api/sync/items"): (True, self.push),
            ("POST", "/api/sync/reset"): (True, self.reset),
            ("GET", "/api/sync/e2ee/state"): (True, self.state_get),
            ("POST", "/api/sync/e2ee/state"): (True, self.state_post),
            ("PUT", "/api/sync/e2ee/state"): (True, self.state_put),
            ("DELETE", "/api/sync/e2ee/state"): (True, self.state_delete),
            ("POST", "/api/sync/e2ee/finalize"): (True, self.finalize),
            ("GET", PAIRINGS): (True, self.pairing_list),
            ("POST", PAIRINGS): (True, self.pairing_create),
            ("POST", "/api/feedback"): (False, self.feedback),
            ("POST", "/api/usage"): (False, self.accepted),
        }
        if (method, path) in table:
            needs_token, handler = table[(method, path)]
            return needs_token, handler, ()
        if method == "GET" and path.startswith("/api/desktop/auth/poll/"):
            return False, self.auth_poll, (path[len("/api/desktop/auth/poll/"):],)
        if path.startswith(PAIRINGS + "/"):
            rest = path[len(PAIRINGS) + 1:].split("/")
            if len(rest) == 1 and method in ("GET", "DELETE"):
                handler = self.pairing_poll if method == "GET" else self.pairing_cancel
                return True, handler, (unquote(rest[0]),)
            if len(rest) == 2 and rest[1] == "approve" and method == "POST":
                return True, self.pairing_approve, (unquote(rest[0]),)
        return None

    # -- control ----------------------------------------------------------

    def control(self, method, path):
        body = self.json_body() if method in ("POST", "PUT") else None
        if path.startswith("/_control/login/"):
            code = path[len("/_control/login/"):]
            self.db.execute("INSERT OR IGNORE INTO tokens VALUES (?)", (body["token"],))
            self.db.execute("UPDATE logins SET status = 'complete', token = ?, user = ? WHERE code = ?",
                            (body["token"], json.dumps(body["user"]), code))
            return self.reply(204)
        if path == "/_control/token":
            self.db.execute("INSERT OR IGNORE INTO tokens VALUES (?)", (body["token"],))
            return self.reply(204)
        if path == "/_control/fault":
            with LOCK:
                FAULTS.append(body)
            return self.reply(204)
        if path == "/_control/e2ee":
            if method == "PUT":
                self.db.execute("INSERT OR REPLACE INTO e2ee VALUES ('global', ?)",
                                (json.dumps(body),))
                return self.reply(204)
            return self.reply(200, self.stored_state())
        if path == "/_control/forget-e2ee":
            self.db.execute("DELETE FROM e2ee")
            return self.reply(204)
        if path == "/_control/clear-faults":
            with LOCK:
                FAULTS.clear()
            return self.reply(204)
        if path == "/_control/stats":
            with LOCK:
                return self.reply(200, dict(STATS))
        if path == "/_control/items":
            rows = self.db.execute(
                "SELECT id, category_id, payload, content_hash_hex, version, deleted, key_version "
                "FROM items ORDER BY id").fetchall()
            keys = ["id", "categoryId", "payload", "contentHashHex", "version", "deleted", "keyVersion"]
            return self.reply(200, [dict(zip(keys, row)) for row in rows])
        if path == "/_control/feedback":
            rows = self.db.execute("SELECT body, bearer FROM feedback ORDER BY rowid").fetchall()
            return self.reply(200, [{"body": row[0], "bearer": bool(row[1])} for row in rows])
        return self.reply(404)

    # -- login ------------------------------------------------------------

    def auth_initiate(self, url):
        body = self.json_body() or {}
        code = secrets.token_hex(8)
        self.db.execute("INSERT INTO logins VALUES (?, 'pending', NULL, NULL)", (code,))
        self.reply(200, {"sessionCode": code,
                         "authUrl": "https://example.invalid/login/%s?provider=%s" % (code, body.get("provider"))})

    def auth_poll(self, url, code):
        row = self.db.execute("SELECT status, token, user FROM logins WHERE code = ?", (code,)).fetchone()
        if row is None:
            return self.reply(410)
        status, token, user = row
        if status != "complete":
            return self.reply(200, {"status": status})
        self.reply(200, {"status": "complete", "token": token, "user": json.loads(user)})

    def auth_logout(self, url):
        token = self.headers["Authorization"][7:]
        self.db.execute("DELETE FROM tokens WHERE token = ?", (token,))
        self.reply(204)

    def feedback(self, url):
        bearer = (self.headers.get("Authorization") or "").startswith("Bearer ")
        self.db.execute("INSERT INTO feedback VALUES (?, ?)",
                        (self.read_body().decode("utf-8", "replace"), int(bearer)))
        self.reply(204)

    def accepted(self, url):
        self.read_body()
        self.reply(204)

    # -- items ------------------------------------------------------------

    def pull(self, url):
        query = parse_qs(url.query)
        since = int(query["since"][0])
        limit = int(query["limit"][0])
        with LOCK:
            rows = self.db.execute(
                "SELECT id, category_id, payload, content_hash_hex, version, deleted FROM items "
                "WHERE version > ? ORDER BY version LIMIT ?", (since, limit + 1)).fetchall()
            server_version = self.db.execute("SELECT value FROM counter").fetchone()[0]
        items = []
        for row in rows[:limit]:
            item = {"id": row[0], "categoryId": row[1], "version": row[4], "deleted": bool(row[5])}
            if row[2] is not None:
                item["payload"] = row[2]
            if row[3] is not None:
                item["contentHashHex"] = row[3]
            items.append(item)
        self.reply(200, {"items": items, "hasMore": len(rows) > limit, "serverVersion": server_version})

    def push(self, url):
        body = self.json_body()
        with LOCK:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                assigned, server_version = self.apply_push(body)
                self.db.execute("COMMIT")
            except Exception:
                self.db.execute("ROLLBACK")
                raise
        self.reply(200, {"items": assigned, "serverVersion": server_version})

    def apply_push(self, body):
        assigned = []
        for item in body["items"]:
            version = self.db.execute(
                "UPDATE counter SET value = value + 1 RETURNING value").fetchone()[0]
            deleted = 1 if item.get("deleted") else 0
            self.db.execute(
                "INSERT OR REPLACE INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                (item["id"], item["categoryId"], None if deleted else item.get("payload"),
                 None if deleted else item.get("contentHashHex"), version, deleted,
                 body.get("keyVersion"), body["deviceId"]))
            assigned.append({"id": item["id"], "version": version})
        server_version = self.db.execute("SELECT value FROM counter").fetchone()[0]
        return assigned, server_version

    def reset(self, url):
        with LOCK:
            count = self.db.execute("SELECT COUNT(*) FROM items").fetchone()[0]
            self.db.execute("DELETE FROM items")
        self.reply(200, {"deleted": {"items": count}})

    # -- encryption state -------------------------------------------------

    def stored_state(self):
        row = self.db.execute("SELECT state FROM e2ee WHERE scope = 'global'").fetchone()
        return None if row is None else json.loads(row[0])

    def plaintext_rows(self):
        return self.db.execute(
            "SELECT COUNT(*), MAX(version) FROM items WHERE deleted = 0 AND payload IS NOT NULL "
            "AND payload NOT LIKE 'enc:v1:%'").fetchone()

    def with_counts(self, state):
        out = dict(state)
        out["plaintextRows"] = self.plaintext_rows()[0]
        return out

    def state_get(self, url):
        state = self.stored_state()
        if state is None:
            return self.reply(404)
        self.reply(200, self.with_counts(state))

    def state_post(self, url):
        body = self.json_body()
        with LOCK:
            if self.stored_state() is not None:
                return self.reply(409, {"code": "sync.e2ee.already-enrolled"})
            state = dict(body)
            state["keyVersion"] = 1
            state["enrolledAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
            self.db.execute("INSERT INTO e2ee VALUES ('global', ?)", (json.dumps(state),))
        self.reply(201, self.with_counts(state))

    def state_put(self, url):
        body = self.json_body()
        state = self.stored_state()
        if state is not None and state.get("mode") == "device-key":
            return self.reply(409)
        new = dict(body)
        new["mode"] = "passphrase"
        new["keyVersion"] = (state or {}).get("keyVersion", 0) + 1
        new["enrolledAt"] = (state or {}).get("enrolledAt", "2026-01-01T00:00:00Z")
        self.db.execute("INSERT OR REPLACE INTO e2ee VALUES ('global', ?)", (json.dumps(new),))
        self.reply(200, self.with_counts(new))

    def state_delete(self, url):
        state = self.stored_state()
        if state is not None and state.get("mode") == "device-key":
            return self.reply(409)
        self.db.execute("DELETE FROM e2ee")
        self.reply(204)

    def finalize(self, url):
        body = self.json_body()
        through = body["pulledThroughVersion"]
        with LOCK:
            count, newest = self.plaintext_rows()
            if count and newest > through:
                return self.reply(409, {"plaintextMaxVersion": newest})
            # Only rows the devices have already replaced by ciphertext are plaintext-free;
            # what is still plaintext here has no encrypted copy, so it stays.
            self.reply(200, {"deletedRows": 0})

    # -- pairings ---------------------------------------------------------

    def pairing_refusal(self):
        """The reply for an account that cannot pair, or None."""
        state = self.stored_state()
        if state is None:
            return 404, None
        if state.get("mode") != "device-key":
            return 409, {"code": "sync.e2ee.wrong-mode"}
        return None

    def pairing_list(self, url):
        refused = self.pairing_refusal()
        if refused:
            return self.reply(*refused)
        rows = self.db.execute(
            "SELECT id, device_name, device_public_key, created_at, expires_at FROM pairings "
            "WHERE status = 'pending' ORDER BY rowid").fetchall()
        keys = ["id", "deviceName", "devicePublicKey", "createdAt", "expiresAt"]
        self.reply(200, [dict(zip(keys, row)) for row in rows])

    def pairing_create(self, url):
        refused = self.pairing_refusal()
        if refused:
            return self.reply(*refused)
        body = self.json_body()
        pending = self.db.execute(
            "SELECT COUNT(*) FROM pairings WHERE status = 'pending'").fetchone()[0]
        if pending >= PENDING_PAIRINGS_LIMIT:
            return self.reply(409, {"code": "sync.pairing.too-many"})
        pairing_id = secrets.token_hex(8)
        now = time.time()
        created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now))
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now + 600))
        self.db.execute("INSERT INTO pairings VALUES (?, ?, ?, ?, ?, 'pending', NULL, NULL)",
                        (pairing_id, body["deviceName"], body["devicePublicKey"], created, expires))
        self.reply(201, {"id": pairing_id, "expiresAt": expires})

    def pairing_row(self, pairing_id):
        return self.db.execute(
            "SELECT status, approver_public_key, sealed_seed FROM pairings WHERE id = ?",
            (pairing_id,)).fetchone()

    def pairing_poll(self, url, pairing_id):
        row = self.pairing_row(pairing_id)
        if row is None:
            return self.reply(404)
        status, approver, sealed = row
        reply = {"status": status}
        if status == "approved":
            reply.update(approverPublicKey=approver, sealedSeed=sealed)
            # The sealed seed is handed over once.
            self.db.execute("UPDATE pairings SET status = 'consumed' WHERE id = ?", (pairing_id,))
        self.reply(200, reply)

    def pairing_approve(self, url, pairing_id):
        refused = self.pairing_refusal()
        if refused:
            return self.reply(*refused)
        body = self.json_body()
        row = self.pairing_row(pairing_id)
        if row is None:
            return self.reply(404)
        if row[0] != "pending":
            return self.reply(409, {"code": "sync.pairing.not-pending", "status": row[0]})
        self.db.execute(
            "UPDATE pairings SET status = 'approved', approver_public_key = ?, sealed_seed = ? "
            "WHERE id = ?", (body["approverPublicKey"], body["sealedSeed"], pairing_id))
        self.reply(204)

    def pairing_cancel(self, url, pairing_id):
        if self.pairing_row(pairing_id) is None:
            return self.reply(404)
        self.db.execute("UPDATE pairings SET status = 'cancelled' WHERE id = ?", (pairing_id,))
        self.reply(204)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--db", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Handler.db = connect(args.db)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
