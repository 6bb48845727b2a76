"""The system tuning lane of the shipped service: whatever it changes comes back exactly, however the hold ends."""
import itertools
import json

import pytest

from tests.support.service import STOPPED, WindowsError
from tests.support.wine import wait_until

PROFILE = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Multimedia\SystemProfile"
BALANCED, SAVER = "381b4222-f694-41f0-9685-ff5bb260df2e", "a1841308-3541-4fab-bc81-f71556f20b4a"
WIFI = "19cbb8fa-5279-450e-9fac-8a3d5fedd0c1/12bbebe6-58d6-4636-95bb-3217ef867c1a"
USB = "2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226"

POWER = {
    "power/active": BALANCED, "power/mode": "ded574b5-45a0-4f42-8737-46345c09c238", "power/pending": None,
    f"power/{BALANCED}/{WIFI}/ac": 0, f"power/{BALANCED}/{WIFI}/dc": 2,
    f"power/{BALANCED}/{USB}/ac": 1, f"power/{BALANCED}/{USB}/dc": 1,
    f"power/{SAVER}/{WIFI}/ac": 1, f"power/{SAVER}/{WIFI}/dc": 3,
    f"power/{SAVER}/{USB}/ac": 1, f"power/{SAVER}/{USB}/dc": 1,
}
# A connected interface, a disconnected one, and one that is already as the lane wants it.
WLAN = {"wlan/clients": 0} | {f"wlan/{i}/{name}": value for i, row in enumerate([(1, 1, 0), (4, 1, 0), (1, 0, 1)])
                              for name, value in zip(("state", "scan", "streaming"), row)}
ORIGINAL = POWER | WLAN | {"SystemResponsiveness": 20}
TUNED = ORIGINAL | {name: 0 for name in POWER if BALANCED in name} | {
    "wlan/clients": 1, "wlan/0/scan": 0, "wlan/0/streaming": 1,
    "SystemResponsiveness": 10, "NetworkThrottlingIndex": 0xFFFFFFFF,
}
FLAGS = "multimedia", "wifi_scan", "wifi_streaming", "wifi_power", "usb_power"


class Laptop:
    def __init__(self, service, knobs):
        self.service = service
        self.knobs = knobs
        self.knobs.update(POWER | WLAN)
        self.journal = service.file("system-tuning.json")
        service.machine.set_registry(PROFILE, "SystemResponsiveness", 20, "REG_DWORD")

    def settings(self):
        return {name: self.knobs[name] for name in POWER | WLAN} | self.service.machine.registry(PROFILE)

    def apply(self, client=None):
        return (client or self.service).request("system_tuning_apply")["status"]

    def await_log(self, text):
        wait_until(lambda: f"system tuning: {text}" in self.service.log(), text)

    def crash(self, how):
        how()
        self.knobs.update(WLAN)  # as Windows does when a WLAN client dies

    def assert_restored(self):
        assert self.settings() == ORIGINAL
        assert not self.journal.exists()


@pytest.fixture
def laptop(service, knobs):
    return Laptop(service, knobs)


def test_held_and_restored_on_request_at_stop_and_after_the_owner(laptop, service):
    status = laptop.apply()
    assert status == dict.fromkeys(FLAGS, True) | {"plan_activations": 0, "service_run": status["service_run"]}
    assert laptop.settings() == TUNED
    journal = json.loads(laptop.journal.read_text())
    assert list(journal) == ["version", "owner_pid", "owner_started_at", "values", "power", "seen"]
    assert journal["values"][0] == {"name": "NetworkThrottlingIndex", "original": None, "applied": 0xFFFFFFFF}
    assert journal["power"][0] == {"item": "wifi_power", "scheme": BALANCED.replace("-", ""), "ac": False,
                                   "original": 2, "applied": 0}
    assert laptop.apply() == status
    assert not any(service.request("system_tuning_restore")["status"].values())
    laptop.assert_restored()

    laptop.apply()
    service.stop()
    laptop.assert_restored()

    assert laptop.apply()["service_run"] != status["service_run"]
    successor = service.new_client()
    laptop.apply(successor)
    service.client.exit()
    assert json.loads(laptop.journal.read_text())["owner_pid"] == successor.pid
    assert laptop.settings() == TUNED
    successor.exit()
    laptop.await_log("owner exited, restored")
    laptop.assert_restored()


def test_follows_the_user_to_another_plan_and_leaves_their_changes_alone(laptop, service):
    laptop.apply()
    laptop.knobs["power/active"] = SAVER
    assert laptop.apply()["wifi_power"]

    laptop.knobs[f"power/{SAVER}/{WIFI}/dc"] = 1
    service.machine.set_registry(PROFILE, "SystemResponsiveness", 30, "REG_DWORD")
    status = laptop.apply()
    assert [flag for flag in FLAGS if not status[flag]] == ["multimedia", "wifi_power"]

    service.request("system_tuning_restore")
    theirs = {"power/active": SAVER, f"power/{SAVER}/{WIFI}/dc": 1, "SystemResponsiveness": 30}
    assert laptop.settings() == ORIGINAL | theirs
    assert service.log().count("was changed by someone else, left as is") == 2


def test_after_a_crash_adopted_or_restored_and_at_uninstall_settled(laptop, service):
    laptop.apply()
    laptop.crash(service.kill)
    service.start()
    assert "system tuning: adopted after a service restart" in service.log()
    assert laptop.settings() == TUNED
    service.client.exit()
    laptop.await_log("owner exited, restored")
    laptop.assert_restored()

    laptop.apply(service.new_client())
    laptop.crash(service.reboot)
    service.start()
    assert "system tuning: restored after a crash" in service.log()
    laptop.assert_restored()

    laptop.apply()
    laptop.crash(service.reboot)
    assert service.run("--uninstall").returncode == 0
    laptop.assert_restored()


@pytest.mark.parametrize("request_type", ["system_tuning_apply", "system_tuning_restore"])
def test_a_crash_at_any_change_loses_nothing(laptop, service, request_type):
    for step in itertools.count(1):
        owner = service.new_client()
        if request_type == "system_tuning_restore":
            laptop.apply(owner)
        laptop.knobs["crash_at"] = step
        try:
            owner.request(request_type)
            break
        except WindowsError:
            wait_until(lambda: service.status().state == STOPPED, "the service to die")
        laptop.knobs.update(WLAN)
        if request_type == "system_tuning_apply":  # a restore that has begun is finished even while the owner lives
            owner.exit()
        service.start()
        laptop.assert_restored()
    assert step == 7  # two registry values, three indexes and one activation came before
