"""Installers around a small product, and a machine on which to run them."""
import contextlib

from tests.support.standins import CONFINE, PUPPET, Clock
from tests.support.wine import BIN, STANDINS, USER_HOME
from tools.pack_installer import pack, read_folder

BARE = BIN / "quenderwick-installer.exe"
SETUP = r"C:\Downloads\setup.exe"
USER_DIR = rf"{USER_HOME}\AppData\Local\Quenderwick VPN"
MACHINE_DIR = r"C:\Program Files\Quenderwick VPN"
RECORD = ".quenderwick-installed-files.json"
DESKTOP_SHELL = STANDINS / "shell.exe"
NO_DESKTOP_USER = ("Пропущен запуск {}: не найден пользователь рабочего стола, от имени которого его можно запустить "
                   "без прав администратора")
# The uninstaller's copy tries a file in use again every 150 ms, until one deadline that it sets 4 s after it begins
# to delete; its clock passes that deadline at the first pause.
PAUSES_ON_FILES_IN_USE = {"lasting": 150, "on": "Event", "of": "uninstall.exe", "by": 4_000}
WEBVIEW2_KEY = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def puppet_product(version="1.2.3"):
    """{path: bytes}. Its programs only note how they were started, and every file differs from version to version."""
    puppet = PUPPET.read_bytes()
    programs = "quenderwick-desktop.exe", "quenderwick.exe", "quenderwick-tun-service.exe"
    return {name: puppet + version.encode() for name in programs} | {"ресурсы/readme.txt": version.encode()}


def put_installer(machine, version="1.2.3", files=None, path=SETUP):
    return machine.write(path, pack(BARE.read_bytes(), files or puppet_product(version), version))


def removal_clock(machine):
    """The clock of the programs that start from now on, which tell of the uninstaller's pauses on a file in use."""
    return Clock(machine, reported_from=PAUSES_ON_FILES_IN_USE["lasting"])


def past_files_in_use(clock, run):
    """What `run` returns: an uninstall, one of whose files stays in use as long as the uninstaller tries it."""
    earlier = len(clock.passed)
    outcome = clock.run_passing_waits(run, **PAUSES_ON_FILES_IN_USE)
    assert PAUSES_ON_FILES_IN_USE["lasting"] in clock.passed[earlier:], "no file in use was tried again"
    return outcome


def seed_webview2(machine):
    """Without it the installer goes to the network for the runtime."""
    machine.set_registry(WEBVIEW2_KEY, "pv", "120.0.2210.91")


def puppet_runs(machine):
    """[[program, argument...], ...] in the order of their starts."""
    return [line.split("|") for line in machine.read(r"C:\puppet.txt").splitlines()]


def start_puppet(machine, program, *arguments, env=None):
    child = machine.start(program, *arguments, env=env)
    assert child.stdout.readline() == b"ready\n"
    return child


@contextlib.contextmanager
def held_open(machine, path):
    holder = start_puppet(machine, PUPPET, "--hold", path)
    yield
    holder.communicate()


def left_to_restart(machine):
    """The paths that the restart is to delete, as PendingFileRenameOperations names them."""
    pending = machine.registry(r"HKLM\System\CurrentControlSet\Control\Session Manager")
    entries = (pending or {}).get("PendingFileRenameOperations", b"").decode("utf-16-le").split("\0")
    pairs = zip(entries[::2], entries[1::2])
    return {source.removeprefix("\\??\\") for source, target in pairs if source and not target}


def our_registry(machine, root):
    """{key: {name: data}} of every key under the root's Software that is named after the product and has values."""
    keys = machine.registry_tree(rf"{root}\Software")
    return {key.lower(): values for key, values in keys.items() if values and "quenderwick" in key.lower()}


def shortcuts(machine):
    drive = machine.path("C:")
    links = [*drive.glob("users/**/*.lnk"), *drive.glob("ProgramData/**/*.lnk")]
    return {link.relative_to(drive).as_posix() for link in links}


def files_in(machine, folder):
    """{path: bytes} of all that lies under a folder."""
    return read_folder(machine.path(folder))


@contextlib.contextmanager
def desktop_shell(machine):
    """The session's shell, which Wine lacks, run without administrator rights as Windows runs it; yields what tells its
    children. Its window needs a screen, for which the machine is started again with windows that need none."""
    machine.set_registry(r"HKCU\Software\Wine\Drivers", "Graphics", "null")
    machine.power_off()
    shell = machine.start(CONFINE, "unelevated", DESKTOP_SHELL)
    assert shell.stdout.readline() == b"ready\n"

    def children():
        """{executable name: "elevated" or "limited"} of the processes that run as the shell's children."""
        shell.stdin.write(b"children\n")
        shell.stdin.flush()
        lines = iter(shell.stdout.readline, b"\n")
        return dict(line.decode().split() for line in lines)

    yield children
    shell.communicate()
