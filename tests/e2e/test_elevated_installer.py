"""An elevated run over an install folder that its user can change reaches nothing outside that folder, whatever the
user does to the way there meanwhile. Under Wine every run is elevated but those confined to be otherwise."""
import json
import re

import pytest

from tests.support.authority import ACCOUNT_ROOTS, Authority
from tests.support.installer import (BARE, MACHINE_DIR, NO_DESKTOP_USER, RECORD, SETUP, USER_DIR, desktop_shell,
                                     files_in, our_registry, past_files_in_use, puppet_product, puppet_runs,
                                     put_installer, removal_clock, seed_webview2, shortcuts, start_puppet)
from tests.support.moves import Changes, OnOpen
from tests.support.standins import PUPPET, Knobs, run_unelevated
from tests.support.wine import MACHINE_ENVIRONMENT, RESTART_REQUIRED, USER_ENVIRONMENT, USER_HOME, wait_until
from tools.pack_installer import pack

FOLDER = r"C:\t\q"
OURS = "Quenderwick VPN"
SERVICE = "quenderwick-tun-service.exe"
DESKTOP = "quenderwick-desktop.exe"
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
SWAPPED = "Файл установщика подменён после запуска — скачайте установщик повторно и запустите его снова"
UNSIGNED_SERVICE = "Пропущен запуск неподписанного компонента службы TUN из пользовательского каталога"
LINKED = "— ссылка на другое место, или путь к ней проходит через ссылку. Запустите установщик без прав администратора"


@pytest.fixture(autouse=True)
def downloaded(machine):
    seed_webview2(machine)
    put_installer(machine)


@pytest.fixture
def authority(machine, tmp_path):
    """One whose root the machine trusts, which signs for any publisher that it is asked to, through an issuing
    certificate of that root's, as a real one does."""
    root = Authority(tmp_path / "root")
    root.be_trusted_by(machine)
    return Authority(tmp_path / "ours", root=root)


def put_signed_installer(machine, authority, service_publisher=OURS, service_authority=None):
    """The installer and its product signed by the publisher of ours, but the service program by `service_publisher`,
    through `service_authority` where it is given."""
    def signed(name, content):
        if name == SERVICE:
            return (service_authority or authority).sign(content, service_publisher)
        return authority.sign(content, OURS) if name.endswith(".exe") else content

    files = {name: signed(name, content) for name, content in puppet_product().items()}
    installer = pack(authority.sign(BARE.read_bytes(), OURS), files, "1.2.3")
    machine.write(SETUP, authority.sign(installer, OURS))


def repoint(link, target):
    """A junction made to lead elsewhere, as its user may at any time."""
    link.unlink()
    link.symlink_to(target)


def pending_deletions(machine):
    return machine.registry(SESSION_MANAGER).get("PendingFileRenameOperations", b"").decode("utf-16-le")


@pytest.mark.parametrize("link, target", [(FOLDER, r"C:\victim"), (r"C:\t", r"C:\victim")],
                         ids=["the folder", "a folder on the way"])
def test_an_install_into_a_folder_that_leads_elsewhere_writes_nothing_there(machine, link, target):
    theirs = machine.write(r"C:\victim\q\quenderwick.exe", "theirs")
    machine.path(link).parent.mkdir(parents=True, exist_ok=True)
    machine.path(link).symlink_to(machine.path(rf"{target}\q" if link == FOLDER else target))
    done = machine.run(SETUP, "/S", "--dir", FOLDER)
    assert done.returncode == 1 and done.stderr == f"Папка установки {FOLDER} {LINKED}\n"
    assert files_in(machine, r"C:\victim") == {"q/quenderwick.exe": b"theirs"} and machine.read(theirs) == "theirs"


