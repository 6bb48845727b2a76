"""The test's side of the stand-in filtering engine (tests/standins/fwpuclnt): verdicts, faults and reboots."""
import ipaddress
import itertools
import json
import re
import struct
import uuid

from tests.support.wine import USER_SID

SYSTEM, LOCAL_SERVICE = "SY", "LS"
STORE = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\BFE\Parameters\Policy\Persistent\Filter"
PROVIDER = "75a92b79-5fe1-4fa9-9cb2-67618b9a5a96"
SUBLAYER = "8dba3707-6a11-4b8c-984f-4e4e24a1f9b5"
FILTER_NAME = "Quenderwick TUN fail-closed filter"

LAYERS = ["connect_v4", "connect_v6", "accept_v4", "accept_v6"]
PERSISTENT, BOOT_TIME, DISABLED = 0x1, 0x2, 0x20
BLOCK, PERMIT = 0x1001, 0x1002
TCP, UDP, ICMP_V6 = 6, 17, 58
ENGINE_DOWN, ACCESS_DENIED = 1753, 5
ENGINE_PAUSE = 400  # milliseconds between two tries of a program of ours to open the engine
ALWAYS = 2**64 - 1

ETHERNET = 6 << 48 | 2 << 24  # the LUID of the adapter that has the default routes
INTERNET = ["203.0.113.7", "2001:db8::7"]
LOOPBACK = ["127.0.0.1", "::1"]


def app_id(program):
    device_path = re.sub(r"^(\\\\\?\\)?c:", r"\\device\\harddiskvolume1", program.lower())
    return (device_path + "\0").encode("utf-16-le")


def _holds(condition, facts):
    fact, value = facts[condition["field"]], bytes.fromhex(condition["value"])
    if condition["field"] == "app_id":
        return value == fact
    if condition["field"] == "user_id":
        entries = re.findall(r"\(([AD]);[^;]*;CC;;;([^)]*)\)", condition["sddl"])
        return next((kind == "A" for kind, user in entries if user in (fact, "WD")), False)
    if condition["field"].endswith("address"):
        if fact.version == 4:
            address, mask = struct.unpack("<II", value)
            return int(fact) & mask == address & mask
        return fact in ipaddress.IPv6Network((value[:16], value[16]), strict=False)
    number = int.from_bytes(value, "little")
    return fact & number == number if condition["match"] == 6 else fact == number


def _matches(filter_, facts):
    fields = itertools.groupby(filter_["conditions"], lambda condition: condition["field"])
    return all(any(_holds(condition, facts) for condition in group) for _, group in fields)


class Policy:
    """What the engine holds at one moment."""

    def __init__(self, held):
        self.filters = held["filters"]

    def passes(self, address=INTERNET[0], *, program=r"C:\browser.exe", user=USER_SID, inbound=False,
               interface=ETHERNET, protocol=TCP, port=443, local_port=50000, local_address=None):
        """Would Windows authorise this connection? For ICMP, the local port is the type and the port is the code."""
        remote = ipaddress.ip_address(address)
        layer = f"{'accept' if inbound else 'connect'}_v{remote.version}"
        local = ipaddress.ip_address(local_address or {4: "192.168.1.2", 6: "2001:db8::2"}[remote.version])
        facts = {
            "flags": int(remote.is_loopback), "app_id": app_id(program), "user_id": user, "interface": interface,
            "local_address": local, "remote_address": remote, "protocol": protocol, "local_port": local_port,
            "remote_port": port,
        }
        matching = [filter_ for filter_ in self.filters
                    if filter_["layer"] == layer and not filter_["flags"] & (BOOT_TIME | DISABLED)
                    and _matches(filter_, facts)]
        # In each sublayer the heaviest filter decides, and a block there stands whatever the other sublayers say.
        for sublayer in {filter_["sublayer"] for filter_ in matching}:
            rivals = [filter_ for filter_ in matching if filter_["sublayer"] == sublayer]
            heaviest = max(filter_["weight"] for filter_ in rivals)
            actions = {filter_["action"] for filter_ in rivals if filter_["weight"] == heaviest}
            assert len(actions) == 1, f"the order of these filters is left to chance: {rivals}"
            if actions == {BLOCK}:
                return False
        return True

    def ways(self, addresses=INTERNET, **connection):
        """Which of "out4", "out6", "in4" and "in6" are open, for an IPv4 and an IPv6 address."""
        return {f"{'in' if inbound else 'out'}{ipaddress.ip_address(address).version}"
                for address in addresses for inbound in (False, True)
                if self.passes(address, inbound=inbound, **connection)}

    def is_open(self, addresses=INTERNET, **connection):
        return len(self.ways(addresses, **connection)) == 2 * len(addresses)

    def is_closed(self, addresses=INTERNET, **connection):
        return not self.ways(addresses, **connection)

    def keys(self):
        """Of every filter, whoever added it."""
        return [filter_["key"] for filter_ in self.filters]


