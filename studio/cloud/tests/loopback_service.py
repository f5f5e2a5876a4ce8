#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the cloud service, driven by the tests.

Usage: loopback_service.py CERT KEY
Listens on 127.0.0.1 at a port the system chooses and prints it as the first
line on standard output. Ends when standard input closes (so it never
outlives the test that started it) or on SIGTERM.

Control (on the same port):
  POST /_script   {"PATH": [reply, ...]}: replies given, in order, to the
                  next requests of PATH; a reply is {"status", "body",
                  "headers", "body64" (Base64 of a binary body), "keep" (true:
                  leave the connection open for the client's next request),
                  "action"} with action "pass" (behave as unscripted), "drop" (close after half
                  the body) or "stall" (read the body, then answer nothing
                  until the client goes). A PATH ending in "*" serves any
                  path that starts with the text before it, when the path
                  itself has no script left.
  POST /_reset    forget scripts, log and uploaded files.
  GET  /_log      the requests received: method, path, query, content type,
                  body (not for chunk uploads: their length instead), and
                  the client's port ("peer": one per connection).
  GET  /_file?name=N   the MD5 and size of the file assembled from chunks.
Without a script the upload paths behave as a real service would: chunks are
stored at their offsets and the size query reports the bytes held.
"""
import base64
import hashlib
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

lock = threading.Lock()
scripts = {}
log = []
files = {}


def reset():
    with lock:
        scripts.clear()
        log.clear()
        files.clear()


def next_reply(path):
    with lock:
        queue = scripts.get(path)
        if queue:
            return queue.pop(0)
        for key, queue in scripts.items():
            if key.endswith("*") and path.startswith(key[:-1]) and queue:
                return queue.pop(0)
    return None


def multipart_file(body, content_type):
    boundary = content_type.split("boundary=", 1)[1].strip().strip('"').encode()
    for part in body.split(b"--" + boundary):
        head, sep, data = part.partition(b"\r\n\r\n")
        if sep and b'name="Filedata"' in head:
            return data[:-2] if data.endswith(b"\r\n") else data
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None, keep=False):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        if not keep:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = not keep

    def do_GET(self):
        self.handle_request(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        url = urlsplit(self.path)
        reply = None
        if not url.path.startswith("/_"):
            reply = next_reply(url.path)
        if reply and reply.get("action") == "pass":
            reply = None
        if reply and reply.get("action") == "drop":
            self.rfile.read(length // 2)
            self.connection.shutdown(2)
            self.close_connection = True
            self.record(url, length_only=length, note="dropped")
            return
        body = self.rfile.read(length)
        if reply and reply.get("action") == "stall":
            self.record(url, length_only=length, note="stalled")
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        self.handle_request(body, reply)

    def record(self, url, body=b"", length_only=None, note=None):
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "contentType": self.headers.get("Content-Type", ""),
                 "peer": self.client_address[1]}
        if length_only is not None:
            entry["length"] = length_only
        else:
            entry["body"] = body.decode("utf-8", "replace")
        if note:
            entry["note"] = note
        with lock:
            log.append(entry)

    def handle_request(self, body, reply=None):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/_script":
            with lock:
                for path, replies in json.loads(body).items():
                    scripts.setdefault(path, []).extend(replies)
            return self.reply(200, "{}")
        if url.path == "/_reset":
            reset()
            return self.reply(200, "{}")
        if url.path == "/_log":
            with lock:
                return self.reply(200, json.dumps(log))
        if url.path == "/_file":
            with lock:
                data = bytes(files.get(query.get("name", [""])[0], b""))
            return self.reply(200, json.dumps({"md5": hashlib.md5(data).hexdigest(), "size": len(data)}))
        if self.command == "GET" and reply is None:
            reply = next_reply(url.path)
        if url.path == "/api/vod/upload/video":
            self.record(url, length_only=len(body))
            if reply is None:
                data = multipart_file(body, self.headers.get("Content-Type", ""))
                name = query.get("fileName", [""])[0]
                offset = int(query.get("offset", ["0"])[0])
                if data is None:
                    return self.reply(200, '{"resultCode":-4}')
                with lock:
                    f = files.setdefault(name, bytearray())
                    if len(f) < offset:
                        f.extend(b"\0" * (offset - len(f)))
                    f[offset:offset + len(data)] = data
                return self.reply(200, '{"resultCode":0,"videoId":"vid-' + name.strip("{}") + '"}')
        else:
            self.record(url, body)
        if url.path == "/api/vod/uploadsize" and reply is None:
            name = parse_qs(body.decode()).get("fileName", [""])[0]
            with lock:
                size = len(files.get(name, b""))
            return self.reply(200, json.dumps({"resultCode": 0, "uploadSize": size}))
        if reply is None:
            return self.reply(404, "<html>no such page</html>")
        body = base64.b64decode(reply["body64"]) if "body64" in reply else reply.get("body", "")
        return self.reply(reply.get("status", 200), body, reply.get("headers"), reply.get("keep", False))


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
