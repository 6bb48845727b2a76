"""The net usage lane of the shipped service, from the trace's events to the answer of a poll."""
import socket
import struct

from tests.support.standins import PUPPET, Clock
from tests.support.tunnel import RUNTIME_ROOT
from tests.support.wine import USER_SID

SESSION = "Quenderwick Gaming Net Usage"
IDLE = {"running": False, "windows": 0, "window_millis": 0}
SYSTEM_PID, TCP_SEND_V4, UDP_RECEIVE_V6 = 4, 10, 59
WINDOW = 5_000  # milliseconds of traffic that one report covers


def event(id, pid, size, *addresses):
    packed = (socket.inet_pton(socket.AF_INET6 if ":" in text else socket.AF_INET, text) for text in addresses)
    return f"{id} {(struct.pack('<II', pid, size) + b''.join(packed) + bytes(12)).hex()}"


def test_reports_rates_and_never_leaves_its_session_behind(service, knobs):
    clock = Clock(service.machine)  # before the first request starts the service

    def poll():
        return service.request("net_usage_poll")["status"]

    def first_report():
        status = poll()
        return "apps" in status and status

    knobs["etw/events"] = "\n".join([event(TCP_SEND_V4, SYSTEM_PID, 3_000_000, "203.0.113.7", "10.0.0.2"),
                                     event(UDP_RECEIVE_V6, SYSTEM_PID, 9_000_000, "2001:db8::1", "2001:db8::2")])
    assert poll() == IDLE | {"running": True}
    assert knobs["etw/session"] == SESSION
    status = clock.pass_waits_until(first_report, "a window with traffic", lasting=WINDOW, on="Event")
    assert status["apps"] == [{"image": "System", "up_bits_per_second": 3_000_000 * 8000 // status["window_millis"],
                               "down_bits_per_second": 9_000_000 * 8000 // status["window_millis"]}]

    assert service.request("net_usage_stop")["status"] == IDLE
    assert (knobs["etw/session"], knobs["etw/consumer"]) == (None, None)

    poll()
    service.stop()
    assert "net usage: ETW session stopped (the service is stopping)" in service.log()
    assert knobs["etw/session"] is None

    for clean_up in service.start, lambda: service.run("--uninstall"):
        poll()
        service.reboot()  # the stand-in keeps the session, as Windows does when the service alone dies
        assert knobs["etw/session"] == SESSION
        clean_up()
        assert knobs["etw/session"] is None


def test_a_tunnels_core_is_seen_by_the_account_whose_tunnel_it_serves_alone(machine, service, knobs):
    """Wine runs everything as one user, so a core in another account's stage is made by putting it there."""
    clock = Clock(machine)  # before the first request starts the service
    service.request("net_usage_poll")  # the service sweeps the stages as it starts
    cores = {}
    for name, owner in ("other-core.exe", "S-1-5-21-0-0-0-1002"), ("own-core.exe", USER_SID):  # the other one older
        stage = rf"{RUNTIME_ROOT}\{owner}\run-{name[:-4]}"
        core = machine.start(machine.write(rf"{stage}\{name}", PUPPET), "--hold", machine.write(rf"{stage}\held", ""))
        assert core.stdout.readline().strip() == b"ready"
        cores[name] = core
    pids = {name: pid for pid, name in machine.processes().items() if name in cores}
    traffic = "\n".join(event(TCP_SEND_V4, pid, 3_000_000, "203.0.113.7", "10.0.0.2") for pid in pids.values())

    seen, owner_saw_it = set(), set()

    def reported_twice():
        if knobs["etw/events"] is None:
            knobs["etw/events"] = traffic
        status = service.request("net_usage_poll")["status"]
        images = {app["image"] for app in status.get("apps", [])}
        seen.update(images)
        if "own-core.exe" in images:
            owner_saw_it.add(status["windows"])
        return len(owner_saw_it) >= 2

    clock.pass_waits_until(reported_twice, "the owner to see its core in two windows", lasting=WINDOW, on="Event")
    assert "other-core.exe" not in seen
    for core in cores.values():
        core.stdin.close()
        core.wait()
