"""Silent install, update and uninstall by the shipped installer. The product's programs are puppets."""
import json
import os
import shlex
from concurrent.futures import ThreadPoolExecutor

import pytest

from tests.support.authority import ACCOUNT_ROOTS, Authority
from tests.support.installer import (BARE, MACHINE_DIR, NO_DESKTOP_USER, RECORD, SETUP, USER_DIR, WEBVIEW2_KEY,
                                     desktop_shell, files_in, held_open, left_to_restart, our_registry,
                                     past_files_in_use, puppet_product, puppet_runs, put_installer, removal_clock,
                                     seed_webview2, shortcuts, start_puppet)
from tests.support.standins import PUPPET, Clock, run_unelevated
from tests.support.web import Web
from tests.support.wine import (MACHINE_ENVIRONMENT, RESTART_REQUIRED, SHELL, USER, USER_ENVIRONMENT, USER_HOME,
                                Machine, product, wait_until)

PROGRAMS_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY_KEY = rf"{PROGRAMS_KEY}\Quenderwick VPN"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
BROWSERS = [r"Google\Chrome", "Chromium", r"Microsoft\Edge", r"BraveSoftware\Brave-Browser", "Vivaldi",
            r"Yandex\YandexBrowser", "Mozilla"]
START_MENU = "Microsoft/Windows/Start Menu/Programs/Quenderwick VPN.lnk"
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
PROFILE_LIST = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList"
UNSIGNED_SERVICE = "Пропущен запуск неподписанного компонента службы TUN из пользовательского каталога"
NESTED = {"a/b/c.txt": b"deep", "a/d.txt": b"less deep"}
OUT_OF_REACH = ("Установленная копия Quenderwick VPN в {} лежит вне профиля пользователя или не на локальном диске, "
                "и с правами администратора установщик её не обновляет и не удаляет. Запустите установщик без прав "
                "администратора или укажите эту папку в параметре --dir\n")


@pytest.fixture(autouse=True)
def downloaded(machine):
    seed_webview2(machine)
    put_installer(machine)


def succeeds(done):
    assert (done.returncode, done.stderr) == (0, "")


def fails(done, message):
    assert done.returncode == 1 and message in done.stderr, done


