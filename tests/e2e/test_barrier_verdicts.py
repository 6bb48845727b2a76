"""A transition's barrier, alone and under the kill switch, judged by what Windows would let pass."""
from tests.support.filters import LOOPBACK, SYSTEM
from tests.support.installer import held_open
from tests.support.service import APP, DATA, DESKTOP
from tests.support.wine import wait_until

TUN_LUID = 53 << 48 | 3 << 24


def test_only_loopback_and_then_the_staged_core_pass_until_the_release(tunnel, filters):
    foreign = filters.plant_foreign()
    tunnel.begin()
    baseline = filters.now()
    assert baseline.is_open(LOOPBACK)
    assert baseline.is_closed() and baseline.is_closed(program=DESKTOP) and baseline.is_closed(user=SYSTEM)

    tunnel.start_candidate()
    core = tunnel.core_path()
    policy = filters.now()
    assert policy.ways(program=core, user=SYSTEM) == {"out4", "out6"}
    assert policy.is_closed(program=core) and policy.is_closed(program=rf"{APP}\sing-box.exe", user=SYSTEM)
    assert all(earlier.is_closed() and earlier.is_closed(interface=TUN_LUID) for earlier in filters.history())

    assert tunnel.release() == "transition_released"
    assert filters.now().keys() == [foreign]


def test_the_block_outlives_the_service_and_a_reboot_until_the_service_finds_its_owner_gone(service, tunnel, filters):
    tunnel.begin()
    service.kill()
    assert filters.now().is_closed()
    assert tunnel.verify() == "transition_verified"

    filters.reboot()
    assert filters.now().is_closed() and filters.now().is_open(LOOPBACK)
    service.reboot()
    service.start()
    assert filters.now().filters == []


def test_a_barrier_file_that_a_scanner_holds_at_the_start_is_lifted_once_it_reads_though_nobody_asks(
        machine, service, tunnel, filters):
    tunnel.begin()
    service.kill()
    service.client.exit()
    with held_open(machine, rf"{DATA}\transition-barrier.json"):
        service.new_client().start_service()
        wait_until(lambda: "(os error 32)" in service.log(), "the start to meet the held file")
        assert filters.now().is_closed()
    # The filters go first and the record after them, so that a crash between the two lifts them again.
    barrier = machine.path(rf"{DATA}\transition-barrier.json")
    wait_until(lambda: filters.now().filters == [] and not barrier.exists(), "the barrier to be lifted")


def test_the_kill_switch_passes_the_running_core_and_never_opens_the_barrier(service, tunnel, filters):
    def arm(**fields):
        return service.request("kill_switch_arm", lane=3, **fields)["status"]

    arm()
    tunnel.begin()
    tunnel.start_candidate()
    core = tunnel.core_path()
    assert arm(tun_interface="tun0")["cores"] == 1
    assert filters.now().ways(program=core, user=SYSTEM) == {"out4", "out6"}
    assert filters.now().is_closed(program=DESKTOP) and filters.now().is_closed(interface=TUN_LUID)

    tunnel.release()
    assert filters.now().is_open(interface=TUN_LUID) and filters.now().is_open(program=core, user=SYSTEM)
    assert filters.now().is_closed(program=core)
    assert all(policy.is_closed() for policy in filters.history())

    # The run outlives a crash of the service, and must not be cut off when the client arms the new one.
    service.kill()
    assert arm(tun_interface="tun0")["cores"] == 1
    assert filters.now().is_open(program=core, user=SYSTEM) and filters.now().is_closed()
