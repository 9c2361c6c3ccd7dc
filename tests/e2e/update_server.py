#!/usr/bin/python3
"""The update tests' own HTTP server on 127.0.0.1 (http.server ignores ranges).

Serves the files below ROOT with Last-Modified, Range/If-Range and 206
answers. Leading path segments change its behaviour for that request:
  /_norange/...     ignore Range (always 200 with the whole file)
  /_nolm/...        send no Last-Modified
  /_trickle=MS/...  pause MS milliseconds between 64 KB pieces
  /_stall=N/...     send N bytes of the body, then stall for a minute
  /_badrange/...    answer a Range with a 206 that starts at byte 0
  /_to=URL/...      redirect (302) to URL + the rest of the path
--cut-once PATH=N cuts the first answer for PATH after N body bytes (the
announced length stays), as a dropped connection would. Every request is
logged to --log as "METHOD PATH RANGE IF-RANGE STATUS". --tls CERT KEY serves
HTTPS. The chosen port is written to --port-file. With --stop-file the
server ends once that file exists (for callers that cannot signal it); it
never runs longer than --lifetime seconds.
"""
import argparse, email.utils, os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

args = None
cuts = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def log(self, status):
        with lock, open(args.log, "a") as f:
            f.write("%s %s %s %s %d\n" % (self.command, self.path, self.headers.get("Range", "-"),
                                          self.headers.get("If-Range", "-").replace(" ", "_"), status))

    def do_GET(self):
        path = unquote(self.path.split("?", 1)[0])
        opts = {}
        parts = path.lstrip("/").split("/")
        while parts and parts[0].startswith("_"):
            seg = parts.pop(0)
            if seg.startswith("_to="):
                target = seg[4:].replace("|", "/") + "/" + "/".join(parts)
                self.log(302)
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            k, _, v = seg[1:].partition("=")
            opts[k] = v
        rel = "/".join(parts)
        full = os.path.realpath(os.path.join(args.root, rel))
        if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
            self.log(404)
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data_size = os.path.getsize(full)
        lm = email.utils.formatdate(os.path.getmtime(full), usegmt=True)
        start, status = 0, 200
        rng = self.headers.get("Range")
        if rng and "norange" not in opts and rng.startswith("bytes="):
            if_range = self.headers.get("If-Range")
            if if_range is None or ("nolm" not in opts and if_range == lm):
                first = rng[6:].split("-", 1)[0]
                if first.isdigit() and int(first) < data_size:
                    start, status = int(first), 206
                    if "badrange" in opts:
                        start = 0
        length = data_size - start
        self.log(status)
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        if "nolm" not in opts:
            self.send_header("Last-Modified", lm)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, data_size - 1, data_size))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        limit = None
        with lock:
            if rel in cuts:
                limit = cuts.pop(rel)
        if "stall" in opts:
            limit = int(opts["stall"])
        sent = 0
        with open(full, "rb") as f:
            f.seek(start)
            while sent < length:
                piece = f.read(min(65536, length - sent))
                if limit is not None and sent + len(piece) > limit:
                    piece = piece[: max(0, limit - sent)]
                    self.wfile.write(piece)
                    self.wfile.flush()
                    if "stall" in opts:
                        time.sleep(60)
                    self.close_connection = True
                    return
                self.wfile.write(piece)
                sent += len(piece)
                if "trickle" in opts:
                    time.sleep(int(opts["trickle"]) / 1000.0)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cut-once", action="append", default=[])
    p.add_argument("--tls", nargs=2)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--stop-file")
    p.add_argument("--lifetime", type=float, default=900)
    args = p.parse_args()
    for c in args.cut_once:
        k, _, v = c.rpartition("=")
        cuts[k] = int(v)
    server = ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)

    def watch():
        end = time.time() + args.lifetime
        while time.time() < end and not (args.stop_file and os.path.exists(args.stop_file)):
            time.sleep(0.2)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
