"""Network priority and router game marks in the installed service, against the stand-in for PowerShell."""
import contextlib
import itertools
import json
import re

from tests.support.installer import held_open
from tests.support.service import DATA, STOPPED, WindowsError
from tests.support.standins import hang_script, qos_policies, set_fault, set_qos_policies
from tests.support.wine import wait_until

DELIVERY = r"HKLM\SOFTWARE\Policies\Microsoft\Windows\DeliveryOptimization"
BACKGROUND, FOREGROUND = "DOPercentageMaxBackgroundBandwidth", "DOPercentageMaxForegroundBandwidth"
PRIORITY = {"relay_port_ranges": [{"start": 50000, "end": 50100}], "direct_port_ranges": [], "mark": True,
            "mark_discord": False, "upload_limit_bits_per_second": 5_000_000, "game_tcp_port_ranges": []}
FOREIGN = {"somebody else's": ""}


def settled(client, type, **fields):
    def status():
        found = client.request(type, **fields)["status"]
        return not found["pending"] and found

    return wait_until(status, f"{type} to settle")


def prepare(machine):
    set_qos_policies(machine, FOREIGN)
    machine.set_registry(DELIVERY, FOREGROUND, "80", "REG_DWORD")


def hold_priority(machine, client):
    status = settled(client, "network_priority_apply", **PRIORITY)
    assert (status["marked_relays"], status["upload_limit_bits_per_second"]) == (1, 5_000_000)
    assert len(qos_policies(machine)) == len(FOREIGN) + 8
    assert machine.registry(DELIVERY) == {BACKGROUND: 10, FOREGROUND: 25}


def assert_undone(service):
    wait_until(lambda: not service.file("network-priority.json").exists(), "the restore")
    assert qos_policies(service.machine) == FOREIGN
    assert service.machine.registry(DELIVERY) == {FOREGROUND: 80}


def test_priority_ends_with_a_request_its_owner_or_the_service(machine, service):
    prepare(machine)
    hold_priority(machine, service.client)
    assert not any(settled(service.client, "network_priority_restore").values())
    assert_undone(service)

    owner = service.new_client()
    hold_priority(machine, owner)
    owner.exit()
    assert_undone(service)

    hang_script(machine, "qos-apply", lambda: service.request("network_priority_apply", **PRIORITY))
    assert service.request("network_priority_apply", **PRIORITY)["status"]["pending"]
    assert service.stop() == 0
    assert "creating script terminated at stop" in service.log()
    assert not service.file("network-priority.json").exists()
    assert_undone(service)


def first_restore(service):
    """How the first restore ended: "restored", or what failed. A failed one is retried, later."""
    service.request("network_priority_restore")
    ended = wait_until(lambda: re.search(r"network priority: (restored|restore failed: .*)", service.log()),
                       "the restore to end")
    return ended[1]


def test_a_value_that_someone_else_rewrote_as_another_type_is_left_to_them(machine, service):
    prepare(machine)
    hold_priority(machine, service.client)
    machine.set_registry(DELIVERY, BACKGROUND, "10")
    assert first_restore(service) == "restored"
    assert f"network priority: {BACKGROUND} was changed by someone else, left as is" in service.log()
    assert not service.file("network-priority.json").exists()
    assert machine.registry(DELIVERY) == {BACKGROUND: "10", FOREGROUND: 80}


def test_a_machine_without_the_netqos_module_holds_no_policy_to_remove(machine, service):
    prepare(machine)
    hold_priority(machine, service.client)
    set_fault(machine, "NetQos", "missing")
    assert first_restore(service) == "restored"
    assert not service.file("network-priority.json").exists()


def test_a_journal_that_a_scanner_holds_at_the_start_is_undone_once_it_reads_though_nobody_asks(machine, service):
    prepare(machine)
    machine.set_registry(DELIVERY, BACKGROUND, "70", "REG_DWORD")
    owner = service.new_client()
    settled(owner, "network_priority_apply", **PRIORITY)
    assert machine.registry(DELIVERY) == {BACKGROUND: 10, FOREGROUND: 25}
    service.kill()
    owner.exit()
    with held_open(machine, rf"{DATA}\network-priority.json"):
        service.new_client().start_service()
        wait_until(lambda: "(os error 32)" in service.log(), "the start to meet the held file")
    wait_until(lambda: not service.file("network-priority.json").exists(), "the restore")
    assert machine.registry(DELIVERY) == {BACKGROUND: 70, FOREGROUND: 80}
    assert qos_policies(machine) == FOREIGN
    assert "salvaged" not in service.log()


