#!/usr/bin/env python3
"""A small HTTP(S) server for the fetcher and include tests.

Answers GET requests from a routes file that the test rewrites at will (it is
read again for every request) and appends one JSON line per request to a log
file before answering, so a test can check exactly what was sent. It also
serves as a forward proxy: a request line with an absolute URL is matched by
that URL. The bound port is written to --port-file once the server listens.

Route fields: status (200), body (text), body_size (that many "x" bytes
instead), location (a Location header), short_body (announce more bytes than
are sent, then close the connection), hang (read the request, then never
answer), drip (send the headers, then the body one byte a second).
"""

import argparse
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            entry = {
                "method": "GET",
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
            }
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            try:
                with open(args.routes, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path)
            if route is None:
                route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "404 Not Found\n"}
            if route.get("hang"):
                time.sleep(3600)
                return
            if "body_size" in route:
                body = b"x" * int(route["body_size"])
            else:
                body = route.get("body", "").encode("utf-8")
            self.send_response(int(route.get("status", 200)))
            if "location" in route:
                self.send_header("Location", route["location"])
            length = len(body) + (100 if route.get("short_body") else 0)
            self.send_header("Content-Length", str(length))
            self.end_headers()
            if route.get("drip"):
                try:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    pass  # the client gave up, as it should
                return
            self.wfile.write(body)
            self.wfile.flush()
            if route.get("short_body"):
                self.close_connection = True

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