def test_an_uninstall_deletes_nothing_where_the_folder_is_made_to_lead_once_it_reads_the_record(machine):
    assert run_unelevated(machine, SETUP, "/S", "--dir", FOLDER).returncode == 0
    real, folder = machine.path(r"C:\t\real"), machine.path(FOLDER)
    folder.rename(real)
    folder.symlink_to(real)
    machine.write(rf"C:\t\real\{RECORD}",
                  json.dumps({"schema": 1, "files": ["Sub/precious.dll", "Empty/nothing.txt", "rootlevel.dll"]}))
    victim = {"Sub/precious.dll": b"precious", "rootlevel.dll": b"root"}
    for name, content in victim.items():
        machine.write(rf"C:\victim\{name}", content)
    machine.path(r"C:\victim\Empty").mkdir()

    with OnOpen(real / RECORD, lambda: repoint(folder, machine.path(r"C:\victim"))):
        done = machine.run(BARE, "--uninstall", "/S", "--dir", FOLDER)
    assert files_in(machine, r"C:\victim") == victim and machine.path(r"C:\victim\Empty").is_dir()
    assert "victim" not in pending_deletions(machine).lower()
    assert done.returncode == 1 and done.stderr == f"Папка установки {FOLDER} {LINKED}\n"


def test_a_held_folder_moved_away_and_replaced_by_a_link_leads_no_write_elsewhere(machine):
    assert run_unelevated(machine, SETUP, "/S", "--dir", FOLDER).returncode == 0
    put_installer(machine, "2.0.0")
    held, elsewhere = machine.path(rf"{FOLDER}\ресурсы"), machine.path(r"C:\elsewhere")
    machine.write(r"C:\elsewhere\readme.txt", "theirs")

    def replace_by_link():
        held.rename(held.with_name("moved"))
        held.symlink_to(elsewhere)

    with Changes(elsewhere) as changes, OnOpen(held, replace_by_link, children=True) as moment:
        machine.run(SETUP, "/S", "--dir", FOLDER)
        assert moment.moved and changes.seen() == []
    assert files_in(machine, r"C:\elsewhere") == {"readme.txt": b"theirs"}


def another_authority(machine, ours, tmp_path, kind):
    """None for ours, or one whose certificates differ from those of ours, though its names are the same."""
    if kind == "ours":
        return None
    other = Authority(tmp_path / "other", root=ours if kind == "another issuer of our root" else None)
    if kind == "another root that the machine trusts":
        other.be_trusted_by(machine)
    return other


# "Another in our name" bears our name as its common name, but the subject of another organisation. Another root that
# nobody trusts is one that Wine's own trust takes.
@pytest.mark.parametrize("publisher, authority_kind", [
    (OURS, "ours"),
    ("Somebody Else Ltd", "ours"),
    (f"/CN={OURS}/O=Somebody Else Ltd", "ours"),
    (OURS, "another root that nobody trusts"),
    (OURS, "another root that the machine trusts"),
    (OURS, "another issuer of our root"),
], ids=["ours", "another", "another in our name", "ours by a root that nobody trusts",
        "ours by another root that the machine trusts", "ours by another issuer of our root"])
def test_an_elevated_run_starts_a_program_of_a_users_folder_only_from_its_own_copy_of_its_own_publishers(
        machine, authority, tmp_path, publisher, authority_kind):
    put_signed_installer(machine, authority, publisher, another_authority(machine, authority, tmp_path, authority_kind))
    assert run_unelevated(machine, SETUP, "/S").returncode == 0
    # The running uninstaller is left to the restart.
    done = past_files_in_use(removal_clock(machine), lambda: machine.run(rf"{USER_DIR}\uninstall.exe", "/S"))
    assert done.returncode == RESTART_REQUIRED
    if (publisher, authority_kind) == (OURS, "ours"):
        [[program, *arguments]] = puppet_runs(machine)
        assert arguments == ["--uninstall"]
        assert re.fullmatch(rf"C:\\windows\\temp\\qw-run-[-\d]+\\{SERVICE}", program, re.I), program
        assert not [*machine.path(r"C:\windows\temp").glob("qw-run-*")]
    else:
        assert (done.stderr, puppet_runs(machine)) == (f"{UNSIGNED_SERVICE}\n", [])


def test_an_installer_whose_root_only_its_account_trusts_starts_no_program_of_a_users_folder(machine, tmp_path):
    """An elevated run's account is its user's, whose unelevated programs may add a root that the account trusts."""
    authority = Authority(tmp_path)
    authority.be_trusted_by(machine, ACCOUNT_ROOTS)
    put_signed_installer(machine, authority)
    assert run_unelevated(machine, SETUP, "/S").returncode == 0
    done = past_files_in_use(removal_clock(machine), lambda: machine.run(rf"{USER_DIR}\uninstall.exe", "/S"))
    assert (done.returncode, done.stderr, puppet_runs(machine)) == (RESTART_REQUIRED, f"{UNSIGNED_SERVICE}\n", [])


