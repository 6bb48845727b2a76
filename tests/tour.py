"""`./dev run`: the product's whole life in a throw-away Wine prefix, as a user would see it."""
import subprocess
import tempfile
from pathlib import Path

from tests.support.desktop import Desktop
from tests.support.filters import SYSTEM, Filters
from tests.support.installer import MACHINE_DIR, SETUP, put_installer, seed_webview2
from tests.support.service import DESKTOP, Service, lay_out_application
from tests.support.tunnel import ROUTE_PROOF, Tunnel
from tests.support.wine import BIN, PATIENCE, Machine, product, wait_until
from tools.pack_installer import read_folder

INTRODUCTION = """\
Real: the installer, the service and the command-line client, exactly as they ship.
Stand-ins: Windows itself (Wine), the desktop application, the proxy core, PowerShell with the scripts that it would
run, the filtering engine and the network.
No traffic is carried; what is said of it is the stand-in engine's verdict."""

CLI = rf"{MACHINE_DIR}\quenderwick.exe"


def heading(text):
    print(f"\n== {text}")


def start(machine, program, *arguments):
    print(">", subprocess.list2cmdline([program.rsplit("\\", 1)[1], *arguments]))
    return machine.start(program, *arguments, stderr=subprocess.STDOUT)


def finish(process):
    print(process.communicate(timeout=PATIENCE)[0].decode(), end="")
    assert process.returncode == 0, f"exit code {process.returncode}"


class Application:
    """Does for each command of the command-line client what the desktop application would ask of the service."""

    def __init__(self, service, filters):
        self.service = service
        self.tunnel = Tunnel(service)
        self.filters = filters

    def step(self, *requests, passes=False):
        for request in requests:
            answer = request()
            policy = self.filters.now()
            verdict = "passes" if policy.is_open() else "is blocked"
            print(f"    service: {answer:<20} traffic outside the tunnel {verdict}")
            assert policy.is_open() if passes else policy.is_closed()

    def kill_switch(self, request, **fields):
        armed = self.service.request(f"kill_switch_{request}", **fields)["status"]["armed"]
        return f"kill switch {'on' if armed else 'off'}"

    def connect(self):
        self.step(self.tunnel.begin, self.tunnel.start_candidate,
                  lambda: self.kill_switch("arm", lane=3, tun_interface=ROUTE_PROOF["interface_name"]),
                  self.tunnel.release)
        assert self.tunnel.core_runs() and self.filters.now().passes(program=self.tunnel.core_path(), user=SYSTEM)

    def reconnect(self):
        """The kill switch covers the moment between the old tunnel's end and the new one's barrier."""
        before = len(self.filters.history())
        self.step(self.tunnel.stop)
        self.connect()
        assert all(policy.is_closed() for policy in self.filters.history()[before:])

    def disconnect(self):
        self.step(self.tunnel.stop)
        self.step(lambda: self.kill_switch("disarm"), passes=True)
        assert not self.tunnel.core_runs()

    def answer(self, call):
        command = call.request["cmd"]
        if command != "status":
            getattr(self, command)()
        run = self.tunnel.active()
        call.result({"phase": "connected", "mode": "tun", "engine": run["core_name"].removesuffix(".exe"),
                     "config": {"name": run["run_id"][:14]}} if run else {"phase": "disconnected"})


def traces(machine):
    """Every file, folder, registry key and registry value that bears the product's name. The service is a key."""
    drive = machine.path("C:")
    found = [str(path.relative_to(drive)) for path in drive.rglob("*")]
    for root in "HKLM", "HKCU":
        for key, values in machine.registry_tree(root).items():
            found += [f"{key}: {name} = {data}" for name, data in values.items()]
    return {trace for trace in found if "quenderwick" in trace.lower() or "qw-" in trace}


def take_tour(machine):
    filters = Filters(machine)
    seed_webview2(machine)

    heading("Pack and install")
    with tempfile.TemporaryDirectory() as folder:
        lay_out_application(Path(folder))
        files = read_folder(Path(folder))
    files |= {file.name: file.read_bytes() for file in (BIN / "quenderwick.exe", *BIN.glob("browser-host-*.json"))}
    put_installer(machine, product("version"), files)
    finish(start(machine, SETUP, "--verify-payload", SETUP))
    finish(start(machine, SETUP, "/S", "--all-users"))
    finish(start(machine, CLI, "--version"))

    heading("The application installs and starts the service")
    service = Service(machine)
    print(f"> quenderwick-tun-service.exe --install --client-pid {service.client.pid}")
    print("    service:", service.request("hello"))

    with Desktop(machine) as desktop:
        desktop.start(DESKTOP)
        application = Application(service, filters)
        for command in "connect", "status", "reconnect", "disconnect":
            heading(command.capitalize())
            client = start(machine, CLI, command)
            application.answer(desktop.next_call(command))
            finish(client)

    heading("Uninstall")
    assert traces(machine)
    finish(start(machine, SETUP, "--uninstall", "/S", "--remove-data"))
    wait_until(lambda: "cmd.exe" not in machine.processes().values(), "the uninstaller to delete its own copy")
    left = sorted(traces(machine)) + sorted(filters.now().keys())
    assert not left, "left behind:\n" + "\n".join(left)
    print("No file, registry value, service or filter is left.")


if __name__ == "__main__":
    print(INTRODUCTION)
    with Machine() as fresh:
        take_tour(fresh)
