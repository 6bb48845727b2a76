"""The service as its one client knows it: installed by, started by and spoken to through the stand-in desktop."""
import json
import os
import struct
import subprocess
from collections import namedtuple

from tests.support.installer import MACHINE_DIR
from tests.support.wine import BIN, BUILD, STANDINS, product, wait_until
from tools import sign_client

PROGRAM = BIN / "quenderwick-tun-service.exe"
APP = MACHINE_DIR
DESKTOP = rf"{APP}\{sign_client.DESKTOP}"
SIDECAR = rf"{APP}\{PROGRAM.name}"
DATA = r"C:\ProgramData\Quenderwick\TunService"
PIPE = "QuenderwickTunService"
SERVICE_EXE = "QuenderwickTunService.exe"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\QuenderwickTunService"
# Which folders an install made: it outlives an uninstall, which only forgets them.
FOLDERS_KEY = r"HKLM\SOFTWARE\Quenderwick\TunService"
# One install, uninstall or force clear at a time.
INSTALL_LOCK = r"C:\windows\QuenderwickLocks\tun-service-install.lock"
LOCK_PATIENCE = 30_000  # how long, in milliseconds, a mode waits for that lock
# How often, in milliseconds, a rename or removal that a holder refuses is tried again, and for how long.
RENAME_PAUSE, RENAME_PATIENCE = 50, 5_000
INSTALL_REPORT = r"C:\ProgramData\QuenderwickTunService.install-error.txt"
SAT_JOURNAL = rf"{DATA}\sat-journal\sat-network-journal.json"
PROTOCOL = 35
ACK = b"\x06"
STOPPED, STOP_PENDING, RUNNING = 1, 3, 4

Status = namedtuple("Status", "state exit_code pid controls")


def frame(body):
    body = body if isinstance(body, bytes) else json.dumps(body).encode()
    return struct.pack("<I", len(body)) + body


HELLO = frame({"type": "hello", "protocol": PROTOCOL})


def sat_journal(phase):
    """The journal of a SAT session that owns nothing."""
    return json.dumps({"schema": 1, "revision": 1, "identity": ["sat-" + "0" * 32, 1, 1, 1, 1, 1, 1],
                       "network_plan_sha256": "0" * 64, "phase": phase, "owned": {}})


# Records of the data folder that steer an install, as {name: (a malformed one, the refusal of ours)}.
STEERING_RECORDS = {
    "service.json": ('{"protocol":36}', "Режим TUN настроен более новой версией Quenderwick VPN"),
    "runtime.json": ("not JSON", "не удалось разобрать marker Windows TUN (runtime.json)"),
    "transition-barrier.json": ("[]", "не удалось разобрать transition barrier Windows TUN"),
    "system-tuning.json": ("{}", "не удалось разобрать журнал system-tuning.json службы TUN"),
    "network-priority.json": ("{", "не удалось разобрать журнал network-priority.json службы TUN"),
    "sat-network-journal.json": (sat_journal("committed"), "Windows SAT found a legacy shared-root journal"),
    r"sat-journal\sat-network-journal.json": (sat_journal("committed"),
                                              "Windows SAT journal cannot be linked to a validated SAT installation"),
}
# Those that also keep "--uninstall-if-idle" from removing the service.
SESSION_RECORDS = "runtime.json", "transition-barrier.json", "system-tuning.json", "network-priority.json"


def give_to_a_stranger(entry):
    """Wine shows a file or folder of any other Unix account as a stranger's. Without root, a folder stays ours."""
    if os.geteuid() == 0:
        os.chown(entry, 1, 1, follow_symlinks=False)
    elif entry.is_file():
        entry.unlink()
        entry.symlink_to("/etc/passwd")


def set_aside_by_a_renewal(product_dir):
    """Leaves the recorded product folder where a renewal whose name a user took leaves it, a user's in its place."""
    product_dir.rename(product_dir.with_name(f"{product_dir.name}.{'a' * 16}"))
    (product_dir / "TunService").mkdir(parents=True)
    give_to_a_stranger(product_dir)


def plant_in_place_of(machine, folder, kind):
    """Another account's "file", or "link" to a folder of theirs (which Wine shows as a junction), where the folder
    belongs."""
    folder.parent.mkdir(parents=True, exist_ok=True)
    if kind == "file":
        folder.write_text("theirs")
    else:
        theirs = machine.path(machine.write(r"C:\theirs\notes.txt", "theirs")).parent
        give_to_a_stranger(theirs / "notes.txt")
        give_to_a_stranger(theirs)
        folder.symlink_to(theirs)
    give_to_a_stranger(folder)


def look_at(entry):
    """What an entry is and holds, its owners too, and for a link where it leads; nothing is followed but a link."""
    def owner(path):
        return path.lstat().st_uid

    if not entry.is_symlink():
        return "file", entry.read_bytes(), owner(entry)
    target = entry.readlink()
    held = {child.name: (child.read_bytes(), owner(child)) for child in target.iterdir()} if target.is_dir() else None
    return "link", target, owner(entry), owner(target), held


