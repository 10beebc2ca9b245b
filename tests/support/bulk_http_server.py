#!/usr/bin/env python3
"""Loopback HTTP/1.1 server for bulk transfers (tests and benchmarks).

Listens on 127.0.0.1 (port chosen by the system), prints the port on the
first line of its output, then serves each connection on a thread of its
own, one request per connection:
  GET  /bytes/N   N bytes of 'x' with a Content-Length
                  (Content-Type from ?type=..., else application/octet-stream)
  GET  /endless   'x' without a length until the client goes away
  POST /upload    reads the body (Content-Length), answers
                  {"url": "/files/upload", "size": N}
Memory stays flat: bodies are sent and received through one fixed buffer.
With --tls CERT KEY every connection is TLS.
"""
import json
import socket
import socketserver
import ssl
import sys
from urllib.parse import parse_qs, urlsplit

PIECE = b"x" * (1 << 20)


def head(status, headers):
    lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % kv for kv in headers] + ["Connection: close", "", ""]
    return "\r\n".join(lines).encode("latin-1")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        buf = b""
        while b"\r\n\r\n" not in buf:
            got = s.recv(65536)
            if not got:
                return
            buf += got
        top, _, rest = buf.partition(b"\r\n\r\n")
        lines = top.decode("latin-1").split("\r\n")
        method, target = lines[0].split(" ")[:2]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        url = urlsplit(target)
        try:
            if method == "POST" and url.path == "/upload":
                if headers.get("expect", "").lower() == "100-continue":
                    s.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                self.upload(s, int(headers.get("content-length", "0")), len(rest))
            elif method == "GET" and url.path.startswith("/bytes/"):
                kind = parse_qs(url.query).get("type", ["application/octet-stream"])[0]
                n = int(url.path[len("/bytes/"):])
                s.sendall(head("200 OK", [("Content-Type", kind), ("Content-Length", str(n))]))
                while n > 0:
                    piece = PIECE if n >= len(PIECE) else PIECE[:n]
                    s.sendall(piece)
                    n -= len(piece)
            elif method == "GET" and url.path == "/endless":
                s.sendall(head("200 OK", [("Content-Type", "application/octet-stream")]))
                while True:
                    s.sendall(PIECE)
            else:
                s.sendall(head("404 Not Found", [("Content-Length", "0")]))
        except OSError:
            pass  # the client went away

    def upload(self, s, length, got):
        room = bytearray(1 << 20)
        while got < length:
            n = s.recv_into(room, min(len(room), length - got))
            if n == 0:
                return
            got += n
        body = json.dumps({"url": "/files/upload", "size": got}).encode()
        s.sendall(head("200 OK", [("Content-Type", "application/json"), ("Content-Length", str(len(body)))]) + body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def get_request(self):
        conn, addr = super().get_request()
        if self.tls:
            conn = self.tls.wrap_socket(conn, server_side=True)
        return conn, addr


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.tls = ctx
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
