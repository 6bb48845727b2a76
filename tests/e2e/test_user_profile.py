"""What the service program's elevated modes write where their user's own programs can reach, and what they take from
that user. Wine shows a Unix link to a folder as a junction; C:\\admin stands for a folder that only administrators may
write to, which Wine cannot enforce."""
import os

import pytest

from tests.support import standins
from tests.support.service import (APP, INSTALL_REPORT, SIDECAR, Client, give_to_a_stranger, lay_out_application,
                                   sign_application)
from tests.support.wine import USER_ENVIRONMENT, USER_HOME

SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"

DESKTOP_DATA = rf"{USER_HOME}\AppData\Roaming\QuenderwickDesktop"
LOGS = rf"{DESKTOP_DATA}\logs"
LOG = rf"{LOGS}\windows-tun.log"
ADMIN = r"C:\admin"
TOOL = rf"{ADMIN}\tool.cmd"
TEMP = rf"{USER_HOME}\Temp"
TEMP_REPORT = rf"{TEMP}\quenderwick-tun-install-error.txt"
INJECTED = "0\r\ncalc.exe\r\nrem"


def admin_folder(machine, folder=ADMIN):
    """Holds a 600,000-byte script, and what an install would name its reports and, with the folder as AppData, its
    log, which is as large. Returns what it holds."""
    for name in "tool.cmd", r"QuenderwickDesktop\logs\windows-tun.log":
        machine.write(rf"{folder}\{name}", "x" * 600_000)
    for name in "quenderwick-tun-install-error.txt", "quenderwick-tun-install-error.tmp":
        machine.write(rf"{folder}\{name}", name)
    return contents(machine, folder)


def contents(machine, folder):
    """{path below the folder: bytes, or None for a folder}"""
    root = machine.path(folder)
    return {str(entry.relative_to(root)): entry.read_bytes() if entry.is_file() else None for entry in root.rglob("*")}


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
    log = machine.path(LOG).read_bytes().decode()
    assert log.endswith("\n") and "x" * 100 not in log and "calc.exe" not in log.splitlines()
    assert r"] install: манифест TUN 0\r\ncalc.exe\r\nrem, приложение " in log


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


def test_a_report_goes_to_the_temporary_folder_only_when_no_link_leads_there(machine):
    complaint = failed_client_check(machine)
    assert machine.read(TEMP_REPORT) == machine.read(INSTALL_REPORT) == complaint

    before = admin_folder(machine)
    link(machine, rf"{USER_HOME}\Temp-link", ADMIN)
    for variable in "TEMP", "TMP":
        machine.set_registry(USER_ENVIRONMENT, variable, rf"{USER_HOME}\Temp-link")
    machine.write(r"C:\service.exe", machine.path(SIDECAR))
    assert machine.run(r"C:\service.exe", "--force-clear-wfp").returncode == 0
    assert not machine.read(INSTALL_REPORT)
    assert failed_client_check(machine) == machine.read(INSTALL_REPORT)
    assert contents(machine, ADMIN) == before


# A folder of the administrators' beside the profile, whose path begins with the profile's.
@pytest.mark.parametrize("folder", [ADMIN, rf"{USER_HOME}.admin"], ids=["elsewhere", "beside the profile"])
@pytest.mark.parametrize("settings", [
    [(SHELL_FOLDERS, "AppData", "REG_EXPAND_SZ")],
    [(USER_ENVIRONMENT, "TEMP", "REG_SZ"), (USER_ENVIRONMENT, "TMP", "REG_SZ")],
], ids=["AppData", "TEMP and TMP"])
def test_a_folder_that_the_users_settings_put_outside_the_profile_stays_as_it_was(machine, folder, settings):
    before = admin_folder(machine, folder)
    for key, name, kind in settings:
        machine.set_registry(key, name, folder, kind)
    assert failed_client_check(machine) == machine.read(INSTALL_REPORT)
    assert machine.run(SIDECAR, "--force-clear-wfp").returncode == 0
    assert not machine.read(INSTALL_REPORT) and contents(machine, folder) == before


def test_a_report_in_program_data_replaces_a_link_and_sets_a_strangers_file_aside(machine):
    before = admin_folder(machine)
    link(machine, INSTALL_REPORT, TOOL)
    complaint = failed_client_check(machine)
    assert contents(machine, ADMIN) == before
    assert machine.read(INSTALL_REPORT) == complaint and not machine.path(INSTALL_REPORT).is_symlink()

    machine.write(INSTALL_REPORT, "forged")
    give_to_a_stranger(machine.path(INSTALL_REPORT))
    assert machine.run(SIDECAR, "--force-clear-wfp").returncode == 0
    [aside] = machine.path(INSTALL_REPORT).parent.glob("QuenderwickTunService.install-error.txt.set-aside-*")
    assert aside.read_text() == "forged" and not machine.path(INSTALL_REPORT).exists()


def test_powershell_gets_the_system_environment_and_not_the_callers(machine, service):
    planted = {"PSModulePath": rf"{USER_HOME}\modules", "COR_ENABLE_PROFILING": "1",
               "COR_PROFILER_PATH": rf"{USER_HOME}\profiler.dll", "COMPlus_EnableDiagnostics": "1",
               "DOTNET_STARTUP_HOOKS": rf"{USER_HOME}\hook.dll", "LIB": r"C:\missing"}
    scripts = "sweep", "qos-marks"  # the firewall sweep, and the removal of the router marks
    earlier = {script: len(standins.calls(machine, script)) for script in scripts}
    assert machine.run(SIDECAR, "--uninstall-direct", env=planted).returncode == 0
    runs = {script: standins.calls(machine, script)[earlier[script]:] for script in scripts}
    assert all(runs.values())
    for run in sum(runs.values(), []):
        assert (run["module_path"], run["runtime_hooks"], run["has_lib"]) == (
            r"C:\windows\system32\WindowsPowerShell\v1.0\Modules", [], False)



@pytest.mark.parametrize("name", ["txt", "tmp"], ids=["at the report", "at its temporary name"])
def test_a_junction_in_program_data_is_never_moved_through(machine, name):
    before = admin_folder(machine)
    link(machine, INSTALL_REPORT[:-3] + name, ADMIN)
    failed_client_check(machine)
    assert machine.run(SIDECAR, "--force-clear-wfp").returncode == 0
    assert contents(machine, ADMIN) == before
