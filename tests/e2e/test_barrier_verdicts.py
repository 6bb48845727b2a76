"""A transition's barrier, alone and under the kill switch, judged by what Windows would let pass."""
from tests.support import standins
from tests.support.filters import LOOPBACK, SYSTEM
from tests.support.service import APP

DESKTOP = rf"{APP}\quenderwick-desktop.exe"
TUN_LUID = 53 << 48 | 3 << 24


def begin(service):
    return service.request("begin_transition", owner_generation=1)["barrier"]


def start(service, **fields):
    run = service.request("start", **standins.start_fields(service), **fields)["run"]
    return run, rf"{run['cleanup_path']}\sing-box.exe"


def test_only_loopback_and_then_the_staged_core_pass_until_the_release(service, filters):
    foreign = filters.plant_foreign()
    barrier = begin(service)
    baseline = filters.now()
    assert baseline.is_open(LOOPBACK)
    assert baseline.is_closed() and baseline.is_closed(program=DESKTOP) and baseline.is_closed(user=SYSTEM)

    run, core = start(service, transition=barrier, route_proof=standins.ROUTE_PROOF)
    policy = filters.now()
    assert policy.ways(program=core, user=SYSTEM) == {"out4", "out6"}
    assert policy.is_closed(program=core) and policy.is_closed(program=rf"{APP}\sing-box.exe", user=SYSTEM)
    assert all(earlier.is_closed() and earlier.is_closed(interface=TUN_LUID) for earlier in filters.history())

    assert service.request("release_transition", barrier=barrier, run=run)["type"] == "transition_released"
    assert [left["key"] for left in filters.now().filters] == [foreign]


def test_the_block_outlives_the_service_and_a_reboot_until_the_service_finds_its_owner_gone(service, filters):
    barrier = begin(service)
    service.kill()
    assert filters.now().is_closed()
    assert service.request("verify_transition", barrier=barrier)["type"] == "transition_verified"

    filters.reboot()
    assert filters.now().is_closed() and filters.now().is_open(LOOPBACK)
    service.reboot()
    service.start()
    assert filters.now().filters == []


def test_the_kill_switch_passes_the_running_core_and_never_opens_the_barrier(service, filters):
    def arm(**fields):
        return service.request("kill_switch_arm", lane=3, **fields)["status"]

    arm()
    barrier = begin(service)
    run, core = start(service, transition=barrier, route_proof=standins.ROUTE_PROOF)
    assert arm(tun_interface="tun0")["cores"] == 1
    assert filters.now().ways(program=core, user=SYSTEM) == {"out4", "out6"}
    assert filters.now().is_closed(program=DESKTOP) and filters.now().is_closed(interface=TUN_LUID)

    service.request("release_transition", barrier=barrier, run=run)
    assert filters.now().is_open(interface=TUN_LUID) and filters.now().is_open(program=core, user=SYSTEM)
    assert filters.now().is_closed(program=core)
    assert all(policy.is_closed() for policy in filters.history())

    # The run outlives a crash of the service, and must not be cut off when the client arms the new one.
    service.kill()
    assert arm(tun_interface="tun0")["cores"] == 1
    assert filters.now().is_open(program=core, user=SYSTEM) and filters.now().is_closed()
