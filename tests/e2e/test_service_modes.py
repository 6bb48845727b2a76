"""The service program's command line, and the small jobs that it does for an installer."""
import os

from tests.support.service import PROGRAM
from tests.support.standins import CONFINE
from tests.support.wine import MACHINE_ENVIRONMENT, SHELL, USER_ENVIRONMENT, USER_SID, wait_until

MARKER = r"\Software\Quenderwick\CLI"


def outcome(machine, *command):
    """The complaint of a mode that failed, or nothing."""
    done = machine.run(*command)
    assert done.returncode == (1 if done.stderr else 0)
    return done.stderr.strip()


def test_a_mode_needs_its_exact_arguments_and_its_rights(machine):
    assert outcome(machine, PROGRAM) == "не указан режим Windows TUN service"
    for arguments in ["--SERVICE"], ["--service", ""], ["--uninstall", "now"], ["--installer-cli-path", "add", "user"]:
        assert outcome(machine, PROGRAM, *arguments) == "некорректные аргументы Windows TUN service"

    unelevated = CONFINE, "unelevated", machine.write(r"C:\my app\service.exe", PROGRAM)
    for arguments in ["--install"], ["--uninstall-direct"], ["--uninstall-if-idle", USER_SID], ["--force-clear-wfp"]:
        assert outcome(machine, *unelevated, *arguments).endswith("без прав администратора")
    # Wine starts the child without elevating it, so what is passed on here is the child's refusal.
    assert outcome(machine, *unelevated, "--uninstall").endswith("установка Windows TUN service завершилась с кодом 1")


def test_the_path_gains_and_loses_only_the_marked_folder(machine):
    def update(action, folder, scope="user"):
        return outcome(machine, PROGRAM, "--installer-cli-path", action, scope, folder)

    def state():
        return machine.search_path(USER_ENVIRONMENT), machine.registry("HKCU" + MARKER).get("PathEntry")

    own = r'%HOME%;;"c:\tools"'
    machine.set_registry(USER_ENVIRONMENT, "Path", own, "REG_EXPAND_SZ")
    assert [update(action, "C:\\Tools\\") for action in ("add", "remove")] == ["", ""]
    assert state() == (own, None)

    assert update("add", r"C:\Новая") == "" and state() == (own + r";C:\Новая", r"C:\Новая")
    assert update("remove", "c:\\новая\\") == "" and state() == (own, None)

    assert update("Add", "C:") == "некорректное действие для обновления PATH"
    assert update("add", "C:", scope="all") == "некорректная область для обновления PATH"
    assert update("add", " ") == "пустой каталог для обновления PATH"
    assert update("add", r"C:\a;C:\b") == "некорректный каталог для обновления PATH"
    assert state() == (own, None)

    assert update("add", r"C:\All", scope="MACHINE") == ""
    assert machine.search_path(MACHINE_ENVIRONMENT).endswith(r";C:\All")
    assert machine.registry("HKLM" + MARKER) == {"PathEntry": r"C:\All"}

    machine.set_registry(USER_ENVIRONMENT, "Path", "x" * 32_000)
    assert update("add", "y" * 760) == "переменная PATH превышает допустимую длину"
    assert update("add", "y" * 759) == ""
    machine.set_registry(USER_ENVIRONMENT, "Path", "a", "REG_MULTI_SZ")
    assert update("add", r"C:\a") == "неожиданный тип параметра реестра Path (7)"


def test_stopping_a_program_spares_its_namesakes(machine):
    def count():
        return list(machine.processes().values()).count("quenderwick.exe")

    shell = machine.path(SHELL)
    target, namesake = (machine.write(rf"C:\{folder}\quenderwick.exe", shell) for folder in ("Наша", "other"))
    *copies, spared = [machine.start(path) for path in (target, target, namesake)]
    wait_until(lambda: count() == 3, "all three")

    for _ in "running", "gone":
        assert outcome(machine, PROGRAM, "--installer-stop-cli", target.upper()) == ""
    wait_until(lambda: None not in [copy.poll() for copy in copies], "both copies to end")
    assert spared.poll() is None

    # The very same file in another folder. Wine names every process of a file after the first of its names to run.
    link = machine.path(r"C:\linked\quenderwick.exe")
    link.parent.mkdir()
    os.link(machine.path(target), link)
    machine.start(r"C:\linked\quenderwick.exe")
    wait_until(lambda: count() == 2, "the link")
    assert outcome(machine, PROGRAM, "--installer-stop-cli", target) == "" and count() == 2
    assert outcome(machine, PROGRAM, "--installer-stop-cli", "C:\\") == "некорректный путь процесса для остановки"
