"""The kill switch, judged by what Windows would let pass under the filters that the real service adds."""
import shutil

from tests.support.filters import ETHERNET, ICMP_V6, LOCAL_SERVICE, LOOPBACK, SYSTEM, UDP
from tests.support.service import APP, DESKTOP, Client
from tests.support.wine import wait_until

OFF = {"lane": 3, "armed": False, "tun_interface": None, "cores": 0, "helpers": 0, "gaming_apps": 0}
ARMED = OFF | {"armed": True}
TUNNEL, TUNNEL_LUID = "Loopback", 24 << 48 | 1 << 24  # any adapter but the usual one will do
TAILNET = [("100.64.0.1", "100.127.255.254"), ("fd7a:115c:a1e0::1", "fd7a:115c:a1e0:ffff::2")]


def arm(client, **fields):
    return client.request("kill_switch_arm", lane=3, **fields)["status"]


def test_a_bare_block_passes_only_loopback_the_client_and_what_keeps_the_link_up(service, filters):
    assert arm(service) == ARMED
    policy = filters.now()
    assert policy.is_closed() and policy.is_closed(["192.168.1.1", "fe80::1"], protocol=UDP, port=53)
    assert policy.is_closed(user=SYSTEM) and policy.is_closed(program=r"C:\Other\quenderwick-desktop.exe")
    assert policy.is_open(LOOPBACK) and policy.is_open(program=DESKTOP)

    dhcp4, dhcp6 = {"protocol": UDP, "local_port": 68, "port": 67}, {"protocol": UDP, "local_port": 546, "port": 547}
    assert policy.passes("255.255.255.255", **dhcp4) and policy.passes("192.168.1.1", inbound=True, **dhcp4)
    assert policy.passes("ff02::1:2", **dhcp6) and policy.passes("fe80::1", inbound=True, **dhcp6)
    assert policy.ways(**dhcp4) == {"in4"} and policy.is_closed(**dhcp6)
    assert not policy.passes("255.255.255.255", local_port=68, port=67)
    assert policy.passes("192.168.1.1", user=LOCAL_SERVICE, **dhcp4), "a lease is renewed with its own server"
    assert policy.is_closed(user=LOCAL_SERVICE, protocol=UDP, port=53)

    icmp = {kind for kind in range(256) if policy.ways(["fe80::1"], protocol=ICMP_V6, local_port=kind, port=0)}
    assert icmp == {133, 134, 135, 136, 137}
    assert policy.is_open(["fe80::1"], protocol=ICMP_V6, local_port=135, port=0)
    assert policy.is_closed(["fe80::1"], protocol=UDP, local_port=135, port=0)


def test_it_passes_what_was_last_named_and_is_never_open_in_between(machine, service, filters):
    helper, next_helper, game = (machine.write(rf"C:\Игры\{name}.EXE", "MZ") for name in ("helper", "next", "game"))
    named = {
        "tunnel": lambda policy: policy.is_open(interface=TUNNEL_LUID),
        "helper": lambda policy: policy.is_open(program=helper),
        "next helper": lambda policy: policy.is_open(program=next_helper),
        "game": lambda policy: policy.is_open(program=game),
        "tailnet": lambda policy: all(policy.is_open([peer], local_address=own) for peer, own in TAILNET),
    }

    def passing():
        return {name for name, passes in named.items() if passes(filters.now())}

    assert arm(service, tun_interface=TUNNEL, helpers=[helper], tailnet=True) == ARMED | {
        "tun_interface": TUNNEL, "helpers": 1}
    assert passing() == {"tunnel", "helper"}
    assert "kill switch: the Tailscale service is not installed" in service.log()

    assert machine.run("sc", "create", "Tailscale", "binPath=", r"C:\none.exe").returncode == 0
    service.request("kill_switch_gaming_apps", lane=2, apps=[game, game.lower(), r"C:\missing.exe"])
    assert "kill switch: gaming permits set to 1 image(s), 1 skipped (not an executable file)" in service.log()
    arm(service, tun_interface=TUNNEL, helpers=[next_helper, helper], tailnet=True)
    assert passing() == set(named)
    for peer, own in ("100.128.0.1", TAILNET[0][1]), ("fd7a:115c:a1e1::1", TAILNET[1][1]), ("100.64.0.1", "10.0.0.2"):
        assert filters.now().is_closed([peer], local_address=own)

    copy = r"C:\Program Files\Copy"
    shutil.copytree(machine.path(APP), machine.path(copy))
    successor = Client(machine, copy)
    assert arm(successor, helpers=[next_helper]) == ARMED | {"helpers": 1, "gaming_apps": 1}
    service.client.exit()
    assert successor.request("kill_switch_status")["status"]["armed"]
    assert passing() == {"next helper", "game"}
    assert filters.now().is_open(program=rf"{copy}\quenderwick-desktop.exe")

    history = filters.history()
    assert all(policy.is_closed() for policy in history)
    kept_helper = [named["helper"](policy) for policy in history]
    assert kept_helper.count(True) == len(kept_helper) - kept_helper.index(True) - kept_helper[::-1].index(True)

    assert arm(successor, tun_interface="Ethernet")["tun_interface"] == "Ethernet"
    assert filters.now().is_open(interface=ETHERNET) and filters.now().is_closed(interface=TUNNEL_LUID)


def test_only_local_executable_files_are_permitted(machine, service, filters):
    share = machine.root / "dosdevices/unc/server/share"
    share.mkdir(parents=True)
    for name in "abc":
        (share / f"{name}.exe").write_text("MZ")
    machine.write(r"C:\folder.exe\notes.txt", "")
    machine.write(r"C:\windows\system32\local.exe", "MZ")
    skipped = [r"\\server\share\a.exe", r"\\?\UNC\server\share\b.exe", "//server/share/c.exe",
               r"\\.\C:\windows\system32\local.exe", "local.exe", r"C:\folder.exe", r"C:\folder.exe\notes.txt"]
    paths = [*skipped, r"\\?\C:\windows\system32\local.exe"]

    assert arm(service, helpers=paths)["helpers"] == 1
    assert service.log().count("kill switch: skipped a helper that is not an executable file") == len(skipped)
    assert service.request("kill_switch_gaming_apps", lane=3, apps=paths)["status"]["gaming_apps"] == 1
    assert filters.now().is_open(program=r"C:\windows\system32\local.exe")


def test_it_ends_with_its_owner_and_with_the_service_and_takes_nothing_foreign_along(service, filters):
    foreign = filters.plant_foreign()
    endings = {
        "disarmed by the client": lambda owner: owner.request("kill_switch_disarm"),
        "owner exited, block lifted": Client.exit,
        "lifted, the service is stopping": lambda owner: service.stop(),
        "": lambda owner: service.kill(),
    }
    for line, end in endings.items():
        owner = service.new_client()
        assert arm(owner) == ARMED
        assert filters.now().is_closed() and not filters.now().passes(program=DESKTOP, port=25)
        end(owner)
        wait_until(lambda: f"kill switch: {line}" in service.log() and filters.now().is_open(), "the block to go")
        assert filters.now().keys() == [foreign]
        assert service.request("kill_switch_status")["status"] == OFF
