"""The installer's real window on a virtual screen, driven by a real mouse and keyboard."""
import os
import subprocess

import pytest

from tests.support.installer import (MACHINE_DIR, PAUSES_ON_FILES_IN_USE, RECORD, SETUP, USER_DIR, files_in, held_open,
                                     left_to_restart, our_registry, puppet_runs, put_installer, removal_clock,
                                     seed_webview2)
from tests.support.standins import CONFINE, PUPPET, calls, set_fault
from tests.support.wine import USER_ENVIRONMENT, USER_HOME, wait_until

ENTRY_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenderwick VPN"

DESKTOP_SHORTCUT = rf"{USER_HOME}\Desktop\Quenderwick VPN.lnk"
APPLICATION = rf"{USER_DIR}\quenderwick-desktop.exe"


class Screen:
    def __init__(self, display):
        self.env = {"DISPLAY": display, "LANG": "C.UTF-8", "PATH": "/usr/bin"}

    def do(self, *words):
        return subprocess.run(["xdotool", *map(str, words)], env=self.env, capture_output=True, text=True).stdout

    def geometry(self):
        rows = self.do("search", "--onlyvisible", "--name", "Quenderwick VPN", "getwindowgeometry", "--shell").split()
        return {name: int(value) for name, value in (row.split("=") for row in rows)}

    def wait_for_window(self, width, height):
        """The window moves to the middle of the screen once it is ready."""
        def ready():
            window = self.geometry()
            return window and window["X"] > 0 and (window["WIDTH"], window["HEIGHT"]) == (width, height) and window

        return wait_until(ready, f"a window of {width} x {height}")["WINDOW"]

    def click(self, window, x, y):
        self.do("mousemove", "--window", window, x, y, "click", 1)

    def type(self, window, *keys):
        self.do("windowfocus", window, "key", *keys)

    def click_in_dialog(self, dialog, x, y):
        """Wine takes a click that is placed on a dialog's own window for one on its owner's: the pointer goes there
        on the screen."""
        place = dict(row.split("=") for row in self.do("getwindowgeometry", "--shell", dialog).split())
        self.do("mousemove", "--sync", int(place["X"]) + x, int(place["Y"]) + y)
        self.do("mousedown", 1)
        self.do("mouseup", 1)