def expected_registry(folder, scope, version, files):
    exe = rf'"{folder}\quenderwick-desktop.exe"'
    uninstall = rf'"{folder}\uninstall.exe" --uninstall {scope}'
    keys = {
        r"Software\Classes\quenderwick": {"": f"URL:{product('desktop_id')} protocol", "URL Protocol": ""},
        r"Software\Classes\quenderwick\DefaultIcon": {"": f"{exe},0"},
        r"Software\Classes\quenderwick\shell\open\command": {"": f'{exe} "%1"'},
        r"Software\quenderwick\Quenderwick VPN": {"": folder},
        r"Software\Quenderwick\CLI": {"PathEntry": folder},
        ENTRY_KEY: {
            "DisplayName": "Quenderwick VPN", "DisplayVersion": version, "Publisher": "Quenderwick VPN",
            "DisplayIcon": f"{exe},0", "InstallLocation": folder, "UninstallString": uninstall,
            "QuietUninstallString": f"{uninstall} /S", "URLInfoAbout": product("web_address"), "NoModify": 1,
            "NoRepair": 1, "EstimatedSize": sum(map(len, files.values())) // 1024},
    }
    for browser in BROWSERS:
        manifest = rf"{folder}\browser-host-{'firefox' if browser == 'Mozilla' else 'chrome'}.json"
        keys[rf"Software\{browser}\NativeMessagingHosts\net.quenderwick.desktop"] = {"": manifest}
    return {key.lower(): values for key, values in keys.items()}


def temporary_folders(machine):
    bases = rf"{USER_HOME}\Temp", r"C:\windows\temp"
    return [folder for base in bases for folder in machine.path(base).glob("qw-*")]


def installed(version):
    files = puppet_product(version) | {"uninstall.exe": BARE.read_bytes()}
    record = json.dumps({"schema": 1, "files": [*files, RECORD]}, indent=2, ensure_ascii=False)
    return files, files | {RECORD: record.encode()}


@pytest.mark.parametrize("run, scope, root, folder, environment, start_menu, desktop", [
    (run_unelevated, "--current-user", "HKCU", USER_DIR, USER_ENVIRONMENT,
     f"users/{USER}/AppData/Roaming/{START_MENU}", f"users/{USER}/Desktop/Quenderwick VPN.lnk"),
    (Machine.run, "--all-users", "HKLM", MACHINE_DIR, MACHINE_ENVIRONMENT,
     f"ProgramData/{START_MENU}", "users/Public/Desktop/Quenderwick VPN.lnk"),
], ids=["current user", "all users"])
def test_install_update_and_uninstall(machine, run, scope, root, folder, environment, start_menu, desktop):
    def check_installed(version):
        package, on_disk = installed(version)
        assert files_in(machine, folder) == on_disk
        assert our_registry(machine, root) == expected_registry(folder, scope, version, package)
        assert machine.search_path(environment) == f"{others};{folder}"

    others = r"%SystemRoot%\system32;;C:\Инструменты\;"
    machine.set_registry(environment, "Path", others, "REG_EXPAND_SZ")
    succeeds(run(machine, SETUP, "/S", scope))
    check_installed("1.2.3")
    assert shortcuts(machine) == {start_menu, desktop}
    assert rf"{folder}\quenderwick-desktop.exe".encode() in machine.path(desktop).read_bytes()

    machine.path(desktop).unlink()
    machine.write(rf"{folder}\cli-path.ps1", "left by an older version")
    put_installer(machine, "2.0.0")
    with desktop_shell(machine):  # whose user an elevated run starts the application as
        succeeds(run(machine, SETUP, "/S", "/UPDATE", "/R", "/ARGS", "--hidden", "two words"))
    check_installed("2.0.0")
    assert shortcuts(machine) == {start_menu}
    wait_until(lambda: puppet_runs(machine), "the application")
    assert puppet_runs(machine) == [[rf"{folder}\quenderwick-desktop.exe", "--hidden", "two words"]]

    settings = machine.write(rf"{USER_HOME}\AppData\Roaming\QuenderwickDesktop\settings.json", "{}")
    machine.write(rf"{folder}\ресурсы\mine.txt", "mine")
    machine.set_registry(RUN_KEY, "Quenderwick VPN", rf'"{folder}\quenderwick-desktop.exe" --hidden')
    succeeds(run(machine, BARE, "--uninstall", "/S"))
    assert puppet_runs(machine)[-1] == [rf"{folder}\quenderwick-tun-service.exe", "--uninstall"]
    assert files_in(machine, folder) == {"ресурсы/mine.txt": b"mine"} and machine.read(settings) == "{}"
    assert (our_registry(machine, root), shortcuts(machine), machine.search_path(environment)) == ({}, set(), others)
    assert "Quenderwick VPN" not in machine.registry(RUN_KEY)
    assert "REG_EXPAND_SZ" in machine.run("reg", "query", environment, "/v", "Path").stdout
    wait_until(lambda: not temporary_folders(machine), "the worker to be deleted")


def test_the_installed_uninstaller_removes_itself_and_the_data(machine):
    folder, temp = r"C:\Мои программы\a & b%i", r"C:\temp 100% & more"
    machine.path(temp).mkdir()
    put_installer(machine, files=puppet_product() | NESTED)
    succeeds(run_unelevated(machine, SETUP, "/S", "--dir", folder))
    data = [machine.write(rf"{USER_HOME}\AppData\{name}\logs\a.txt", "")
            for name in (r"Roaming\QuenderwickDesktop", rf"Local\{product('desktop_id')}")]

    machine.set_registry(USER_ENVIRONMENT, "TMP", temp)
    untouched = machine.path(temp).stat().st_mtime_ns
    uninstall = rf"{folder}\uninstall.exe", "/S", "--remove-data"
    succeeds(past_files_in_use(removal_clock(machine), lambda: run_unelevated(machine, *uninstall)))
    assert machine.path(temp).stat().st_mtime_ns > untouched
    assert not any(machine.path(file).parent.parent.exists() for file in data)
    wait_until(lambda: not machine.path(folder).exists(), "the install folder to be deleted")
    wait_until(lambda: not any(machine.path(temp).iterdir()), "the worker to be deleted")


def test_a_second_installation_keeps_what_is_its_own(machine):
    first, second = r"C:\first", r"C:\second folder"
    machine.set_registry(USER_ENVIRONMENT, "Path", r"C:\tools")
    succeeds(run_unelevated(machine, SETUP, "/S", "--dir", "first"))
    succeeds(machine.run(SETUP, "/S", r"/D=C:\second", "folder"))
    machine.set_registry(RUN_KEY, "Quenderwick VPN", rf'"{second}\quenderwick-desktop.exe"')
    before = our_registry(machine, "HKCU"), shortcuts(machine), machine.registry(RUN_KEY)

    outside = machine.write(r"C:\outside.txt", "kept")
    machine.write(rf"{first}\{RECORD}", json.dumps({"schema": 1, "files": ["../outside.txt", outside]}))
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S", "--dir", first))
    assert list(files_in(machine, first)) == ["ресурсы/readme.txt"] and machine.read(outside) == "kept"
    assert (our_registry(machine, "HKCU"), shortcuts(machine), machine.registry(RUN_KEY)) == before
    assert machine.search_path(USER_ENVIRONMENT) == rf"C:\tools;{second}"

    succeeds(machine.run(SETUP, "/S", "--dir", r"C:\a;b"))
    assert machine.search_path(USER_ENVIRONMENT) == rf"C:\tools;{second}"


def test_a_folder_given_with_a_trailing_backslash_is_the_same_folder(machine):
    succeeds(run_unelevated(machine, SETUP, "/S", "--dir", "C:\\t\\q\\"))
    assert files_in(machine, r"C:\t\q") == installed("1.2.3")[1]
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S", "--dir", "C:\\t\\q\\"))
    assert not machine.path(r"C:\t\q").exists()


def test_a_record_entry_that_names_no_possible_file_is_gone(machine):
    succeeds(run_unelevated(machine, SETUP, "/S"))
    record = json.loads(machine.read(rf"{USER_DIR}\{RECORD}"))
    machine.write(rf"{USER_DIR}\{RECORD}", json.dumps({**record, "files": ["a*b/c.txt", *record["files"]]}))
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S"))
    assert not machine.path(USER_DIR).exists() and machine.registry(rf"HKCU\{ENTRY_KEY}") is None


def test_refusals(machine):
    fails(machine.run(BARE, "--uninstall", "/S"), "Установленная копия Quenderwick VPN не найдена")
    fails(machine.run(BARE, "--uninstall", "/S", "--dir", r"C:\windows"), r"В каталоге C:\windows не найдена")
    # An uninstaller's name counts only in a folder that holds an installation.
    stray = machine.write(r"C:\tools\UNINSTALL.EXE", BARE.read_bytes())
    fails(machine.run(stray, "/S"), "встроенный пакет установки отсутствует")
    fails(machine.run(SETUP, "/S", "--all-users", "--dir", r"C:\Program Files\..\x"), "только в каталог Program Files")
    fails(run_unelevated(machine, SETUP, "/S", "--all-users"), "Для тихой установки или обновления")
    # Wine's "runas" grants nothing, like that of a Windows whose UAC is off.
    assert run_unelevated(machine, SETUP, "--all-users").returncode == 1
    assert not machine.path(r"C:\x").exists() and not machine.path(MACHINE_DIR).exists()
    done = machine.run(SETUP, "/D=", "/S")
    assert (done.returncode, done.stderr) == (2, "Пустое значение для параметра /D=\n")

    succeeds(machine.run(SETUP, "/S", "--all-users"))
    fails(run_unelevated(machine, rf"{MACHINE_DIR}\uninstall.exe", "/S"), "Для тихого удаления")
    fails(run_unelevated(machine, BARE, "/S", "--all-users", "--uninstall-worker", MACHINE_DIR), "Для удаления")
    assert files_in(machine, MACHINE_DIR) == installed("1.2.3")[1]


def test_a_locked_file_undoes_an_update_and_leaves_the_uninstall_repeatable(machine):
    succeeds(run_unelevated(machine, SETUP, "/S"))
    put_installer(machine, "2.0.0")
    locked = rf"{USER_DIR}\ресурсы\readme.txt"
    clock = removal_clock(machine)
    with held_open(machine, locked):
        # The install tries a file in use again every 200 ms for 6 s.
        done = clock.run_passing_waits(lambda: run_unelevated(machine, SETUP, "/S"), lasting=200, on="Event",
                                       of="setup.exe", by=6_000)
        fails(done, f"Не удалось заменить {locked} (закройте приложение и повторите)")
        assert 200 in clock.passed and files_in(machine, USER_DIR) == installed("1.2.3")[1]
        fails(past_files_in_use(clock, lambda: run_unelevated(machine, BARE, "--uninstall", "/S")),
              "Часть файлов осталась заблокирована")
    assert set(files_in(machine, USER_DIR)) == {"ресурсы/readme.txt", "uninstall.exe", RECORD}
    assert machine.registry(rf"HKCU\{ENTRY_KEY}")["DisplayVersion"] == "1.2.3"

    fails(run_unelevated(machine, BARE, "--uninstall", "/S"), "Компонент удаления службы Quenderwick TUN отсутствует")
    assert files_in(machine, USER_DIR) == {} and machine.registry(rf"HKCU\{ENTRY_KEY}") is None


def test_local_data_in_use_is_named_and_the_rest_removed(machine):
    succeeds(run_unelevated(machine, SETUP, "/S"))
    data = rf"{USER_HOME}\AppData\Roaming\QuenderwickDesktop"
    with held_open(machine, machine.write(rf"{data}\logs\app.log", "")):
        done = run_unelevated(machine, BARE, "--uninstall", "/S", "--remove-data")
    assert (done.returncode, done.stderr) == (1, f"Не удалось полностью очистить локальные данные: {data}\n")
    assert files_in(machine, USER_DIR) == {} and machine.registry(rf"HKCU\{ENTRY_KEY}") is None


def test_an_elevated_run_removes_data_only_within_the_profile_that_windows_records(machine):
    data = [rf"{USER_HOME}\AppData\Roaming\QuenderwickDesktop", rf"{USER_HOME}\AppData\Local\{product('desktop_id')}"]
    succeeds(run_unelevated(machine, SETUP, "/S"))
    for folder in data:
        machine.write(rf"{folder}\logs\a.txt", "")
    done = machine.run(BARE, "--uninstall", "/S", "--remove-data")
    assert (done.returncode, done.stderr) == (1, f"{UNSIGNED_SERVICE}\n")
    assert not any(machine.path(folder).exists() for folder in data)

    # The user's settings may put a folder of administrators' there, or a folder in the profile that is a link.
    elsewhere, linked = r"C:\elsewhere", rf"{USER_HOME}\linked"
    succeeds(run_unelevated(machine, SETUP, "/S"))
    machine.write(rf"{elsewhere}\roaming\QuenderwickDesktop\important.dll", "theirs")
    machine.write(rf"{elsewhere}\local\{product('desktop_id')}\important.dll", "theirs")
    os.symlink(machine.path(rf"{elsewhere}\local"), machine.path(linked))  # a junction, as Wine shows it
    machine.set_registry(SHELL_FOLDERS, "AppData", rf"{elsewhere}\roaming", "REG_EXPAND_SZ")
    machine.set_registry(SHELL_FOLDERS, "Local AppData", linked, "REG_EXPAND_SZ")
    before = files_in(machine, elsewhere)
    done = machine.run(BARE, "--uninstall", "/S", "--remove-data")
    left = rf"{elsewhere}\roaming\QuenderwickDesktop, {linked}\{product('desktop_id')}"
    assert (done.returncode, done.stderr) == (1, f"{UNSIGNED_SERVICE}. Не удалось полностью очистить локальные "
                                                 f"данные: {left}\n")
    assert files_in(machine, elsewhere) == before and files_in(machine, USER_DIR) == {}


def test_an_elevated_run_makes_shortcuts_only_within_the_profile_that_windows_records(machine):
    start_menu, desktop = f"users/{USER}/AppData/Roaming/{START_MENU}", f"users/{USER}/Desktop/Quenderwick VPN.lnk"
    theirs = machine.write(r"C:\elsewhere\theirs.lnk", "theirs")
    os.symlink(machine.path(theirs), machine.path(rf"{USER_HOME}\Desktop\Quenderwick VPN.lnk"))
    succeeds(machine.run(SETUP, "/S"))
    assert shortcuts(machine) == {start_menu, desktop} and not machine.path("C:").joinpath(desktop).is_symlink()
    assert all(rf"{USER_DIR}\quenderwick-desktop.exe".encode() in machine.path("C:").joinpath(link).read_bytes()
               for link in (start_menu, desktop))
    assert files_in(machine, r"C:\elsewhere") == {"theirs.lnk": b"theirs"}

    # The user's settings may put a folder of administrators' there, or a folder in the profile that is a link.
    for link in start_menu, desktop:
        machine.path("C:").joinpath(link).unlink()
    linked = rf"{USER_HOME}\linked"
    machine.write(r"C:\elsewhere\desktop\Quenderwick VPN.lnk", "theirs")
    machine.path(r"C:\elsewhere\programs").mkdir()
    os.symlink(machine.path(r"C:\elsewhere\programs"), machine.path(linked))  # a junction, as Wine shows it
    machine.set_registry(SHELL_FOLDERS, "Desktop", r"C:\elsewhere\desktop", "REG_EXPAND_SZ")
    machine.set_registry(SHELL_FOLDERS, "Programs", linked, "REG_EXPAND_SZ")
    before = files_in(machine, r"C:\elsewhere")
    done = machine.run(SETUP, "/S")
    skipped = [rf"Пропущен ярлык {folder}\Quenderwick VPN.lnk: папка лежит вне профиля пользователя или путь к ней "
               "проходит через ссылку" for folder in (linked, r"C:\elsewhere\desktop")]
    assert (done.returncode, done.stderr) == (0, ". ".join(skipped) + "\n")
    assert files_in(machine, r"C:\elsewhere") == before and shortcuts(machine) == set()


def test_an_elevated_uninstall_removes_shortcuts_only_within_the_profile_that_windows_records(machine):
    programs = rf"{USER_HOME}\AppData\Roaming\Microsoft\Windows\Start Menu\Programs"
    succeeds(run_unelevated(machine, SETUP, "/S"))
    ours = machine.path(rf"{programs}\Quenderwick VPN.lnk").read_bytes()
    machine.write(rf"{programs}\Quenderwick VPN\Quenderwick VPN.lnk", ours)  # as older versions placed it
    # The user's settings may put a folder of administrators' there, which holds a shortcut to this installation.
    machine.path(rf"{USER_HOME}\Desktop\Quenderwick VPN.lnk").unlink()
    machine.write(r"C:\elsewhere\desktop\Quenderwick VPN.lnk", ours)
    machine.set_registry(SHELL_FOLDERS, "Desktop", r"C:\elsewhere\desktop", "REG_EXPAND_SZ")
    before = files_in(machine, r"C:\elsewhere")
    done = machine.run(BARE, "--uninstall", "/S")
    assert (done.returncode, done.stderr) == (1, f"{UNSIGNED_SERVICE}\n")
    assert files_in(machine, r"C:\elsewhere") == before and shortcuts(machine) == set()
    assert not machine.path(rf"{programs}\Quenderwick VPN").exists()


def plant_claim(machine, folder):
    """What a standard user can leave at the root of ProgramData: a program of the name, and a record that names an
    administrators' file."""
    machine.write(rf"{folder}\quenderwick-desktop.exe", PUPPET)
    machine.write(rf"{folder}\{RECORD}", json.dumps({"schema": 1, "files": ["Quenderwick/TunService/precious.json"]}))
    machine.write(rf"{folder}\Quenderwick\TunService\precious.json", "{}")


@pytest.mark.parametrize("folder", [MACHINE_DIR, r"C:\windows\Quenderwick VPN", r"C:\users\other\Quenderwick VPN",
                                    r"C:\ProgramData"],
                         ids=["all users", "the Windows folder", "another account", "ProgramData"])
def test_an_elevated_run_for_its_user_takes_no_folder_outside_their_profile_for_theirs(machine, folder):
    machine.set_registry(rf"{PROFILE_LIST}\S-1-5-21-0-0-0-1001", "ProfileImagePath", r"%SystemDrive%\users\other",
                         "REG_EXPAND_SZ")
    if folder == MACHINE_DIR:
        succeeds(machine.run(SETUP, "/S", "--all-users"))
    elif folder == r"C:\ProgramData":
        plant_claim(machine, folder)
    else:
        succeeds(run_unelevated(machine, SETUP, "/S", "--dir", folder))

    # Any program of the user's may write the folder in HKCU, and an elevated run reads that user's HKCU.
    def claim():
        machine.set_registry(rf"HKCU\{ENTRY_KEY}", "InstallLocation", folder)
        return files_in(machine, folder), our_registry(machine, "HKLM")

    before = claim()
    put_installer(machine, "2.0.0")
    for run in (BARE, "--uninstall", "/S", "--current-user"), (SETUP, "/S", "--current-user"):
        done = machine.run(*run)
        assert (done.returncode, done.stderr) == (1, OUT_OF_REACH.format(folder)), run
    assert claim() == before and not machine.path(USER_DIR).exists()

    # Nor does the claim make a folder that is named outright the user's.
    if folder == MACHINE_DIR:
        succeeds(machine.run(BARE, "--uninstall", "/S", "--dir", folder))
        assert our_registry(machine, "HKLM") == {} and not machine.path(folder).exists()


def test_an_elevated_uninstaller_takes_its_own_folder_for_its_users_installation_only_within_their_profile(machine):
    # A standard user may put our own signed uninstaller beside their claim, for an administrator to run elevated.
    plant_claim(machine, r"C:\ProgramData")
    machine.write(r"C:\ProgramData\uninstall.exe", BARE.read_bytes())
    before = sorted(files_in(machine, r"C:\ProgramData"))
    done = machine.run(r"C:\ProgramData\uninstall.exe", "/S")
    assert sorted(files_in(machine, r"C:\ProgramData")) == before
    assert (done.returncode, done.stderr) == (1, OUT_OF_REACH.format(r"C:\ProgramData"))


def test_a_folder_outside_the_profile_is_installed_and_removed_unelevated_and_elevated_only_when_named(machine):
    # The user's own installation, elsewhere: an elevated run takes it from HKCU no more than one that is not theirs.
    # Refused by name, so that it is neither left beside a second copy nor called missing, and nothing changes.
    mine = r"C:\t\mine"
    succeeds(run_unelevated(machine, SETUP, "/S", "--dir", mine))
    update = put_installer(machine, "2.0.0", path=r"C:\Downloads\update.exe")
    before = files_in(machine, mine), our_registry(machine, "HKCU"), machine.search_path(USER_ENVIRONMENT)
    for run in ((update, "/S", "/UPDATE"), (BARE, "--uninstall", "/S", "--current-user"),
                (rf"{mine}\uninstall.exe", "--uninstall", "/S")):
        done = machine.run(*run)
        assert (done.returncode, done.stderr) == (1, OUT_OF_REACH.format(mine)), run
    assert (files_in(machine, mine), our_registry(machine, "HKCU"), machine.search_path(USER_ENVIRONMENT)) == before
    assert not machine.path(USER_DIR).exists()
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S"))
    assert not machine.path(mine).exists() and machine.registry(rf"HKCU\{ENTRY_KEY}") is None

    # The default folder, which the user's shell folders place.
    machine.path(r"C:\elsewhere\local").mkdir(parents=True)
    machine.set_registry(SHELL_FOLDERS, "Local AppData", r"C:\elsewhere\local", "REG_EXPAND_SZ")
    default = r"C:\elsewhere\local\Quenderwick VPN"
    fails(machine.run(SETUP, "/S"), f"Папка установки {default} лежит вне профиля пользователя или не на локальном "
                                    "диске. Запустите установщик без прав администратора")
    assert not machine.path(default).exists()
    succeeds(run_unelevated(machine, SETUP, "/S"))
    done = machine.run(BARE, "--uninstall", "/S", "--current-user")
    assert (done.returncode, done.stderr) == (1, OUT_OF_REACH.format(default))
    assert files_in(machine, default) == installed("1.2.3")[1]
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S"))
    assert files_in(machine, default) == {}

    # A folder that the command line names is the caller's choice.
    succeeds(machine.run(SETUP, "/S", "--dir", mine))
    assert files_in(machine, mine) == installed("1.2.3")[1]
    fails(machine.run(BARE, "--uninstall", "/S", "--dir", mine), UNSIGNED_SERVICE)
    assert not machine.path(mine).exists()


def test_an_uninstall_whose_service_step_fails_stays_listed_to_be_run_again(machine):
    """The service program's own removal is the one step that nothing else can do: the LocalSystem service stays
    registered until it succeeds."""
    succeeds(machine.run(SETUP, "/S", "--all-users"))
    service = rf"{MACHINE_DIR}\quenderwick-tun-service.exe"
    fails(machine.run(BARE, "--uninstall", "/S", env={"PUPPET_EXIT": "1"}), "удалена не полностью (код 1)")
    assert set(files_in(machine, MACHINE_DIR)) == {"uninstall.exe", "quenderwick-tun-service.exe", RECORD}
    assert list(our_registry(machine, "HKLM")) == [ENTRY_KEY.lower(), r"software\quenderwick\quenderwick vpn"]
    assert shortcuts(machine) == set() and MACHINE_DIR not in machine.search_path(MACHINE_ENVIRONMENT)

    program, *arguments = shlex.split(machine.registry(rf"HKLM\{ENTRY_KEY}")["QuietUninstallString"], posix=False)
    succeeds(past_files_in_use(removal_clock(machine), lambda: machine.run(program.strip('"'), *arguments)))
    assert puppet_runs(machine)[-2:] == [[service, "--uninstall"]] * 2 and our_registry(machine, "HKLM") == {}
    wait_until(lambda: not machine.path(MACHINE_DIR).exists(), "the install folder to be deleted")


def test_what_an_uninstall_says_of_the_service_and_of_a_restart(machine):
    def uninstall(scope, uninstaller=BARE, **options):
        succeeds(machine.run(SETUP, "/S", scope))
        return machine.run(uninstaller, "--uninstall", "/S", **options)

    fails(uninstall("--current-user"), "Пропущен запуск неподписанного компонента")
    assert puppet_runs(machine) == []
    assert uninstall("--all-users", env={"PUPPET_EXIT": "3010"}).returncode == RESTART_REQUIRED

    fails(uninstall("--all-users", env={"PUPPET_EXIT": "-5"}), "удалена не полностью (код -5)")

    # In a folder that its user can change, a file in use that keeps its name is not left to the restart, which deletes
    # by path: a link may by then stand in the folder's place.
    clock = removal_clock(machine)
    succeeds(machine.run(SETUP, "/S", "--current-user"))
    with held_open(machine, rf"{USER_DIR}\ресурсы\readme.txt"):
        fails(past_files_in_use(clock, lambda: machine.run(BARE, "--uninstall", "/S")),
              "Часть файлов осталась заблокирована")
    assert "PendingFileRenameOperations" not in machine.registry(SESSION_MANAGER)
    # One that gives up its name goes at the restart, but the folder stays there: its user may by then have made a
    # folder on its path a link.
    succeeds(machine.run(SETUP, "/S", "--current-user"))
    held = machine.write(r"C:\held", "")
    service = start_puppet(machine, rf"{USER_DIR}\quenderwick-tun-service.exe", "--hold", held)
    done = past_files_in_use(clock, lambda: machine.run(BARE, "--uninstall", "/S"))
    service.communicate()
    [left] = files_in(machine, USER_DIR)
    entries = machine.registry(SESSION_MANAGER)["PendingFileRenameOperations"].decode("utf-16-le").split("\0")
    assert done.returncode == RESTART_REQUIRED and left.startswith("quenderwick-tun-service.exe.qw-del-")
    assert rf"\??\{USER_DIR}\{left}" in entries and rf"\??\{USER_DIR}" not in entries, entries

    # A file in use to the end, here the running service program, gives up its name and goes at the restart.
    succeeds(machine.run(SETUP, "/S", "--all-users"))
    held = machine.write(r"C:\held", "")
    service = start_puppet(machine, rf"{MACHINE_DIR}\quenderwick-tun-service.exe", "--hold", held)
    done = past_files_in_use(clock, lambda: machine.run(BARE, "--uninstall", "/S", "--all-users"))
    service.communicate()
    assert (done.returncode, done.stderr) == (RESTART_REQUIRED, "")
    [left] = files_in(machine, MACHINE_DIR)
    pending = machine.registry(SESSION_MANAGER)["PendingFileRenameOperations"]
    assert left.startswith("quenderwick-tun-service.exe.qw-del-")
    assert rf"{MACHINE_DIR}\{left}".encode("utf-16-le") in pending


def test_the_uninstaller_that_the_system_knows_of_leaves_nothing_and_asks_for_no_restart(machine):
    put_installer(machine, files=puppet_product() | NESTED)
    succeeds(machine.run(SETUP, "/S", "--all-users"))
    program, *arguments = shlex.split(machine.registry(rf"HKLM\{ENTRY_KEY}")["QuietUninstallString"], posix=False)
    # Windows' own folders are the system's, whatever the environment of the user who accepted the prompt says.
    machine.write(r"C:\mine\System32\ping.exe", PUPPET)
    # A user's variable reaches the uninstaller from there; Wine, unlike Windows, sets SystemRoot anew in each process
    # that another one starts, so under Wine it does not reach the scripts that the uninstaller's copy starts.
    machine.set_registry(USER_ENVIRONMENT, "SystemRoot", r"C:\mine")
    succeeds(past_files_in_use(removal_clock(machine), lambda: machine.run(program.strip('"'), *arguments)))
    # The uninstaller that waited for its temporary copy goes once it has ended, and the folder with it.
    wait_until(lambda: not machine.path(MACHINE_DIR).exists(), "the install folder to be deleted")
    wait_until(lambda: not temporary_folders(machine), "the worker to be deleted")
    # Only the retired uninstaller and its folder were left to the restart, should the script have failed to the end.
    assert all(r"\.qw-uninstall-" in path for path in left_to_restart(machine)), left_to_restart(machine)
    assert puppet_runs(machine) == [[rf"{MACHINE_DIR}\quenderwick-tun-service.exe", "--uninstall"]]


def test_a_link_in_the_place_of_a_folder_is_neither_written_nor_deleted_through(machine):
    folder, elsewhere = r"C:\t\q", r"C:\elsewhere"
    succeeds(run_unelevated(machine, SETUP, "/S", "--dir", folder))
    theirs = machine.write(rf"{elsewhere}\readme.txt", "theirs")
    machine.path(rf"{folder}\ресурсы\readme.txt").unlink()
    machine.path(rf"{folder}\ресурсы").rmdir()
    os.symlink(machine.path(elsewhere), machine.path(rf"{folder}\ресурсы"))  # a junction, as Wine shows it
    put_installer(machine, "2.0.0")

    fails(machine.run(SETUP, "/S", "--dir", folder), rf"Установка остановлена: {folder}\ресурсы в папке установки")
    assert files_in(machine, elsewhere) == {"readme.txt": b"theirs"}
    done = machine.run(BARE, "--uninstall", "/S", "--dir", folder)
    fails(done, rf"Не удалены файлы в {folder}\ресурсы: это ссылка")
    assert machine.read(theirs) == "theirs" and machine.path(rf"{folder}\ресурсы").is_symlink()
    assert [entry.name for entry in machine.path(folder).iterdir()] == ["ресурсы"]
    assert machine.registry(rf"HKCU\{ENTRY_KEY}") is None


def test_an_elevated_run_starts_no_unsigned_program_from_a_users_folder(machine):
    machine.set_registry(r"HKCU\Software\Wine\Drivers", "Graphics", "null")  # windows without a screen
    machine.power_off()
    succeeds(run_unelevated(machine, SETUP, "/S"))
    desktop = rf"{USER_DIR}\quenderwick-desktop.exe"

    start_puppet(machine, desktop, "--window")
    done = machine.run(SETUP, "/S")
    skipped = NO_DESKTOP_USER.format("quenderwick.exe disconnect")
    assert (done.returncode, done.stderr) == (0, f"{skipped}\n")
    machine.write(rf"{USER_DIR}\qw-client-bridge.exe", "")
    start_puppet(machine, desktop, "--window")
    fails(machine.run(SETUP, "/S"), "Установка остановлена: компонент восстановления прежней службы TUN "
                                    "в пользовательском каталоге не подписан — запустите установку без прав "
                                    "администратора")
    machine.path(rf"{USER_DIR}\qw-client-bridge.exe").unlink()
    start_puppet(machine, desktop, "--window")
    fails(machine.run(BARE, "--uninstall", "/S"), f"{skipped}. Пропущен запуск неподписанного компонента службы TUN")
    assert puppet_runs(machine) == [["closed"]] * 3


def test_an_uninstall_removes_the_autostart_value_that_the_application_writes_as_it_is_closed(machine):
    """The application is asked to close before anything of the installation is read, and may save its settings on
    the way out."""
    machine.set_registry(r"HKCU\Software\Wine\Drivers", "Graphics", "null")  # windows without a screen
    machine.power_off()
    succeeds(run_unelevated(machine, SETUP, "/S"))
    desktop = rf"{USER_DIR}\quenderwick-desktop.exe"
    command = rf'"{desktop}" --hidden'.replace("\\", "\\\\").replace('"', '\\"')
    key = RUN_KEY.replace("HKCU", "HKEY_CURRENT_USER")
    machine.write(r"C:\autostart.reg", f'REGEDIT4\n\n[{key}]\n"Quenderwick VPN"="{command}"\n"Other"="theirs"\n')
    start_puppet(machine, desktop, "--window", env={"PUPPET_RUN": r"reg import C:\autostart.reg"})
    succeeds(run_unelevated(machine, BARE, "--uninstall", "/S"))
    assert ["closed"] in puppet_runs(machine) and machine.registry(RUN_KEY) == {"Other": "theirs"}


def test_running_programs_are_asked_first_and_then_ended(machine):
    machine.set_registry(r"HKCU\Software\Wine\Drivers", "Graphics", "null")  # windows without a screen
    machine.power_off()
    succeeds(run_unelevated(machine, SETUP, "/S"))
    namesake = machine.write(r"C:\elsewhere\quenderwick-desktop.exe", PUPPET)
    desktop, cli = rf"{USER_DIR}\quenderwick-desktop.exe", rf"{USER_DIR}\quenderwick.exe"
    polite, bystander = (start_puppet(machine, program, "--window") for program in (desktop, namesake))
    deaf = [start_puppet(machine, program, "--hold", machine.write(rf"C:\{i}.txt", ""))
            for i, program in enumerate([desktop, cli])]

    clock = Clock(machine, reported_from=100)
    with ThreadPoolExecutor(1) as pool:
        update = pool.submit(run_unelevated, machine, SETUP, "/S")
        wait_until(lambda: polite.poll() is not None or update.done(), "the window to close")
        # The copies that are asked to close have 2 s together; those that ignore it do so to the end.
        clock.pass_waits_until(update.done, "the update", lasting=set(range(100, 2_001)), on="Process", of="setup.exe")
    succeeds(update.result())
    assert clock.passed and puppet_runs(machine) == [[cli, "disconnect"], ["closed"]]
    wait_until(lambda: all(child.poll() is not None for child in (polite, *deaf)), "the programs to end")
    assert bystander.poll() is None


def test_older_installations_are_cleared_away(machine, knobs):
    def register_msi(root, name):
        machine.set_registry(rf"{root}\{PROGRAMS_KEY}\{name}", "DisplayName", "QUENDERWICK VPN")
        machine.set_registry(rf"{root}\{PROGRAMS_KEY}\{name}", "WindowsInstaller", "1", "REG_DWORD")

    machine.write(rf"{USER_DIR}\qw-client-bridge.exe", "")
    machine.write(rf"{USER_DIR}\wintun.dll", "")
    fails(run_unelevated(machine, SETUP, "/S"), "отсутствует компонент восстановления")
    old_service = machine.write(rf"{USER_DIR}\QuenderwickTunService.exe", PUPPET)
    fails(run_unelevated(machine, SETUP, "/S", env={"PUPPET_EXIT": "3010"}),
          "прежней службы Quenderwick TUN (код 3010)")
    succeeds(run_unelevated(machine, SETUP, "/S"))
    assert puppet_runs(machine) == [[old_service, "--uninstall"]] * 2
    assert files_in(machine, USER_DIR) == installed("1.2.3")[1]

    # Any user may write an entry in HKCU with the code of a product that Windows Installer has under another name.
    code, foreign = "{0A1B2C3D-1111-2222-3333-444455556666}", "{0A1B2C3D-0000-2222-3333-444455556666}"
    for product_code, name, publisher in (code, "Quenderwick VPN", "Quenderwick VPN"), (foreign, "Guard", "Someone"):
        knobs.update({f"msi/{product_code}/ProductName": name, f"msi/{product_code}/Publisher": publisher})
    register_msi("HKLM", "{a} TRANSFORMS={b}")
    register_msi("HKCU", foreign)
    register_msi("HKCU", code)
    msiexec = machine.write(r"C:\windows\system32\msiexec.exe", PUPPET)
    machine.env["WINEDLLOVERRIDES"] += ";msiexec.exe=n"
    machine.write(r"C:\Downloads\msiexec.exe", PUPPET)
    fails(machine.run(SETUP, "/S", env={"PUPPET_EXIT": "1603"}), "автоматическое удаление завершилось с кодом 1603")
    succeeds(machine.run(SETUP, "/S", env={"PUPPET_EXIT": "3010", "PUPPET_RUN": r"cd >C:\cd.txt"}))
    assert machine.read(r"C:\cd.txt").strip() == r"C:\windows\system32"
    assert puppet_runs(machine)[2:] == [[msiexec, "/x", code, "/qn", "/norestart"]] * 2


def test_a_product_that_a_user_installed_for_themselves_is_left_by_an_elevated_run(machine, knobs):
    code = "{0A1B2C3D-1111-2222-3333-444455556666}"
    machine.set_registry(rf"HKCU\{PROGRAMS_KEY}\{code}", "DisplayName", "Quenderwick VPN")
    machine.set_registry(rf"HKCU\{PROGRAMS_KEY}\{code}", "WindowsInstaller", "1", "REG_DWORD")
    knobs.update({f"msi/{code}/ProductName": "Quenderwick VPN", f"msi/{code}/Publisher": "Quenderwick VPN",
                  f"msi/{code}/.context": "user"})
    msiexec = machine.write(r"C:\windows\system32\msiexec.exe", PUPPET)
    machine.env["WINEDLLOVERRIDES"] += ";msiexec.exe=n"

    done = machine.run(SETUP, "/S")
    left = (f"Предыдущая MSI-версия Quenderwick VPN ({code}) установлена для одного пользователя и не удаляется с "
            "правами администратора. Удалите её через «Установленные приложения» без прав администратора")
    assert (done.returncode, done.stderr, puppet_runs(machine)) == (0, f"{left}\n", [])
    succeeds(run_unelevated(machine, SETUP, "/S"))
    assert puppet_runs(machine) == [[msiexec, "/x", code, "/qn", "/norestart"]]


def test_a_missing_webview2_is_downloaded_and_run_only_when_microsoft_signed_it_under_a_root_of_the_machines(
        machine, tmp_path):
    link, puppet = "/fwlink/p/?LinkId=2124703", PUPPET.read_bytes()
    machine.set_registry(WEBVIEW2_KEY, "pv", "0.0.0.0")
    authority = Authority(tmp_path)
    authority.be_trusted_by(machine)
    genuine = authority.sign(puppet, "Microsoft Corporation")
    # Wine's own verdict takes a signature under any root, or none: only the machine's chain of it refuses these. Where
    # the signature leaves its root out, that chain stops short of a root; where it carries its own, as a forged one
    # may, the chain ends at a root that the machine does not trust.
    only_the_accounts, nobodys = Authority(tmp_path / "account"), Authority(tmp_path / "nobody")
    only_the_accounts.be_trusted_by(machine, ACCOUNT_ROOTS)
    untrusted = [(only_the_accounts.sign(puppet, "Microsoft Corporation"), 0x800b010a),
                 (nobodys.sign(puppet, "Microsoft Corporation"), 0x800b010a),
                 (nobodys.sign(puppet, "Microsoft Corporation", carrying_root=True), 0x800b0109)]

    with Web(*authority.certify("go.microsoft.com"), tmp_path) as web:
        machine.power_off()
        machine.env |= web.env

        def install(status, body):
            web.pages = {link: (302, {"Location": "/setup.exe"}, b""), "/setup.exe": (status, {}, body)}
            register = f"reg add {WEBVIEW2_KEY} /v pv /d 1.0 /f >NUL"
            return machine.run(SETUP, "/S", env={"PUPPET_RUN": register, "PUPPET_EXIT": "7"})

        fails(install(404, b""), "Не удалось скачать Microsoft Edge WebView2 Runtime: Сервер вернул HTTP 404")
        fails(install(200, b""), "Получен пустой ответ от сервера загрузки")
        fails(install(200, bytes((64 << 20) + 1)), "Превышен максимальный размер загрузки")
        fails(install(200, genuine.replace(b"STAND-IN", b"TAMPERED")), "Authenticode не пройдена (0x80096010)")
        fails(install(200, authority.sign(puppet, "Not Microsoft Corporation")), "Неожиданный издатель")
        for signed, refusal in untrusted:
            fails(install(200, signed), "Загруженный установщик WebView2 не прошёл проверку подписи: Цепочка "
                                        "сертификатов подписи не ведёт к корню, которому доверяет компьютер "
                                        f"(0x{refusal:08x})")
        assert puppet_runs(machine) == [] and not machine.path(USER_DIR).exists()
        succeeds(install(200, genuine))

    assert web.requests[0] == ("go.microsoft.com", link, "Quenderwick-Installer/1.0")
    [[program, *arguments]] = puppet_runs(machine)
    assert program.lower().startswith(r"c:\windows\temp\qw-wv2-") and arguments == ["/silent", "/install"]
    assert temporary_folders(machine) == []


def test_an_entry_that_path_held_before_the_install_outlives_the_uninstall(machine):
    held = r"C:\a;C:\T\Q\;C:\t\q;C:\b"
    machine.set_registry(USER_ENVIRONMENT, "Path", held)
    for step in (SETUP, "/S", "--dir", r"C:\t\q"), (BARE, "--uninstall", "/S", "--dir", r"C:\t\q"):
        succeeds(run_unelevated(machine, *step))
        assert machine.search_path(USER_ENVIRONMENT) == held


def test_the_application_is_started_by_the_process_that_the_user_started(machine):
    machine.set_registry(r"HKCU\Software\Wine\Drivers", "Graphics", "null")  # windows without a screen
    machine.power_off()
    # The elevated copy that an install for all users without administrator rights starts, and waits for so as to start
    # the application itself, leaves the start to it with a code of their own. Wine's "runas" grants nothing, so the
    # copy is started here as that install would start it.
    done = machine.run(SETUP, "--relaunched-hand-back", "/P", "/R", "--all-users", "/ARGS", "--hidden")
    assert (done.returncode, done.stderr, puppet_runs(machine)) == (0x51570051 & 0xFF, "", [])
    assert files_in(machine, MACHINE_DIR) == installed("1.2.3")[1]

    # Any other copy, and a run that is nobody's copy, starts it itself, as the desktop's user.
    application = [rf"{MACHINE_DIR}\quenderwick-desktop.exe", "--hidden"]
    with desktop_shell(machine):
        for count, manner in enumerate([["--relaunched", "/P"], ["--relaunched", "/S"], ["/S"]], 1):
            succeeds(machine.run(SETUP, *manner, "/R", "--all-users", "/ARGS", "--hidden"))
            wait_until(lambda: puppet_runs(machine).count(application) == count, "the application")


def test_the_variables_of_its_user_choose_no_folder_of_an_elevated_run(machine):
    mine = rf"{USER_HOME}\mine"
    machine.path(rf"{mine}\Temp").mkdir(parents=True)
    untouched = {folder: machine.path(folder).stat().st_mtime_ns for folder in (mine, rf"{mine}\Temp")}
    machine.set_registry(USER_ENVIRONMENT, "SystemRoot", mine)

    # Wine sets SystemRoot itself in a process that another one starts, and ProgramFiles(x86) in one that it starts from
    # outside, whatever the user has set; the first is passed on from parent to child as on Windows.
    done = machine.run(SHELL, "/c", rf"set ProgramFiles(x86)={mine}& {SETUP} /S --all-users --dir {mine}\qw")
    fails(done, "только в каталог Program Files")
    succeeds(machine.run(SETUP, "/S", "--all-users"))
    succeeds(machine.run(BARE, "--uninstall", "/S", "--all-users"))
    assert not machine.path(MACHINE_DIR).exists()
    wait_until(lambda: not temporary_folders(machine), "the worker to be deleted")
    assert {folder: machine.path(folder).stat().st_mtime_ns for folder in untouched} == untouched
