#!/usr/bin/env python3
"""The development server that a development build of the client loads its page from.

Serves web/demo on http://127.0.0.1:9400 (loopback only). Any path that is not a file there
answers with index.html, so the client's start address /login?desktop=1&fresh=<version> shows
the demo page. /icon.svg is the application icon's source image. When the page has rendered
it requests /ready; with --ready-file that request creates the file, which lets scripts/run
know when to take its screenshot.

Python standard library only.
"""

import argparse
import http.server
import os
import signal
import sys
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_ROOT = os.path.join(REPO, "web", "demo")
ICON = os.path.join(REPO, "icons", "source.svg")


class DemoHandler(http.server.SimpleHTTPRequestHandler):
    ready_file = None

    def end_headers(self):
        # Edits to the page show on the next reload.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def send_head(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/ready":
            if self.ready_file:
                with open(self.ready_file, "w", encoding="utf-8") as f:
                    f.write("ready\n")
            self.send_response(204)
            self.end_headers()
            return None
        if path == "/icon.svg":
            return self.send_file(ICON, "image/svg+xml")
        local = self.translate_path(self.path)
        if os.path.isfile(local):
            return super().send_head()
        return self.send_file(os.path.join(self.directory, "index.html"), "text/html; charset=utf-8")

    def send_file(self, path, content_type):
        try:
            f = open(path, "rb")
        except OSError:
            self.send_error(404, "not found")
            return None
        size = os.fstat(f.fileno()).st_size
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        return f

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("demo server: %s\n" % (format % args))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=9400)
    parser.add_argument("--root", default=DEFAULT_ROOT, help="folder to serve (default web/demo)")
    parser.add_argument("--ready-file", help="file to create when the page reports it rendered")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    if not os.path.isfile(os.path.join(root, "index.html")):
        sys.exit("demo server: %s has no index.html" % root)
    DemoHandler.ready_file = os.path.abspath(args.ready_file) if args.ready_file else None

    def handler(*handler_args, **kwargs):
        return DemoHandler(*handler_args, directory=root, **kwargs)

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as error:
        sys.exit("demo server: cannot listen on 127.0.0.1:%d: %s" % (args.port, error.strerror))

    # SIGTERM (scripts/run's clean-up) ends the server quietly, like Ctrl+C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("demo server: serving %s on http://127.0.0.1:%d/" % (root, args.port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
