"""Steers the stand-ins of PowerShell, the proxy core and the network, and tells what they did.

Each stand-in's source opens with the faults that it knows. One named "hang..." lasts until it is cleared.
"""
import hashlib
import json
import secrets

from tests.support.wine import USER_SID

CONTROLS = r"C:\standins"
RUNTIME_ROOT = r"C:\Program Files\QuenderwickTunRuntime"
CONFIG_NAMES = {"sing-box": "sing-box-tun.json", "mihomo": "clash.yaml", "xray": "xray-tun.json"}
ROUTE_PROOF = {"interface_name": "tun0", "ipv4_cidr": "172.19.0.1/30", "ipv6_cidr": "fd00::1/126"}


def set_fault(machine, who, fault):
    """`who` is "supervisor", "core", "network" or a script, such as "stop" or "qos-apply". The fault "" is none."""
    machine.write(rf"{CONTROLS}\{who}.fault", fault)


def calls(machine, who):
    """One dictionary for each time that it ran. "core-shutdown" counts the cores that ended because they were asked."""
    return [json.loads(line) for line in machine.read(rf"{CONTROLS}\{who}.calls").split("\n")[:-1]]


def firewall_rules(machine):
    """{name: program}"""
    folder = rf"{CONTROLS}\firewall"
    return {rule.name: machine.read(rf"{folder}\{rule.name}") for rule in machine.path(folder).glob("*")}


def add_firewall_rule(machine, name, program):
    machine.write(rf"{CONTROLS}\firewall\{name}", program)


def qos_policies(machine):
    """The active store, as {name in lower case: what the policy was created from}."""
    return json.loads(machine.read(rf"{CONTROLS}\qos.json") or "{}").get("policies", {})


def set_qos_store(machine, policies, refused=(), stuck=()):
    """Policies named in `refused` cannot be created, and those in `stuck` cannot be removed."""
    machine.write(rf"{CONTROLS}\qos.json", json.dumps({"policies": policies, "refused": refused, "stuck": stuck}))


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


def start_fields(service, engine="sing-box", config=None):
    """For `service.request("start", **fields)`, with the core of the service's application and a new run ID."""
    machine = service.machine
    run_id = new_run_id()
    config_path = rf"C:\configs\{run_id}\{CONFIG_NAMES[engine]}"
    machine.write(config_path, json.dumps(config or tun_config(engine)))
    return {
        "run_id": run_id,
        "engine": engine,
        "core": source_file(machine, rf"{service.folder}\{engine}.exe"),
        "config": source_file(machine, config_path),
        "extra_files": [source_file(machine, rf"{service.folder}\wintun.dll")] if engine == "xray" else [],
    }