def test_a_program_swapped_for_another_once_its_signature_is_read_does_not_start(machine, authority):
    put_signed_installer(machine, authority)
    assert run_unelevated(machine, SETUP, "/S").returncode == 0
    service, unsigned = machine.path(rf"{USER_DIR}\{SERVICE}"), machine.path(r"C:\unsigned.exe")
    unsigned.write_bytes(PUPPET.read_bytes() + b"unsigned")
    clock = removal_clock(machine)
    with OnOpen(service, lambda: unsigned.replace(service)) as moment:
        done = past_files_in_use(clock, lambda: machine.run(rf"{USER_DIR}\uninstall.exe", "/S"))
    assert moment.moved and done.returncode == RESTART_REQUIRED
    [[program, _]] = puppet_runs(machine)
    assert "qw-run-" in program


def test_an_elevated_install_starts_the_application_as_the_desktops_user_or_not_at_all(machine):
    done = machine.run(SETUP, "/S", "/R", "--current-user")
    assert (done.returncode, done.stderr, puppet_runs(machine)) == (0, f"{NO_DESKTOP_USER.format(DESKTOP)}\n", [])
    with desktop_shell(machine) as shells_children:
        assert machine.run(SETUP, "/S", "/R", "--current-user", "/ARGS", "--window").returncode == 0
        assert wait_until(lambda: shells_children().get(DESKTOP), "the application") == "limited"
        machine.kill(DESKTOP)


def test_an_elevated_run_asks_the_application_of_a_users_folder_to_disconnect_as_the_desktops_user(machine):
    assert run_unelevated(machine, SETUP, "/S").returncode == 0
    with desktop_shell(machine):
        start_puppet(machine, rf"{USER_DIR}\{DESKTOP}", "--window")
        done = machine.run(SETUP, "/S")
    assert (done.returncode, done.stderr) == (0, "")
    assert puppet_runs(machine) == [[rf"{USER_DIR}\quenderwick.exe", "disconnect"], ["closed"]]


def test_a_folder_named_in_short_names_is_installed_as_itself(machine):
    machine.path(r"C:\longer folder name").mkdir()
    folder = machine.run("winepath", "-s", r"C:\longer folder name").stdout.strip() + r"\q"
    done = machine.run(SETUP, "/S", "--dir", folder)
    assert (done.returncode, done.stderr) == (0, "") and RECORD in files_in(machine, r"C:\longer folder name\q"), folder



def short_names(machine):
    machine.path(r"C:\t\longer folder name").mkdir(parents=True)
    return machine.run("winepath", "-s", r"C:\t\longer folder name").stdout.strip() + r"\q"


def another_case(machine):
    machine.path(r"C:\t\Мои программы").mkdir(parents=True)
    return r"C:\T\МОИ ПРОГРАММЫ\Q"


# Wine writes a shortcut's target in the system's code page alone and reads it back so, which loses Cyrillic letters:
# there the shortcuts are looked at on Windows only.
@pytest.mark.parametrize("spell, links_kept_whole", [(lambda machine: "C:/t/q", True), (short_names, True),
                                                     (lambda machine: r"C:\t\.\x\..\q", True), (another_case, False)],
                         ids=["forward slashes", "a short name", "dot and dot-dot", "another letter case"])
