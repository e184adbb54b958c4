#!/usr/bin/env python3
"""Loopback HTTP(S) server for the HTTP client tests. Prints its port, then serves until stdin closes.
Usage: http_test_server.py [certfile keyfile]"""
import http.server
import json
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer(self, body_in=b""):
        path = self.path
        if path.startswith("/ok"):
            self.reply(200, "hello 你好")
        elif path.startswith("/missing"):
            self.reply(404, "no such page")
        elif path.startswith("/moved"):
            self.reply(302, "see elsewhere", {"Location": "/ok"})
        elif path.startswith("/slow"):
            time.sleep(2)
            self.reply(200, "late")
        elif path.startswith("/echo"):
            info = {"method": self.command, "path": path, "body": body_in.decode("utf-8", "replace"),
                    "connection": self.headers.get("Connection", ""),
                    "cache": self.headers.get("Cache-Control", "")}
            self.reply(200, json.dumps(info))
        else:
            self.reply(500, "unexpected")

    def do_GET(self):
        self.answer()

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(n))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


main()