def test_priority_is_recovered_after_a_kill_in_either_script(machine, service):
    prepare(machine)
    owner = service.new_client()
    hang_script(machine, "qos-apply", lambda: owner.request("network_priority_apply", **PRIORITY))
    service.kill()
    wait_until(lambda: "powershell.exe" not in machine.processes().values(), "the script to end with the service")
    set_fault(machine, "qos-apply", "")
    service.start()
    assert "adopted after a service restart" in service.log()
    hold_priority(machine, owner)

    hang_script(machine, "qos-remove", owner.exit)
    service.kill()
    set_fault(machine, "qos-remove", "")
    service.start()
    assert_undone(service)


def test_priority_is_recovered_after_a_kill_at_any_registry_change(machine, service, knobs):
    prepare(machine)
    for restoring, step in itertools.product((False, True), (1, 2)):
        owner = service.new_client()
        if restoring:
            hold_priority(machine, owner)
        knobs["crash_at"] = step
        with contextlib.suppress(WindowsError):  # the worker may get there before the answer is out
            if restoring:
                owner.request("network_priority_restore")
            else:
                owner.request("network_priority_apply", **PRIORITY)
        wait_until(lambda: knobs["crash_at"] is None and service.status().state == STOPPED, "the service to die")
        assert service.file("network-priority.json").exists()
        owner.exit()
        service.start()
        assert_undone(service)


def test_router_marks_outlast_the_service_and_the_uninstall_undoes_both_lanes(machine, service):
    prepare(machine)
    hold_priority(machine, service.client)
    marked = {"lane": 1, "applied": 2, "pending": False, "error": "", "synced": True}
    assert settled(service.client, "router_game_marks_apply", lane=1, names=["Игра.EXE", "$(x) [1].exe"]) == marked
    service.stop()
    assert set(qos_policies(machine).values()) == {"", "Игра.exe", "$(x) [1].exe"}
    assert settled(service.client, "router_game_marks_status") == marked

    settled(service.client, "network_priority_apply", **PRIORITY)
    service.reboot()
    journal = service.file("network-priority.json")
    journal.write_text(json.dumps(json.loads(journal.read_text()) | {"version": 9}))
    assert service.run("--uninstall").returncode == 0
    assert_undone(service)


def test_bypass_and_capture_never_claim_to_run(service):
    bundle = {"manifest": {"path": r"C:\manifest.json", "file_name": "manifest.json", "sha256": "a" * 64, "size": 1},
              "signature": "", "files_dir": "C:\\"}
    bridge = {"socks_port": 1080, "username": "", "password": "", "driver": bundle}
    refusals = [
        service.request("zapret_start", lane=7, strategy="general", exclude=[], **bundle),
        service.request("game_attach_apply", lane=1, attach={"local_address": "10.0.0.2", "ports": [3074], **bridge}),
        service.request("console_share_apply", lane=13, capture={"scope": "192.168.137.1", **bridge}),
        service.request("router_game_marks_apply", lane=2, names=[]),
        service.request("console_share_status", protocol=34),
    ]
    assert [answer["message"] for answer in refusals] == [
        "Обход блокировок недоступен в этой сборке",
        "подхват игры: мост Gaming не запущен службой",
        "режим консоли: мост консоли не запущен службой",
        "Служба Quenderwick устарела для меток игр",
        "несовместимая версия Windows TUN service",
    ]
    for family, ending, lane in ("zapret", "stop", 7), ("game_attach", "restore", 1), ("console_share", "restore", 13):
        for verb in ending, "status":
            answer = service.request(f"{family}_{verb}")
            assert answer["type"] == family
            assert {key: value for key, value in answer["status"].items() if value} == {"lane": lane}