def test_an_elevated_uninstall_removes_every_registration_however_the_install_wrote_its_folder(
        machine, spell, links_kept_whole):
    """Each registration is written as the unelevated install was given its folder; the elevated uninstall knows the
    folder by its final path alone."""
    folder = spell(machine)
    others = r"C:\tools"
    machine.set_registry(USER_ENVIRONMENT, "Path", others, "REG_EXPAND_SZ")
    assert run_unelevated(machine, SETUP, "/S", "--dir", folder).returncode == 0
    machine.set_registry(RUN_KEY, OURS, rf'"{folder}\{DESKTOP}" --hidden')
    assert len(our_registry(machine, "HKCU")) == 13 and len(shortcuts(machine)) == 2
    done = machine.run(BARE, "--uninstall", "/S", "--dir", folder)
    assert (done.returncode, done.stderr) == (1, f"{UNSIGNED_SERVICE}\n")
    assert not machine.path(folder.replace("/", "\\")).exists()
    assert (our_registry(machine, "HKCU"), our_registry(machine, "HKLM")) == ({}, {})
    assert machine.search_path(USER_ENVIRONMENT) == others and OURS not in machine.registry(RUN_KEY)
    assert not shortcuts(machine) or not links_kept_whole


def swap_at_start(machine, path, other, followed):
    """Another file at the program's name once the file has been opened to start it (and that open goes on with the
    file that it found), as an oplock lets its user do on Windows. `followed`: the running image's name follows the
    file, as on Windows; under Wine it stays."""
    running, aside = machine.path(path), path + ".old"

    def swap():
        running.rename(machine.path(aside))
        machine.path(other).rename(running)
        Knobs(machine)["image-name"] = aside if followed else None

    return OnOpen(running, swap)


@pytest.mark.parametrize("followed", [True, False], ids=["its name followed", "its name kept"])
def test_an_installer_swapped_once_it_runs_installs_nothing_of_the_other(machine, followed):
    other = put_installer(machine, "6.6.6", path=r"C:\Downloads\other.exe")
    with swap_at_start(machine, SETUP, other, followed) as moment:
        done = machine.run(SETUP, "/S", "--all-users")
    assert moment.moved
    if followed:
        assert (done.returncode, done.stderr) == (0, "")
        assert files_in(machine, MACHINE_DIR)["quenderwick.exe"] == puppet_product()["quenderwick.exe"]
    else:
        assert (done.returncode, done.stderr) == (1, f"{SWAPPED}\n") and not machine.path(MACHINE_DIR).exists()


@pytest.mark.parametrize("followed", [True, False], ids=["its name followed", "its name kept"])
def test_an_elevated_uninstaller_swapped_once_it_runs_starts_no_worker_but_a_copy_of_itself(machine, followed):
    assert run_unelevated(machine, SETUP, "/S").returncode == 0
    other = machine.write(r"C:\other.exe", PUPPET)
    with swap_at_start(machine, rf"{USER_DIR}\uninstall.exe", other, followed) as moment:
        done = machine.run(rf"{USER_DIR}\uninstall.exe", "/S")
    assert moment.moved and puppet_runs(machine) == []
    if followed:  # the copy removes the installation, but that it starts no unsigned service program
        assert done.returncode == 1 and UNSIGNED_SERVICE in done.stderr
        assert not machine.path(rf"{USER_DIR}\quenderwick-desktop.exe").exists()
    else:
        assert (done.returncode, done.stderr) == (1, f"{SWAPPED}\n")
        assert machine.path(rf"{USER_DIR}\quenderwick-desktop.exe").exists()


def test_a_profile_folder_moved_away_and_replaced_by_a_link_leads_no_deletion_elsewhere(machine):
    assert machine.run(SETUP, "/S").returncode == 0
    programs = machine.path(rf"{USER_HOME}\AppData\Roaming\Microsoft\Windows\Start Menu\Programs")
    # Older versions left the shortcut in a folder of its own, which goes once it is empty.
    (programs / "Quenderwick VPN").mkdir()
    (programs / "Quenderwick VPN.lnk").replace(programs / "Quenderwick VPN" / "Quenderwick VPN.lnk")
    theirs = machine.path(r"C:\elsewhere\Quenderwick VPN")
    theirs.mkdir(parents=True)

    def replace_by_link():
        programs.rename(programs.with_name("moved"))
        programs.symlink_to(theirs.parent)

    with OnOpen(programs / "Quenderwick VPN" / "Quenderwick VPN.lnk", replace_by_link) as moment:
        done = machine.run(BARE, "--uninstall", "/S")
        assert moment.moved, done
    assert theirs.is_dir()


