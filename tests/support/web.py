"""An HTTPS server that a program under Wine reaches whichever host it asks for."""
import http.server
import ssl
import subprocess
import threading

# Wine resolves names and connects through the C library.
DETOUR = """
#include <dlfcn.h>
#include <netdb.h>
int getaddrinfo(const char* host, const char* port, const struct addrinfo* hints, struct addrinfo** found) {
  __typeof__(getaddrinfo)* real = dlsym(RTLD_NEXT, "getaddrinfo");
  return real("127.0.0.1", port, hints, found);
}
int connect(int socket, const struct sockaddr* address, socklen_t size) {
  __typeof__(connect)* real = dlsym(RTLD_NEXT, "connect");
  if (address->sa_family != AF_INET) return real(socket, address, size);
  struct sockaddr_in ours = *(const struct sockaddr_in*)address;
  ours.sin_port = htons(PORT);
  return real(socket, (struct sockaddr*)&ours, sizeof ours);
}
"""


class Web(http.server.ThreadingHTTPServer):
    """Serves `pages`, {path: (status, headers, body)}, to a machine that has `env` from its boot on."""

    def __init__(self, certificate, key, folder):
        super().__init__(("127.0.0.1", 0), _Handler)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certificate, key)
        self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.pages, self.requests = {}, []
        self.env = {"LD_PRELOAD": str(folder / "detour.so")}
        subprocess.run(["clang-19", "-shared", "-fPIC", f"-DPORT={self.server_port}", "-xc", "-", "-o",
                        folder / "detour.so"], input=DETOUR, text=True, check=True)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def __exit__(self, *_):
        self.shutdown()
        self.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.requests.append((self.headers["Host"], self.path, self.headers["User-Agent"]))
        status, headers, body = self.server.pages[self.path]
        self.send_response_only(status)
        for name, value in (headers | {"Content-Length": len(body)}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
