"""Plays the desktop application on its command-line pipe, live, and the browser on the native-messaging host's streams.

    with Desktop(machine) as desktop:
        desktop.start()                          # or, when the client launches it: desktop.started(); desktop.serve()
        client = machine.start(CLI, "status")
        call = desktop.next_call()               # call.request == {"v": 1, "id": 1, "cmd": "status", "args": {}}
        call.result({"phase": "connected"})
"""
import contextlib
import json
import os
import queue
import select
import socket
import struct
import threading

from tests.support.standins import CONFINE
from tests.support.wine import BIN, PATIENCE, STANDINS

FOLDER = r"C:\Программы\Quenderwick VPN"
CLI = rf"{FOLDER}\quenderwick.exe"
DESKTOP = rf"{FOLDER}\quenderwick-desktop.exe"
EXTENSION = "chrome-extension://extension/"
AMONG_STRANGERS = CONFINE, f"load=Z:{STANDINS / 'stranger.dll'}"  # before a program: all others seem another account's
# Before a program that imports no user32.dll: it takes the clock of `standins.Clock` all the same.
ON_THE_CLOCK = CONFINE, r"load=C:\windows\system32\version.dll"


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def reply_line(kind, data=None, **members):
    return compact({"v": 1, "id": 1, "kind": kind, "data": data} | members) + "\n"


def install(machine):
    machine.write(CLI, BIN / "quenderwick.exe")
    machine.write(DESKTOP, STANDINS / "quenderwick-desktop.exe")


class Call:
    """One connection to the pipe. `line` is the request as it was sent, empty if the client left without one."""

    def __init__(self, peer):
        self._peer = peer
        with peer.makefile("rb") as reader:
            self.line = reader.readline().decode()

    @property
    def request(self):
        return json.loads(self.line)

    def send(self, raw):
        self._peer.sendall(raw.encode() if isinstance(raw, str) else raw)
        return self

    def reply(self, kind, data=None, **members):
        return self.send(reply_line(kind, data, **members))

    def result(self, data=None):
        self.reply("result", data).close()

    def error(self, code, message="", exit=1):
        self.reply("result", error={"code": code, "message": message, "exit": exit}).close()

    def await_hang_up(self):
        """Returns once the client has closed its end, having sent nothing more."""
        assert self._peer.recv(1) == b""

    def close(self):
        self._peer.close()


class Desktop:
    """Any stand-in application that starts on the machine reports here, whoever started it and from wherever."""

    def __init__(self, machine):
        self._machine = machine
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._control = None
        self._peers = []
        self._starts, self._calls, self._watches, self._silent = (queue.Queue() for _ in range(4))
        machine.write(r"C:\desktop-port.txt", str(self._listener.getsockname()[1]))
        threading.Thread(target=self._listen, daemon=True).start()

    def _listen(self):
        with contextlib.suppress(OSError):
            while True:
                peer, _ = self._listener.accept()
                peer.settimeout(PATIENCE)
                peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self._peers.append(peer)
                with contextlib.suppress(OSError):
                    call = Call(peer)
                    self._queue_for(call.line).put(call)

    def _queue_for(self, line):
        if line.startswith("started "):
            return self._starts
        if '"cmd":"watch"' in line:
            return self._watches
        return self._calls if line else self._silent

    def started(self):
        """Waits for the application's process, and gives its command line. It has no pipe until it is told to."""
        start = self._starts.get(timeout=PATIENCE)
        self._control = start._peer
        return start.line.removeprefix("started ").strip()

    def serve(self, manner="live"):
        """Creates the pipe. A "busy" one never takes a client; one served "alone" gives each a status, unseen here."""
        order = {"live": b"s", "busy": b"b", "alone": b"a"}[manner]
        self._control.sendall(order)
        assert self._control.recv(1) == order

    def start(self, program=DESKTOP, manner="live"):
        self._machine.start(program)
        self.started()
        self.serve(manner)

    def quit(self):
        """Returns once the application's pipe is gone."""
        if self._control:
            self._control.shutdown(socket.SHUT_WR)
            with contextlib.suppress(ConnectionResetError):
                self._control.recv(1)
            self._control = None

    def next_call(self, command=None):
        """The next request. Those for "watch", which hosts make at times of their own, come only when asked for."""
        call = (self._watches if command == "watch" else self._calls).get(timeout=PATIENCE)
        assert command is None or call.request["cmd"] == command, call.line
        return call

    def await_silent_call(self):
        """Returns once a client has connected and left without a word."""
        self._silent.get(timeout=PATIENCE)

    def is_undisturbed(self, even_silently=False):
        """No start and no request (but for "watch") is waiting to be taken."""
        return self._starts.empty() and self._calls.empty() and (self._silent.empty() or not even_silently)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.quit()
        self._listener.shutdown(socket.SHUT_RDWR)
        for peer in self._listener, *self._peers:
            peer.close()


class Browser:
    """Starts a host the way a browser does. `hello` is the text of its first message.

    A browser learns the host's exit code from Windows. Under Wine a process that ends while other threads of it run is
    now and then torn down by a signal after that code is set, so the host is started by a parent that only waits for
    it and passes the code on; `direct` starts it alone, for a test that watches the host's own threads."""

    def __init__(self, machine, command=(CLI, EXTENSION), direct=False, **options):
        self.host = machine.start(*(() if direct else (CONFINE, "wait")), *command, bufsize=0, **options)
        self._unclaimed = []
        self.hello = self.read_frame()

    def _read(self, count):
        taken = b""
        while len(taken) < count:
            assert select.select([self.host.stdout], [], [], PATIENCE)[0], "the host is silent"
            if not (more := os.read(self.host.stdout.fileno(), count - len(taken))):
                raise EOFError
            taken += more
        return taken

    def read_frame(self):
        return self._read(*struct.unpack("<I", self._read(4))).decode()

    def send_frame(self, body):
        self.host.stdin.write(struct.pack("<I", len(body)) + body)

    def send(self, id, cmd, **args):
        self.send_frame(compact({"id": id, "cmd": cmd, "args": args}).encode())

    def next_for(self, id):
        """The next message with that id, less the id. None stands for the messages about the application's state."""
        while not (found := [message for message in self._unclaimed if message.get("id") == id]):
            self._unclaimed.append(json.loads(self.read_frame()))
        self._unclaimed.remove(found[0])
        return {key: value for key, value in found[0].items() if key != "id"}

    def close(self):
        """Ends the host's input, and gives the answers that nobody has asked for."""
        self.host.stdin.close()
        with contextlib.suppress(EOFError):
            while True:
                self._unclaimed.append(json.loads(self.read_frame()))
        assert self.host.wait(PATIENCE) == 0
        return [message for message in self._unclaimed if "id" in message]

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        if failure:
            self.host.kill()
        else:
            assert self.close() == []
