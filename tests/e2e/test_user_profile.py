"""What the service program's elevated modes write where their user's own programs can reach, and what they take from
that user. Wine shows a Unix link to a folder as a junction; C:\\admin stands for a folder that only administrators may
write to, which Wine cannot enforce."""
import os

import pytest

from tests.support.service import APP, SIDECAR, Client, lay_out_application, sign_application
from tests.support.wine import USER_HOME

DESKTOP_DATA = rf"{USER_HOME}\AppData\Roaming\QuenderwickDesktop"
LOGS = rf"{DESKTOP_DATA}\logs"
LOG = rf"{LOGS}\windows-tun.log"
ADMIN = r"C:\admin"
TOOL = rf"{ADMIN}\tool.cmd"
INJECTED = "0\r\ncalc.exe\r\nrem"


def admin_folder(machine):
    """Holds a 600,000-byte script. Returns what it holds."""
    machine.write(TOOL, "x" * 600_000)
    return contents(machine, ADMIN)


def contents(machine, folder):
    return {entry.name: entry.read_bytes() for entry in machine.path(folder).iterdir()}


def link(machine, at, to, hard=False):
    entry = machine.path(at)
    entry.parent.mkdir(parents=True, exist_ok=True)
    (os.link if hard else os.symlink)(machine.path(to), entry)


def failed_client_check(machine, **env):
    """Runs an install whose client's manifest claims another version, which it logs. Returns its complaint."""
    lay_out_application(machine.path(APP))
    sign_application(machine.path(APP), version=INJECTED)
    done = machine.run(SIDECAR, "--install", "--client-pid", Client(machine).pid, env=env)
    assert done.returncode == 1
    return done.stderr.strip()


def test_the_install_log_is_where_the_application_reads_it_and_each_text_keeps_to_its_line(machine):
    machine.write(LOG, "x" * 600_000)
    complaint = failed_client_check(machine)
    assert complaint.startswith("Файлы Quenderwick VPN относятся к разным версиям")
    lines = machine.path(LOG).read_bytes().decode().split("\n")
    assert lines.pop() == "" and not any("x" * 100 in line or "calc.exe" == line for line in lines)
    assert any(r"install: манифест TUN 0\r\ncalc.exe\r\nrem, приложение " in line for line in lines)


@pytest.mark.parametrize("plant", [
    lambda machine: link(machine, LOG, TOOL),
    lambda machine: link(machine, LOG, TOOL, hard=True),
    lambda machine: link(machine, LOGS, ADMIN),
    lambda machine: link(machine, DESKTOP_DATA, ADMIN),
], ids=["link at the log", "second name of the log", "junction at logs", "junction at the data folder"])
def test_the_install_log_is_never_reached_through_a_link(machine, plant):
    before = admin_folder(machine)
    plant(machine)
    failed_client_check(machine)
    assert contents(machine, ADMIN) == before