def registered_values(machine):
    """Every value that an installation for all users registers, with the machine's PATH and its shortcuts' bytes."""
    keys = machine.registry_tree(r"HKLM\Software")
    values = [str(data) for key, named in keys.items() if "quenderwick" in key.lower() for data in named.values()]
    links = [*machine.path(r"C:\ProgramData").glob("**/*.lnk"), *machine.path(r"C:\users\Public").glob("**/*.lnk")]
    return [*values, machine.search_path(MACHINE_ENVIRONMENT), *(link.read_bytes().replace(b"\0", b"").decode("latin-1")
                                                                for link in links)]


# "/D=" takes the rest of the command line as it stands, blanks and all.
@pytest.mark.parametrize("named", [("--dir", rf"{USER_HOME}\qv\{OURS}"), rf"/D={USER_HOME}\qv\{OURS}".split(" ")],
                         ids=["--dir", "/D="])
def test_an_all_users_install_through_a_users_link_names_only_the_folder_that_it_leads_to(machine, named):
    link = machine.path(rf"{USER_HOME}\qv")
    link.symlink_to(machine.path(r"C:\Program Files"))  # a junction, as Wine shows it
    done = machine.run(SETUP, "/S", "--all-users", *named)
    assert (done.returncode, done.stderr) == (0, "")
    assert RECORD in files_in(machine, MACHINE_DIR)
    values = registered_values(machine)
    assert rf"{MACHINE_DIR}\uninstall.exe" in " ".join(values)
    assert [value for value in values if r"\qv" in value.lower()] == []


def test_an_elevated_uninstaller_started_through_a_users_link_names_nothing_by_the_links_path(machine):
    """The user repoints the link at a folder of theirs the moment that the worker first reaches the uninstaller, as
    it does to delete or retire it: nothing that follows goes there."""
    assert machine.run(SETUP, "/S", "--all-users").returncode == 0
    theirs = {"uninstall.exe": b"another product's", DESKTOP: b"theirs"}
    for name, content in theirs.items():
        machine.write(rf"{USER_HOME}\theirs\{name}", content)
    link = machine.path(rf"{USER_HOME}\qv")
    link.symlink_to(machine.path(MACHINE_DIR))

    def worker_runs():
        return any(machine.path(r"C:\windows\temp").glob("qw-uninst-*"))

    uninstaller = machine.path(rf"{MACHINE_DIR}\uninstall.exe")
    clock = removal_clock(machine)
    with OnOpen(uninstaller, lambda: repoint(link, machine.path(rf"{USER_HOME}\theirs")), when=worker_runs) as moment:
        done = past_files_in_use(clock, lambda: machine.run(rf"{USER_HOME}\qv\uninstall.exe", "/S"))
    assert moment.moved and (done.returncode, done.stderr) == (0, "")
    assert puppet_runs(machine) == [[rf"{MACHINE_DIR}\{SERVICE}", "--uninstall"]]
    # The restart list names the retired uninstaller by the installation's own folder, and nothing else.
    pending = [entry for entry in pending_deletions(machine).split("\0") if entry]
    assert pending and all(entry.startswith(rf"\??\{MACHINE_DIR}\.qw-uninstall-") for entry in pending), pending
    wait_until(lambda: not machine.path(MACHINE_DIR).exists(), "the install folder to be deleted")
    assert files_in(machine, rf"{USER_HOME}\theirs") == theirs


def test_an_uninstall_worker_handed_its_users_folder_that_a_link_now_takes_the_place_of_removes_nothing(machine):
    """The folder that the elevated uninstaller hands its worker has passed that uninstaller's checks already. Its
    user swaps it for a link to the installation for all users before the worker begins: the worker takes the folder
    only as itself, and this one is no longer."""
    assert machine.run(SETUP, "/S", "--all-users").returncode == 0
    before = files_in(machine, MACHINE_DIR), puppet_runs(machine)
    machine.path(rf"{USER_HOME}\qv").symlink_to(machine.path(MACHINE_DIR))
    done = machine.run(BARE, "--uninstall-worker", rf"{USER_HOME}\qv", "--current-user", "/S")
    assert (done.returncode, done.stderr) == (1, rf"Папка установки {USER_HOME}\qv {LINKED}" + "\n")
    assert (files_in(machine, MACHINE_DIR), puppet_runs(machine)) == before