def plant_record(machine, name, stranger):
    """Puts the malformed record of STEERING_RECORDS in the data folder, as ours or as another account's."""
    record = machine.path(machine.write(rf"{DATA}\{name}", STEERING_RECORDS[name][0]))
    if stranger:
        give_to_a_stranger(record)


def make_key(folder, name):
    """The files of a new minisign key: the public one and the secret one."""
    public, secret = folder / f"{name}.pub", folder / f"{name}.key"
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, stdout=subprocess.DEVNULL)
    return public, secret


def sign_application(folder, key=BUILD / "keys/dev.key", prehashed=True, **changes):
    authorization = sign_client.describe(folder, product("desktop_id"), product("version"))
    sign_client.sign(folder, authorization | changes, key, prehashed)


def lay_out_application(folder):
    """Fills a Unix folder with the stand-in desktop application, the service and their companions, signed."""
    core = (STANDINS / "core.exe").read_bytes()
    files = {
        sign_client.DESKTOP: (STANDINS / sign_client.DESKTOP).read_bytes(),
        PROGRAM.name: PROGRAM.read_bytes(),
        "wintun.dll": b"not a library",
        **{name: core + name.encode() for name in ("sing-box.exe", "mihomo.exe", "xray.exe")},  # each its own pin
    }
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)
        (folder / name).chmod(0o755)
    sign_application(folder)


class WindowsError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Client:
    """One running process of the stand-in desktop application."""

    def __init__(self, machine, folder=APP):
        self.process = machine.start(rf"{folder}\{sign_client.DESKTOP}", "--relay")
        self.pid = int(self.command("pid"))

    def command(self, *words):
        self.process.stdin.write(f"{' '.join(map(str, words))}\n".encode())
        self.process.stdin.flush()
        outcome, text = self.process.stdout.readline().decode().rstrip("\n").split(" ", 1)
        if outcome != "ok":
            raise WindowsError(int(text))
        return text

    def attempt(self, *words):
        try:
            self.command(*words)
        except WindowsError:
            return False
        return True

    def status(self):
        return Status(*map(int, self.command("status").split()))

    def connect(self):
        """Like the real application, it starts the service when that has stopped."""
        def connected():
            if self.attempt("connect", PIPE):
                return True
            if self.status().state == STOPPED:
                self.attempt("start")
            return False

        wait_until(connected, "the service's pipe")

    def start_service(self):
        """Whether or not it then answers. A service manager that is busy refuses for a while."""
        wait_until(lambda: self.attempt("start"), "the service manager to take the start")

    def write(self, *messages):
        for message in messages:
            self.command("write", message.hex())

    def read(self):
        answer = bytes.fromhex(self.command("read"))
        assert answer == frame(answer[4:])
        return json.loads(answer[4:])

    def exchange(self, *messages):
        """One whole conversation, of these very pipe messages."""
        self.connect()
        self.write(*messages)
        answer = self.read()
        self.attempt("write", ACK.hex())
        self.command("close")
        return answer

    def request(self, type, **fields):
        return self.exchange(frame({"type": type, "protocol": PROTOCOL, **fields}))

    def exit(self):
        self.process.stdin.close()
        self.process.wait()


class Service:
    """Installed from the application in APP. `client` is the process that installed it."""

    def __init__(self, machine):
        self.machine = machine
        self.client = self.new_client()
        self._operator = self.new_client()  # outlives a test's clients
        installed = self.install()
        assert installed.returncode == 0, installed.stderr

    def new_client(self):
        return Client(self.machine)

    def run(self, *arguments):
        """Runs one of the modes of the service program that lies beside the application."""
        return self.machine.run(SIDECAR, *arguments)

    def install(self):
        return self.run("--install", "--client-pid", self.client.pid)

    def request(self, type, **fields):
        return self.client.request(type, **fields)

    def status(self):
        return self._operator.status()

    def start(self):
        """Returns once the start-up recovery is over."""
        assert self._operator.request("hello")["type"] == "hello"

    def request_stop(self):
        self._operator.command("stop")

    def wait_until_stopped(self):
        """Returns the exit code that the service reported."""
        wait_until(lambda: self.status().state == STOPPED, "the service to stop")
        wait_until(lambda: SERVICE_EXE not in self.machine.processes().values(), "the service's process to end")
        return self.status().exit_code

    def stop(self):
        self.request_stop()
        return self.wait_until_stopped()

    def kill(self):
        self.machine.kill(SERVICE_EXE)
        self.wait_until_stopped()

    def reboot(self):
        """Every process ends at once; the service stays stopped until it is asked for."""
        self.machine.power_off()
        self.client, self._operator = self.new_client(), self.new_client()

    def file(self, name):
        return self.machine.path(rf"{DATA}\{name}")

    def metadata(self):
        return json.loads(self.file("service.json").read_text())

    def write_metadata(self, metadata):
        self.file("service.json").write_text(json.dumps(metadata))

    def log(self):
        return self.machine.read(rf"{DATA}\service.log")
