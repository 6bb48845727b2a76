"""The service clears away what earlier runs left below the runtime root: at install, at start-up and at uninstall."""
from tests.support import standins
from tests.support.tunnel import RUNTIME_ROOT, new_run_id, stage_of
from tests.support.wine import wait_until


def test_leftovers_of_earlier_runs_are_swept(machine, service):
    def leave_rule():
        standins.add_firewall_rule(machine, "left", rf"{stage}\xray.exe")

    stage = stage_of(new_run_id())
    foreign = {"foreign": r"C:\Games\xray.exe"}
    standins.add_firewall_rule(machine, "foreign", foreign["foreign"])
    assert standins.calls(machine, "sweep"), "the install sweeps"

    service.reboot()
    leave_rule()
    machine.write(rf"{stage}\cleanup-error.log", "retained after stop: core.log")
    ingress = machine.path(machine.write(rf"{RUNTIME_ROOT}\.ingress-0123\xray.exe", "")).parent
    service.start()
    assert not machine.path(stage).exists() and not ingress.exists()
    wait_until(lambda: standins.firewall_rules(machine) == foreign, "the start-up sweep")

    service.stop()
    leave_rule()
    service.run("--uninstall")
    assert standins.firewall_rules(machine) == foreign
