"""The update server of the update tests: HTTPS on 127.0.0.1 with the test's own certificate.

update_server.py CERT KEY ROOT PORT_FILE MODE serves the files below ROOT and writes the port it
listens on to PORT_FILE. MODE changes how the package (any path ending in ".msi") is served:
  normal     as it is
  redirect   a redirect to the same path over plain HTTP
  stall      the headers, then nothing
  huge       announced as 2 GB, then sent slowly until the client gives up
  truncated  announced with its length, but only half of it sent
"""
import http.server
import os
import ssl
import sys
import time

cert, key, root, port_file, mode = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        path = os.path.normpath(os.path.join(root, self.path.lstrip("/")))
        if not path.startswith(root) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        package = self.path.endswith(".msi")
        try:
            if package and mode == "redirect":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d%s" % (self.server.server_port, self.path))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            if package and mode == "huge":
                self.send_header("Content-Length", str(2 * 1024 ** 3))
                self.end_headers()
                for _ in range(600):
                    self.wfile.write(b"\0" * 65536)
                    time.sleep(0.05)
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if package and mode == "stall":
                time.sleep(60)
                return
            if package and mode == "truncated":
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