@pytest.fixture
def screen(machine):
    with subprocess.Popen(["Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1600x1200x24"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as server:
        machine.env["DISPLAY"] = ":" + server.stdout.readline().strip()
        yield Screen(machine.env["DISPLAY"])
        machine.power_off()
        server.terminate()


def names_in(machine, folder):
    """The files below a folder, as paths relative to it, while they may be going."""
    root = machine.path(folder)
    return [os.path.relpath(os.path.join(parent, name), root).replace("/", "\\")
            for parent, _, names in os.walk(root) for name in names]


def repeat_until_exit(process, action):
    """The progress screen ignores input, so the same input can be given until the last screen takes it."""
    wait_until(lambda: process.poll() is not None or action(), "the installer to end")
    return process.returncode


def test_installs_by_mouse_at_200_percent(machine, screen):
    machine.set_registry(r"HKCU\Control Panel\Desktop", "LogPixels", 192, "REG_DWORD")
    seed_webview2(machine)
    machine.power_off()
    # As the user starts it: an elevated run would start no unsigned application from the user's folder.
    installer = machine.start(CONFINE, "unelevated", put_installer(machine), "/ARGS", "--from", "the window")
    window = screen.wait_for_window(816, 906)

    screen.click(window, 200, 640)  # no shortcut on the desktop
    screen.do("mousemove", "--window", window, 200, 700, "mousedown", 1, "mousemove", "--window", window, 200, 350,
              "mouseup", 1)  # a press on "launch after" that is dragged off it does not count
    screen.click(window, 400, 830)
    wait_until(machine.path(APPLICATION).exists, "the application's file")
    assert repeat_until_exit(installer, lambda: screen.click(window, 400, 665)) == 0

    assert not machine.path(DESKTOP_SHORTCUT).exists()
    wait_until(lambda: [APPLICATION, "--from", "the window"] in puppet_runs(machine), "the application")


def test_installs_and_uninstalls_by_keyboard(machine, screen):
    seed_webview2(machine)
    installer = machine.start(put_installer(machine))
    screen.type(screen.wait_for_window(408, 453), "Escape")
    assert installer.wait() == 0 and not machine.path(USER_DIR).exists()

    installer = machine.start(SETUP)
    window = screen.wait_for_window(408, 453)
    screen.type(window, "shift+Tab", "shift+Tab", "space", "Tab", "Return")  # do not launch; install
    assert repeat_until_exit(installer, lambda: screen.type(window, "Return")) == 0
    assert machine.path(APPLICATION).exists() and machine.path(DESKTOP_SHORTCUT).exists()
    assert not puppet_runs(machine)

    assert machine.run(rf"{USER_DIR}\uninstall.exe").returncode == 0  # at once: its copy shows the window
    window = screen.wait_for_window(408, 401)
    assert machine.path(APPLICATION).exists()
    wait_until(lambda: not screen.geometry() or screen.type(window, "Return"), "the uninstaller to close")
    assert not files_in(machine, USER_DIR) and not machine.path(DESKTOP_SHORTCUT).exists()


def test_a_folder_chosen_in_the_window_comes_through_the_door_as_one_named_by_a_switch(machine, screen):
    """Under Wine the run is elevated. The user's link on the desktop leads into Program Files: the door follows it,
    and the installation is made and registered by the folder that it leads to alone, as for --dir. That folder is
    not the one that the window offers, so a choice that did not reach the run shows."""
    seed_webview2(machine)
    # A junction, as Wine shows it; by its name it comes after "My Computer" in the dialog.
    machine.path(rf"{USER_HOME}\Desktop").mkdir(parents=True, exist_ok=True)
    chosen = machine.path(r"C:\Program Files\Выбранная")
    chosen.mkdir()
    machine.path(rf"{USER_HOME}\Desktop\qlink").symlink_to(chosen)
    installer = machine.start(put_installer(machine), "--all-users")
    window = screen.wait_for_window(408, 453)
    screen.type(window, "Tab", "Return")  # "Изменить"

    def dialog():
        return screen.do("search", "--onlyvisible", "--name", "Browse for Folder").split()

    [browse] = wait_until(dialog, "the folder dialog")
    screen.click_in_dialog(browse, 81, 135)  # "qlink", the fifth row below the desktop
    screen.click_in_dialog(browse, 227, 296)  # OK
    wait_until(lambda: not dialog(), "the folder dialog to close")
    screen.click(window, 204, 414)  # install
    assert repeat_until_exit(installer, lambda: screen.type(window, "Escape")) == 0
    installed = r"C:\Program Files\Выбранная\Quenderwick VPN"
    assert RECORD in files_in(machine, installed) and not machine.path(MACHINE_DIR).exists()
    registered = our_registry(machine, "HKLM")
    assert registered[ENTRY_KEY.lower()]["InstallLocation"] == installed
    assert not [value for values in registered.values() for value in values.values() if "qlink" in str(value)]


def test_a_passive_run_needs_no_input(machine, screen):
    seed_webview2(machine)
    assert machine.run(put_installer(machine), "/P").returncode == 0
    assert machine.path(APPLICATION).exists() and not puppet_runs(machine)
    assert machine.run(rf"{USER_DIR}\uninstall.exe", "/P").returncode == 0
    wait_until(lambda: not machine.path(APPLICATION).exists(), "the application to go")


def test_an_uninstaller_that_runs_its_removal_itself_goes_once_its_window_is_closed_however_late(machine, screen):
    # SystemRoot is the user's own, whose ping.exe would pass the time of a script that took it from there.
    seed_webview2(machine)
    assert machine.run(put_installer(machine), "/S", "--all-users").returncode == 0
    machine.write(r"C:\mine\System32\ping.exe", PUPPET)
    machine.set_registry(USER_ENVIRONMENT, "SystemRoot", r"C:\mine")
    clock = removal_clock(machine)
    uninstaller = machine.start(rf"{MACHINE_DIR}\uninstall.exe", "--uninstall-worker", MACHINE_DIR, "--all-users")
    window = screen.wait_for_window(408, 401)
    screen.type(window, "Return")
    # It runs the file that it tries to delete.
    clock.pass_waits_until(lambda: all(name.startswith(".qw-uninstall-") for name in names_in(machine, MACHINE_DIR)),
                           "the removal", **PAUSES_ON_FILES_IN_USE)
    assert PAUSES_ON_FILES_IN_USE["lasting"] in clock.passed
    [retired] = [rf"{MACHINE_DIR}\{name}" for name in names_in(machine, MACHINE_DIR)]

    # The script's pause between its tries is the system's ping, which here lasts until the test lets it go.
    set_fault(machine, "ping", "hang")
    # Another program may keep the file open a while after the uninstaller has ended: the script tries again later.
    with held_open(machine, retired):
        assert repeat_until_exit(uninstaller, lambda: screen.type(window, "Return")) == 0
        wait_until(lambda: calls(machine, "ping"), "a failed try")
    set_fault(machine, "ping", "")
    # Let go, the ping waits its second between echoes, after which the script's next try finds the file free.
    clock.pass_waits_until(lambda: not machine.path(MACHINE_DIR).exists(), "the install folder to be deleted",
                           lasting=1_000, on="Sleep", of="ping.exe")
    assert clock.passed[-1] == 1_000
    assert not [run for run in puppet_runs(machine) if "ping" in run[0].lower()]
    # Should every attempt of the script have failed, the restart would take it: nothing else is left to it.
    assert {path.lower() for path in left_to_restart(machine)} == {retired.lower(), retired.lower().rsplit("\\", 1)[0]}