class Filters:
    """A machine's filtering engine. Change its policy or its faults only while no program is calling it."""

    def __init__(self, machine):
        self.machine = machine
        self.folder = machine.path(r"C:\wfp")
        self.folder.mkdir(exist_ok=True)

    def _read(self, name, default):
        file = self.folder / name
        return json.loads(file.read_text()) if file.exists() else default

    def _write(self, name, content):
        draft = self.folder / f"{name}.test"
        draft.write_text(json.dumps(content))
        draft.replace(self.folder / name)

    def _held(self):
        return self._read("policy.json", {"next_id": 1, "providers": [], "sublayers": [], "filters": []})

    def now(self):
        alive = {""} | {file.name.removeprefix("session-") for file in self.folder.glob("session-*")}
        return Policy({"filters": [filter_ for filter_ in self._held()["filters"] if filter_["session"] in alive]})

    def history(self):
        """Every policy that a program has committed, the oldest first."""
        lines = self.machine.read(r"C:\wfp\history.jsonl").split("\n")[:-1]
        return [Policy(json.loads(line)) for line in lines]

    def _add_fault(self, call, effect, code=0, times=1):
        fault = {"call": call, "skip": 0, "times": times, "effect": effect, "code": code}
        self._write("faults.json", self._read("faults.json", []) + [fault])

    def fail(self, call):
        """The next call of a function, such as "FwpmFilterAdd0", is denied."""
        self._add_fault(call, "fail", ACCESS_DENIED)

    def crash_after(self, call):
        """The process that next makes the call dies once the call has taken effect."""
        self._add_fault(call, "crash_after")

    def hang(self, call, code=0):
        """The next call of a function stands still until `let_go`; it then fails with `code`, or is made as usual."""
        (self.folder / "held").touch()
        self._add_fault(call, "hang", code)

    def let_go(self):
        (self.folder / "held").unlink()

    def stop_engine(self):
        """Until `reboot`. The filters stay in force."""
        self._add_fault("*", "fail", ENGINE_DOWN, ALWAYS)

    def plant(self, *filters, provider=PROVIDER, sublayer=SUBLAYER, name=FILTER_NAME):
        """Adds persistent filters, each given by what sets it apart from an outbound IPv4 block. Returns their keys."""
        held = self._held()
        common = {"name": name, "flags": PERSISTENT, "session": "", "data": "515701" if provider == PROVIDER else ""}
        for kind, owner in ("providers", {"key": provider}), ("sublayers", {"key": sublayer, "provider": provider}):
            if all(known["key"] != owner["key"] for known in held[kind]):
                held[kind].append(common | owner)
        planted = [common | {"key": str(uuid.uuid4()), "id": held["next_id"] + i, "provider": provider, "weight": 1,
                             "sublayer": sublayer, "layer": LAYERS[0], "action": BLOCK, "conditions": []} | differences
                   for i, differences in enumerate(filters)]
        self._write("policy.json", held | {"next_id": held["next_id"] + len(planted),
                                           "filters": held["filters"] + planted})
        data = (name.encode("utf-16-le") + uuid.UUID(provider).bytes_le).hex(",")
        values = "".join(f'"{{{filter_["key"]}}}"=hex:{data}\n' for filter_ in planted)
        script = self.machine.write(r"C:\wfp\plant.reg", f"REGEDIT4\n\n[{STORE}]\n{values}")
        assert self.machine.run("reg", "import", script).returncode == 0
        return [filter_["key"] for filter_ in planted]

    def plant_barrier(self):
        """The eight filters of a baseline, as a crashed service leaves them. Returns their keys in a record's order."""
        loopback = {"action": PERMIT, "weight": 15,
                    "conditions": [{"field": "flags", "match": 6, "type": 3, "value": "01000000"}]}
        return self.plant(*(kind | {"layer": layer} for kind in (loopback, {}) for layer in LAYERS))

    def plant_foreign(self):
        """Another vendor's persistent block of outbound IPv4 to port 25. Returns its key."""
        mail = {"conditions": [{"field": "remote_port", "match": 0, "type": 2, "value": "1900"}]}
        return self.plant(mail, provider=str(uuid.uuid4()), sublayer=str(uuid.uuid4()), name="No mail")[0]

    def reboot(self):
        """Ends every process. The engine comes back healthy, with the filters that its persistent store still names."""
        stored = self.machine.registry(STORE) or {}
        self.machine.power_off()
        self._write("faults.json", [])
        held = self._held()
        for kind in "providers", "sublayers", "filters":
            held[kind] = [kept for kept in held[kind] if kept["flags"] & PERSISTENT]
        held["filters"] = [filter_ for filter_ in held["filters"] if f"{{{filter_['key']}}}" in stored]
        # Windows disables what belongs to a service that does not start by itself, and none does here.
        on_demand = {provider["key"] for provider in held["providers"] if provider.get("service")}
        for filter_ in held["filters"]:
            filter_["flags"] |= DISABLED if filter_["provider"] in on_demand else 0
        self._write("policy.json", held)
