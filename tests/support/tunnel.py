"""A client's side of the tunnel requests: it remembers its barrier and its run, as the desktop application does."""
import hashlib
import json
import secrets

from tests.support.service import APP
from tests.support.wine import USER_SID

RUNTIME_ROOT = r"C:\Program Files\QuenderwickTunRuntime"
CONFIG_NAMES = {"sing-box": "sing-box-tun.json", "mihomo": "clash.yaml", "xray": "xray-tun.json"}
ROUTE_PROOF = {"interface_name": "tun0", "ipv4_cidr": "172.19.0.1/30", "ipv6_cidr": "fd00::1/126"}
RECEIPTS = ["start-completion.json", "transition-completion.json", "transition-barrier.json"]
RECORDS = ["runtime.json", *RECEIPTS]


def new_run_id():
    return f"run-1-{secrets.token_hex(16)}"


def stage_of(run_id):
    return rf"{RUNTIME_ROOT}\{USER_SID}\{run_id}"


def tun_config(engine, proof=ROUTE_PROOF):
    """The least configuration with which the core brings up the adapter of a route proof."""
    name, ipv4, ipv6 = proof["interface_name"], proof["ipv4_cidr"], proof["ipv6_cidr"]
    return {
        "sing-box": {"inbounds": [{"type": "tun", "interface_name": name, "address": [ipv4, ipv6]}]},
        "mihomo": {"tun": {"device": name, "inet4-address": [ipv4], "inet6-address": [ipv6]}},
        "xray": {"inbounds": [{"protocol": "tun", "settings": {"name": name, "gateway": [ipv4, ipv6]}}]},
    }[engine]


def source_file(machine, path):
    content = machine.path(path).read_bytes()
    return {"path": path, "file_name": path.rsplit("\\", 1)[1], "sha256": hashlib.sha256(content).hexdigest(),
            "size": len(content)}


def start_fields(machine, engine, config):
    """Of a request to start, with the core of the service's application and a new run ID."""
    run_id = new_run_id()
    config_path = rf"C:\configs\{run_id}\{CONFIG_NAMES[engine]}"
    machine.write(config_path, json.dumps(config or tun_config(engine)))
    return {
        "run_id": run_id,
        "engine": engine,
        "core": source_file(machine, rf"{APP}\{engine}.exe"),
        "config": source_file(machine, config_path),
        "extra_files": [source_file(machine, rf"{APP}\wintun.dll")] if engine == "xray" else [],
    }


class Refused(Exception):
    """The service answered "error"."""


class Tunnel:
    """Each request returns the type of its answer, which is kept whole in `answer`, or raises `Refused`."""

    def __init__(self, service):
        self.service = service
        self.client = service.client
        self.barrier = self.run = self.answer = None
        self._generation = 0
        self._last = None

    def _ask(self, type, **fields):
        self._last = type, fields
        self.answer = self.client.request(type, **fields)
        if self.answer["type"] == "error":
            raise Refused(self.answer["message"])
        self.barrier = self.answer.get("barrier", self.barrier)
        self.run = self.answer.get("run", self.run)
        return self.answer["type"]

    def repeat(self):
        """The last request once more, as if its answer had been lost."""
        type, fields = self._last
        return self._ask(type, **fields)

    def active(self):
        """The run that the service reports to this client, if any."""
        return self.client.request("hello")["active"]

    def start(self, engine="sing-box", config=None):
        """Outside any transition."""
        return self._ask("start", **start_fields(self.service.machine, engine, config))

    def stop(self):
        return self._ask("stop", run=self.run)

    def begin(self):
        self._generation += 1
        return self._ask("begin_transition", owner_generation=self._generation)

    def start_candidate(self, engine="sing-box", config=None):
        return self._ask("start", **start_fields(self.service.machine, engine, config), transition=self.barrier,
                         route_proof=ROUTE_PROOF)

    def verify(self):
        return self._ask("verify_transition", barrier=self.barrier)

    def release(self):
        return self._ask("release_transition", barrier=self.barrier, run=self.run)

    def stop_candidate(self):
        return self._ask("stop_for_transition", barrier=self.barrier, run=self.run)

    def abort(self):
        return self._ask("abort_transition", barrier=self.barrier)

    def core_path(self):
        return rf"{self.run['cleanup_path']}\{self.run['core_name']}"

    def core_runs(self):
        return self.service.machine.processes().get(self.run["core_pid"]) == self.run["core_name"]


def records(service):
    """{name: content} of the tunnel's record files that exist. The service may remove one while it is being read."""
    found = {}
    for name in RECORDS:
        try:
            found[name] = json.loads(service.file(name).read_text())
        except FileNotFoundError:
            continue
    return found
