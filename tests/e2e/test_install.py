"""Installing and upgrading the service, with the shipped executable under the service control manager."""
import hashlib
import json
import os
import shutil
import signal

import pytest

from tests.support import standins
from tests.support.standins import PUPPET, Clock
from tests.support.filters import ENGINE_PAUSE
from tests.support.installer import held_open, start_puppet
from tests.support.moves import OnOpen
from tests.support.service import (APP, DATA, DESKTOP, FOLDERS_KEY, INSTALL_REPORT, PROGRAM, RENAME_PATIENCE,
                                   RENAME_PAUSE, RUNNING, SAT_JOURNAL, SERVICE_EXE, SERVICE_KEY, SIDECAR,
                                   STEERING_RECORDS, STOPPED, Client, Service, give_to_a_stranger,
                                   lay_out_application, look_at, plant_in_place_of, plant_record, sat_journal,
                                   set_aside_by_a_renewal, sign_application)
from tests.support.tunnel import RUNTIME_ROOT, Tunnel, new_run_id, stage_of
from tests.support.wine import STANDINS, USER_SID, wait_until

INSTALLED = {SERVICE_EXE, "service.json", "sat-journal"}
RECOVERY = rf"{standins.CONTROLS}\older-service.cmd"
DEAD_OWNER = {"pid": 0x7FFFFFF0, "started_at": 1, "owner_sid": USER_SID}
RERUN = "; прежняя Windows TUN service снова запущена для повторной попытки recovery"
RESTART_ADVICE = ("Не удалось обновить службу Windows TUN: VPN-сеанс прежней версии приложения ещё не завершён. "
                  "Перезагрузите компьютер и подключитесь снова")


def installed_names(machine):
    return {entry.name for entry in machine.path(DATA).iterdir()} - {"service.log"}


def installation(service):
    return [service.file(name).read_bytes() for name in (SERVICE_EXE, "service.json")]


def ship_next_release(service):
    """The application's folder now holds another service executable, duly signed. Returns its bytes."""
    release = service.machine.path(SIDECAR).read_bytes() + b"next"
    service.machine.write(SIDECAR, release)
    sign_application(service.machine.path(APP))
    return release


def become_older_release(service, **metadata):
    """Puts the stand-in of an earlier release in the place of the installed service, which must have stopped."""
    image = (STANDINS / "older-service.exe").read_bytes()
    service.machine.write(rf"{DATA}\{SERVICE_EXE}", image)
    service.write_metadata(service.metadata() | {"service_sha256": hashlib.sha256(image).hexdigest(), **metadata})


def failure(machine, done):
    """The text of a failed install, which must have reached both its starter and the report file."""
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == machine.read(INSTALL_REPORT)
    return machine.read(INSTALL_REPORT)


JOURNALS = ("system-tuning.json", "network-priority.json", "sat-network-journal.json",
            r"sat-journal\sat-network-journal.json")


def first_install_names_the_journals(machine, *names):
    """An install that sets aside a stranger's folder holding journals leaves them unread, and says so: the settings
    that they record stay changed. The next install finds the folders its own."""
    complaint = failure(machine, machine.run(SIDECAR, "--install", "--client-pid", Client(machine).pid))
    assert complaint.startswith("настройки Windows остались изменены: ")
    assert all(f"({name})" in complaint for name in names) and complaint.count("(") == len(names)
    assert r"; их журнал отложен непрочитанным в C:\ProgramData\Quenderwick." in complaint


def while_a_holder_refuses(clock, run):
    """What `run` returns, while the clock moves past the install's pauses between two tries of a rename, replacement
    or removal that a holder refuses, each try's whole limit at its first pause. The clock is made with
    `reported_from=RENAME_PAUSE` before the install starts."""
    done = clock.run_passing_waits(run, lasting=RENAME_PAUSE, on="Event", of=PROGRAM.name, by=RENAME_PATIENCE)
    assert RENAME_PAUSE in clock.passed
    return done


def renames_tried_again(machine):
    """The install's pauses between two tries of a rename, as a clock made with `reported_from=RENAME_PAUSE` before it
    started tells of them."""
    return [wait for wait in standins.calls(machine, "clock")
            if (wait["program"], wait["ms"]) == (PROGRAM.name, RENAME_PAUSE)]


def start_install(machine, pid):
    """Holds an install at the start of its commit, until the sweep's fault is cleared."""
    return standins.hang_script(machine, "sweep", lambda: machine.start(SIDECAR, "--install", "--client-pid", pid))


def test_install_then_upgrade_of_the_running_service(machine, service):
    signed = json.loads(machine.read(rf"{APP}\tun-client-authorization.json"))
    assert service.metadata() == {
        "protocol": 35, "windows_sat": False, "owner_sid": USER_SID, "authority": "tauri-updater-minisign-v1",
        "client_path": rf"\\?\{DESKTOP}", "client_sha256": signed["client_sha256"],
        "service_sha256": signed["service_sha256"]}
    assert machine.registry(SERVICE_KEY).items() >= {
        "ImagePath": rf"{DATA}\{SERVICE_EXE} --service", "DisplayName": "Quenderwick TUN Service",
        "ObjectName": "LocalSystem", "Type": 0x10, "Start": 3, "ErrorControl": 1}.items()
    assert service.status().state == STOPPED and installed_names(machine) == INSTALLED

    service.start()
    old_stage = machine.path(machine.write(rf"{stage_of(new_run_id())}\core.log", ""))
    machine.write(rf"{DATA}\service.json.bak", "left by a crash")
    release = ship_next_release(service)
    assert service.run("--install", "--client-pid", f"+{service.client.pid}").returncode == 0
    assert service.status().state == STOPPED and installed_names(machine) == INSTALLED and not old_stage.exists()
    assert service.file(SERVICE_EXE).read_bytes() == release
    assert service.metadata()["service_sha256"] == hashlib.sha256(release).hexdigest()
    service.start()


def test_a_registration_that_was_tampered_with_is_repaired(machine, service):
    registered = machine.registry(SERVICE_KEY)
    machine.set_registry(SERVICE_KEY, "ImagePath", r"C:\elsewhere.exe")
    machine.set_registry(SERVICE_KEY, "Start", "4", "REG_DWORD")
    service.file("service.json").write_text("no JSON")
    service.reboot()
    assert service.install().returncode == 0
    assert machine.registry(SERVICE_KEY) == registered
    service.start()


def test_an_upgrade_whose_commit_fails_leaves_the_old_installation_working(machine, service):
    before = installation(service)
    ship_next_release(service)

    install = start_install(machine, service.client.pid)
    service.file("service.json.tmp").unlink()  # is missed only once the executable has been replaced
    standins.set_fault(machine, "sweep", "")
    complaint = install.communicate()[1].decode()
    assert install.returncode == 1 and "service.json.tmp" in complaint and "откат" not in complaint
    assert installation(service) == before and installed_names(machine) == INSTALLED

    service.file("logs").mkdir()
    stray = rf"Windows TUN service directory contains an unallowlisted entry {DATA}\logs"
    assert failure(machine, service.install()) == (
        rf"{stray}; откат Windows TUN service не удался: {stray}; резервная копия {DATA}\service.json.bak сохранена")
    assert installation(service) == before and service.file("service.json.bak").read_bytes() == before[1]
    service.start()


def test_a_rollback_keeps_the_backups_that_it_cannot_put_back(machine, service):
    before = installation(service)
    ship_next_release(service)

    clock = Clock(machine, reported_from=RENAME_PAUSE)  # before the install starts
    install = start_install(machine, service.client.pid)
    with held_open(machine, rf"{DATA}\{SERVICE_EXE}"):  # as a scanner may, for longer than a move is retried
        standins.set_fault(machine, "sweep", "")
        complaint = while_a_holder_refuses(clock, install.communicate)[1].decode().strip()
    assert install.returncode == 1 and complaint.endswith(
        rf"; резервная копия {DATA}\{SERVICE_EXE}.bak сохранена; резервная копия {DATA}\service.json.bak сохранена")
    assert [service.file(f"{name}.bak").read_bytes() for name in (SERVICE_EXE, "service.json")] == before

    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    service.start()


def test_an_install_waits_its_turn_and_tidies_up_after_one_that_was_killed(machine, service):

    def installs():
        return [pid for pid, name in machine.processes().items() if name == PROGRAM.name]

    start_install(machine, service.client.pid)
    [first], staged = installs(), installed_names(machine)
    second = machine.start(SIDECAR, "--install", "--client-pid", service.client.pid)
    wait_until(lambda: len(installs()) == 2, "the second install")
    assert installed_names(machine) == staged

    machine.run("taskkill", "/f", "/pid", first)
    standins.set_fault(machine, "sweep", "")
    assert second.wait() == 0 and installed_names(machine) == INSTALLED
    service.start()


def test_an_object_of_the_old_locks_name_holds_no_install_or_uninstall_back(machine, service):
    """Any account may make a named object first, and hold it for as long as its process lives."""
    holder = start_puppet(machine, PUPPET, "--lock", r"Global\QuenderwickTunServiceInstallLock")
    try:
        assert service.install().returncode == 0
        uninstalled = service.run("--uninstall-if-idle", USER_SID)
        assert uninstalled.returncode == 0, uninstalled.stderr
    finally:
        holder.communicate()
    assert not machine.registry(SERVICE_KEY)


def test_a_first_install_that_fails_leaves_no_service(machine):
    lay_out_application(machine.path(APP))
    pid = Client(machine).pid
    product_dir, data_dir = machine.path(DATA).parent, machine.path(DATA)

    def refusal(*arguments):
        return failure(machine, machine.run(SIDECAR, "--install", *(arguments or ("--client-pid", pid))))

    assert refusal("--client-pid") == "некорректные аргументы установки Windows TUN service"
    assert refusal("--pid", pid) == "неизвестный аргумент установки Windows TUN service"
    for wrong in 0, -5, 2**32, "++1":
        assert refusal("--client-pid", wrong) == "некорректный PID Quenderwick VPN"
    assert not product_dir.exists()

    install = start_install(machine, pid)
    (data_dir / "logs").mkdir()  # is found only once the service has been registered
    standins.set_fault(machine, "sweep", "")
    assert install.communicate()[1].decode().strip().endswith(rf"unallowlisted entry {DATA}\logs")
    assert installed_names(machine) == {"logs", "sat-journal"} and machine.registry(SERVICE_KEY) is None

    # The folder is the one that the failed install made and recorded, and stays as it was.
    machine.write(SIDECAR, machine.path(SIDECAR).read_bytes() + b"unsigned")
    assert refusal().startswith("Windows TUN sidecar не соответствует подписанному TUN-манифесту")
    assert installed_names(machine) == {"logs", "sat-journal"}


def test_a_first_install_keeps_nothing_of_the_folders_it_finds(machine):
    """No install made them, so nothing in them is ours, whoever owns it: it is set aside as it is, and never read."""
    lay_out_application(machine.path(APP))
    data_dir = machine.path(DATA)
    names = "FwpuClnt.DLL", r"logs\a.txt", "own.json", "planted.json", r"..\notes.txt"
    for name in names:
        machine.write(rf"{DATA}\{name}", name)
    give_to_a_stranger(data_dir / "planted.json")
    # Whoever made a folder may have kept a handle to it.
    kept = {folder: os.open(folder, os.O_RDONLY) for folder in (data_dir, data_dir.parent)}

    service = Service(machine)
    for folder, handle in kept.items():
        assert not os.path.samestat(os.fstat(handle), folder.stat())
        os.close(handle)
    assert installed_names(machine) == INSTALLED
    [aside] = machine.path("ProgramData").glob("Quenderwick.*.left-by-*")
    assert (aside / "notes.txt").exists() and (aside / "TunService" / "own.json").read_text() == "own.json"
    service.start()

    machine.write(rf"{DATA}\FwpuClnt.DLL", "")
    assert failure(machine, service.install()).endswith(rf"unallowlisted entry {DATA}\FwpuClnt.DLL")


# Wine renames what a link to a folder leads to, and not the link, so a link in the product folder's place is left to
# the check on Windows.
@pytest.mark.parametrize("place, kind", [("data folder", "file"), ("data folder", "link"), ("product folder", "file")])
def test_no_file_or_link_in_the_place_of_a_folder_keeps_the_first_install_out(machine, place, kind):
    lay_out_application(machine.path(APP))
    entry = machine.path(DATA).parent if place == "product folder" else machine.path(DATA)
    plant_in_place_of(machine, entry, kind)
    theirs = look_at(entry)

    service = Service(machine)
    service.start()
    assert installed_names(machine) == INSTALLED
    [aside] = machine.path("ProgramData").glob("Quenderwick.*" + ("/TunService" if place == "data folder" else ""))
    assert look_at(aside) == theirs

    # A registered service vouches for nothing: only the recorded folders are ours.
    service.stop()
    entry.rename(entry.with_name("ours"))
    aside.rename(entry)
    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    [again] = machine.path("ProgramData").glob("Quenderwick.*" + ("/TunService" if place == "data folder" else ""))
    assert look_at(again) == theirs
    service.start()


@pytest.mark.parametrize("way", ["a link in the place of the SAT journal's folder", "a second name of a file"])
def test_no_record_reaches_a_first_install_through_a_link_in_a_users_data_folder(machine, way):
    """Only what the folder itself holds is carried over, and each file only as itself."""
    lay_out_application(machine.path(APP))
    data_dir = machine.path(DATA)
    data_dir.mkdir(parents=True)
    if way.startswith("a link"):
        planted = r"sat-journal\sat-network-journal.json"
        ours = machine.path(machine.write(r"C:\elsewhere\sat-network-journal.json", sat_journal("committed")))
        (data_dir / "sat-journal").symlink_to(ours.parent)  # which Wine shows as a junction
    else:
        planted = "system-tuning.json"
        ours = machine.path(machine.write(r"C:\elsewhere\system-tuning.json", STEERING_RECORDS[planted][0]))
        os.link(ours, data_dir / planted)
    for folder in data_dir, data_dir.parent:
        give_to_a_stranger(folder)

    if planted in JOURNALS and not way.startswith("a link"):
        first_install_names_the_journals(machine, planted)
    service = Service(machine)
    assert installed_names(machine) == INSTALLED and not service.file(planted).exists()
    assert ours.read_text() in (sat_journal("committed"), STEERING_RECORDS[planted][0])
    service.start()


def test_the_records_of_a_renewal_whose_name_a_user_took_reach_the_next_install(machine, service):
    """Between setting the product folder aside and renaming the new one to its name, the name is free, and any user
    may make a folder there. What an older service left to undo then waits in the folder set aside."""
    record = "system-tuning.json"
    plant_record(machine, record, stranger=False)
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)

    def take_the_name():
        product_dir.mkdir()
        give_to_a_stranger(product_dir)

    # Another of that name, newer still, made before the folders that the install removes: this file system gives a
    # removed folder's number to the next one made, which would then be taken for that folder of ours.
    lookalike = machine.path(machine.write(rf"C:\ProgramData\Quenderwick.{'0' * 16}\TunService\runtime.json",
                                           STEERING_RECORDS["runtime.json"][0]))
    for folder in lookalike.parent, lookalike.parent.parent:
        give_to_a_stranger(folder)
    Clock(machine, reported_from=RENAME_PAUSE)  # before the install starts
    with OnOpen(product_dir.parent, take_the_name, children=True, folders=True,
                when=lambda: not product_dir.exists()) as race:
        raced = service.install()
    assert race.moved and raced.returncode == 1
    # The name was taken, which no holder of the folder brings about, so none is looked for, nor is the rename tried
    # again: the user's folder stays until they remove it.
    assert not renames_tried_again(machine)
    raced_text = raced.stderr.splitlines()[-1]
    assert rf"в {product_dir.name}: " in raced_text and raced_text.endswith("(os error 183)")

    # Only its identity shows the folder set aside by us: the lookalike is not looked into.
    malformed, refusal = STEERING_RECORDS[record]
    assert failure(machine, service.install()).startswith(refusal)
    assert service.file(record).read_text() == malformed
    service.file(record).unlink()
    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    assert not list(machine.path("ProgramData").glob(f"Quenderwick.*/TunService/{record}")) and lookalike.exists()
    service.start()


def test_no_program_that_a_user_put_in_the_free_name_is_started_as_the_service(machine, service):
    """Any interactive user may start the service, and it runs as LocalSystem whatever program lies at its registered
    path. A user who takes the product folder's name the moment that a renewal frees it puts a program of theirs there:
    the service stays unstartable until a claim has made the place ours again."""
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)
    theirs = product_dir / "TunService" / SERVICE_EXE

    def take_the_name():
        (product_dir / "TunService").mkdir(parents=True)
        theirs.write_bytes(PUPPET.read_bytes())
        give_to_a_stranger(product_dir)

    Clock(machine, reported_from=RENAME_PAUSE)  # before the install starts
    with OnOpen(product_dir.parent, take_the_name, children=True, folders=True,
                when=lambda: not product_dir.exists()) as race:
        raced = service.install()
    assert race.moved and raced.returncode == 1 and theirs.exists() and not renames_tried_again(machine)
    machine.run("sc", "start", "QuenderwickTunService")
    assert not machine.path(r"C:\puppet.txt").exists()
    assert machine.registry(SERVICE_KEY)["Start"] == 4  # disabled, which only an administrator can change

    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    assert machine.registry(FOLDERS_KEY).keys() == {"Folders"}
    service.start()


@pytest.mark.parametrize("place", [r"C:\ProgramData\Quenderwick", DATA])
def test_a_folder_that_will_not_say_what_it_is_is_never_taken_for_a_strangers(machine, service, knobs, place):
    """Set aside as a stranger's, the recorded folder would go aside unread with all its records."""
    machine.write(rf"{DATA}\ours.json", "ours")
    knobs["unidentified"] = place
    complaint = failure(machine, service.install())
    assert complaint.startswith(f"не удалось узнать, какой каталог лежит в {place}: ")
    assert complaint.endswith("(os error 1)") and machine.registry(SERVICE_KEY)["Start"] == 3
    assert not list(machine.path("ProgramData").glob("Quenderwick.*"))
    knobs["unidentified"] = None
    assert service.install().returncode == 0 and service.file("ours.json").read_text() == "ours"
    service.start()


def test_an_install_that_sets_aside_a_restored_folder_says_that_its_journals_were_not_undone(machine, service):
    """An administrator's file restore puts back the same names and bytes as other files, which no record names. The
    restored journals are not read, for anyone could have made them; the install says what stays changed, once."""
    machine.write(rf"{DATA}\network-priority.json", STEERING_RECORDS["network-priority.json"][0])
    product_dir = machine.path(DATA).parent
    restored = product_dir.with_name("restored")
    shutil.copytree(product_dir, restored, symlinks=True)
    shutil.rmtree(product_dir)
    restored.rename(product_dir)

    first_install_names_the_journals(machine, "network-priority.json")
    [aside] = machine.path("ProgramData").glob("Quenderwick.*.left-by-*")
    assert (aside / "TunService" / "network-priority.json").exists()
    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    assert [entry.name for entry in machine.path("ProgramData").glob("Quenderwick.*")] == [aside.name]
    service.start()


def test_no_folder_that_a_renewal_sets_aside_piles_up(machine, service):
    """Ours go once their records are carried, and so do the new folders of a run killed before it put them in place. A
    user's empty folder goes at once, however often they make it again; one that holds anything stays, named."""
    product_dir = machine.path(DATA).parent

    def set_aside():
        return list(machine.path("ProgramData").glob("Quenderwick.*"))

    machine.write(rf"{DATA}\ours.json", "ours")
    set_aside_by_a_renewal(product_dir)  # the recorded folder beside the place, a user's empty one in it
    assert service.install().returncode == 0 and service.file("ours.json").read_text() == "ours"
    assert not set_aside()

    set_aside_by_a_renewal(product_dir)
    install = machine.start(SIDECAR, "--install", "--client-pid", service.client.pid)
    recorded = f"{product_dir.name}.{'a' * 16}"

    def new_folders_made(path):
        name = os.path.basename(path)
        return name.startswith(f"{product_dir.name}.") and name != recorded and "left-by" not in name

    with OnOpen(product_dir.parent, lambda: os.kill(install.pid, signal.SIGKILL), children=True, folders=True,
                when=new_folders_made, opened=True):
        install.wait()
    assert len(set_aside()) == 2  # the recorded folder and the new one, never put in place
    assert service.install().returncode == 0 and service.file("ours.json").read_text() == "ours"
    assert not set_aside()

    assert service.run("--uninstall").returncode == 0
    for _ in "once", "again":
        # Made before what the filter reset made anew goes, so that the user's folder cannot take the number of ours on
        # a file system that gives a removed file's number to the next one (NTFS changes its sequence number then).
        theirs = product_dir.with_name(f"{product_dir.name} theirs")
        (theirs / "TunService").mkdir(parents=True)
        shutil.rmtree(product_dir, ignore_errors=True)
        theirs.rename(product_dir)
        give_to_a_stranger(product_dir)
        assert machine.run(SIDECAR, "--force-clear-wfp").returncode == 0
        assert not set_aside()


def test_a_users_empty_folder_that_another_holds_open_leaves_the_name_free_at_once(machine, service):
    """Removed while another process has it open, shared for deletion, a folder keeps its name until that process
    closes it, and a rename into the name meets it as one already taken. So the user's empty folder goes aside before
    it is removed, and the new folder takes the name without waiting for the holder."""
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)
    Clock(machine, reported_from=RENAME_PAUSE)  # before the install starts
    holder = start_puppet(machine, PUPPET, "--hold-open", rf"C:\ProgramData\{product_dir.name}")
    installed = service.install()
    assert installed.returncode == 0, installed.stderr
    assert not renames_tried_again(machine) and installed_names(machine) == INSTALLED
    holder.communicate()
    wait_until(lambda: not list(machine.path("ProgramData").glob("Quenderwick.*")), "the user's folder to go")
    service.start()


def test_a_product_folder_that_cannot_be_set_aside_names_who_holds_its_files(machine, service, knobs):
    """On Windows a file held open in the folder, shared with nobody, keeps it from being renamed, and the Restart
    Manager tells who holds it. Wine renames such a folder all the same and its Restart Manager knows no process, so
    here the folder itself is held, and the stand-in Restart Manager names the holders that the test gives it. The
    folder is the user's: the file held may lie as deep as they like, and a link of theirs leads out of it. A Command
    Prompt whose current folder is one inside holds that folder."""
    set_aside_by_a_renewal(machine.path(DATA).parent)
    product_dir = machine.path(DATA).parent.name
    deep = machine.write(rf"{DATA}\a\b\c\d\theirs.txt", "")
    (machine.path(DATA) / "cache").mkdir()
    elsewhere = machine.write(r"C:\users\Public\elsewhere\notes.txt", "")
    (machine.path(DATA) / "elsewhere").symlink_to(machine.path(elsewhere).parent)
    knobs["rstrtmgr/holders"] = (f"4242\tscanner\tC:\\ProgramData\\{product_dir}\n77\tindexer\t{deep}\n"
                                 f"99\tcmd.exe\t{DATA}\\cache")
    holder = start_puppet(machine, PUPPET, "--hold-shared", rf"C:\ProgramData\{product_dir}")
    refused = while_a_holder_refuses(Clock(machine, reported_from=RENAME_PAUSE), service.install)
    holder.communicate()

    complaint = failure(machine, refused)
    assert rf"не удалось переименовать C:\ProgramData\{product_dir} в {product_dir}." in complaint
    assert complaint.endswith("; файлы в нём держат открытыми: scanner (PID 4242), indexer (PID 77), cmd.exe (PID 99)")
    asked = standins.calls(machine, "rstrtmgr")[-1]["files"]
    assert rf"C:\ProgramData\{product_dir}" in asked and not any("notes.txt" in file for file in asked)
    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    service.start()


@pytest.mark.parametrize("hold", ["--hold", "--hold-to-delete"])
def test_a_users_folder_held_with_no_sharing_is_taken_over_and_its_holder_named(machine, service, knobs, hold):
    """Taking the folder over asks for no right that sharing refuses, whatever the holder opened it for, so the step
    that fails is the rename, which the holder does refuse, and which names them."""
    set_aside_by_a_renewal(machine.path(DATA).parent)
    theirs = rf"C:\ProgramData\{machine.path(DATA).parent.name}"
    knobs["rstrtmgr/holders"] = f"4242\tscanner\t{theirs}"
    holder = start_puppet(machine, PUPPET, hold, theirs)
    complaint = failure(machine, while_a_holder_refuses(Clock(machine, reported_from=RENAME_PAUSE), service.install))
    holder.communicate()
    assert rf"не удалось переименовать {theirs} в {machine.path(DATA).parent.name}." in complaint
    assert complaint.endswith("Sharing violation. (os error 32); файлы в нём держат открытыми: scanner (PID 4242)")
    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    service.start()


def test_an_installation_from_before_its_folders_were_recorded_is_taken_as_it_is_and_recorded(machine, service):
    """Its registration shows, as it always did, that the folders in place were claimed before: they are taken once,
    records and all, and recorded, and from then on only the record counts. An uninstall forgets it."""
    recorded = machine.registry(FOLDERS_KEY)["Folders"]
    assert machine.run("reg", "delete", FOLDERS_KEY, "/f").returncode == 0
    machine.write(rf"{DATA}\ours.json", "ours")

    assert service.install().returncode == 0
    assert service.file("ours.json").read_text() == "ours"
    assert not list(machine.path("ProgramData").glob("Quenderwick.*"))
    assert machine.registry(FOLDERS_KEY) == {"Folders": recorded}
    assert service.run("--uninstall").returncode == 0 and machine.registry(FOLDERS_KEY) == {}


def test_a_renewal_carries_the_recorded_folder_alone_and_loses_nothing(machine, service):
    """The recorded data folder may lie set aside, where a renewal left it when a user took the name. Another folder set
    aside, such as the copies of a run killed while it wrote them, is newer, and not ours."""
    product_dir = machine.path(DATA).parent
    machine.write(rf"{DATA}\ours.json", "ours")
    set_aside_by_a_renewal(product_dir)
    recorded = product_dir.with_name(f"{product_dir.name}.{'a' * 16}")
    other = rf"C:\ProgramData\{product_dir.name}.{'f' * 16}\TunService\partial.json"
    partial = machine.path(machine.write(other, "{}"))

    assert service.install().returncode == 0
    assert service.file("ours.json").read_text() == "ours" and not service.file("partial.json").exists()
    assert partial.read_text() == "{}" and not (recorded / "TunService" / "ours.json").exists()
    service.start()


def test_a_recorded_folder_that_cannot_be_opened_for_now_keeps_the_renewal_back(machine, service, knobs):
    """Were it passed over, the record would name the new folder, and what the old one holds would never be read."""
    machine.write(rf"{DATA}\ours.json", "ours")
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)
    recorded = rf"C:\ProgramData\{product_dir.name}.{'a' * 16}\TunService"
    knobs["rstrtmgr/holders"] = f"4242\tscanner\t{recorded}"
    with held_open(machine, recorded):
        complaint = failure(machine, service.install())
    assert complaint.endswith(rf"не удалось открыть {recorded}: Sharing violation. (os error 32); файлы в нём держат "
                              "открытыми: scanner (PID 4242)")
    assert service.install().returncode == 0 and service.file("ours.json").read_text() == "ours"
    service.start()


def test_a_users_folder_in_the_data_folders_place_goes_aside_unread_though_it_holds_a_folder_open(machine):
    lay_out_application(machine.path(APP))
    machine.write(rf"{DATA}\system-tuning.json", STEERING_RECORDS["system-tuning.json"][0])
    (machine.path(DATA) / "cache").mkdir()
    holder = start_puppet(machine, PUPPET, "--hold-shared", rf"{DATA}\cache")
    try:
        first_install_names_the_journals(machine, "system-tuning.json")
        installed = machine.run(SIDECAR, "--install", "--client-pid", Client(machine).pid)
        assert installed.returncode == 0, installed.stderr
    finally:
        holder.communicate()
    assert installed_names(machine) == INSTALLED
    [aside] = machine.path("ProgramData").glob("Quenderwick.*.left-by-*/TunService")
    assert {entry.name for entry in aside.iterdir()} == {"cache", "system-tuning.json"}


@pytest.mark.parametrize("name", STEERING_RECORDS)
def test_no_record_of_a_stranger_keeps_the_first_install_out(machine, name):
    lay_out_application(machine.path(APP))
    plant_record(machine, name, stranger=True)
    for folder in machine.path(DATA), machine.path(DATA).parent:
        give_to_a_stranger(folder)

    if name in JOURNALS:
        first_install_names_the_journals(machine, name)
    service = Service(machine)
    assert installed_names(machine) == INSTALLED
    service.start()


def test_our_own_records_steer_an_install_still(machine, service):
    """Also once the service has been deleted by hand, and has left its folder behind."""
    own = service.metadata()
    for registered in True, False:
        if not registered:
            assert machine.run("sc", "delete", "QuenderwickTunService").returncode == 0
        for name, (_, refusal) in STEERING_RECORDS.items():
            plant_record(machine, name, stranger=False)
            assert failure(machine, service.install()).startswith(refusal)
            service.file(name).unlink()
            service.write_metadata(own)


def test_a_deleted_service_that_a_user_holds_on_to_vouches_for_no_folder(machine, service):
    holder = service.new_client()
    holder.command("hold")
    assert service.run("--uninstall").returncode == 0 and machine.registry(SERVICE_KEY)
    machine.write(rf"{DATA}\planted.txt", "")

    install = machine.start(SIDECAR, "--install", "--client-pid", service.client.pid)
    wait_until(service.file(SERVICE_EXE).exists, "the install to reach the registration")
    holder.exit()
    assert install.wait() == 0 and installed_names(machine) == INSTALLED
    service.start()


def test_a_service_deleted_while_it_runs_vouches_for_no_folder(machine, service):
    """Only a registration that stands shows an installation from before its folders were recorded."""
    service.start()
    assert machine.run("reg", "delete", FOLDERS_KEY, "/f").returncode == 0
    machine.write(rf"{DATA}\planted.json", "theirs")
    assert machine.run("sc", "delete", "QuenderwickTunService").returncode == 0

    assert service.install().returncode == 0 and installed_names(machine) == INSTALLED
    [aside] = machine.path("ProgramData").glob("Quenderwick.*.left-by-*/TunService")
    assert (aside / "planted.json").read_text() == "theirs"
    service.start()


def test_whose_installation_may_be_replaced(machine, service):
    own = service.metadata()
    foreign = {"owner_sid": "S-1-5-21-7"}
    service.start()
    for changes, refusal in [
        ({"protocol": 36, "unknown": []}, "Режим TUN настроен более новой версией Quenderwick VPN"),
        (foreign | {"windows_sat": True}, "Windows TUN service принадлежит другому пользователю"),
        (foreign | {"authority": "another"}, "Windows TUN service принадлежит другому пользователю"),
        (foreign | {"protocol": 34}, "Режим «Туннель» сейчас используется в другой учётной записи Windows"),
    ]:
        service.start()  # keeps it from stopping as idle
        service.write_metadata(own | changes)
        assert failure(machine, service.install()).startswith(refusal)
        assert service.status().state == RUNNING and service.metadata() == own | changes

    for changes in foreign, foreign | {"protocol": 34}:  # the first install stops the service
        service.write_metadata(own | changes)
        assert service.install().returncode == 0 and service.metadata() == own
    assert not machine.read(INSTALL_REPORT)


def test_a_sat_installation_is_replaced_only_after_its_rollback(machine, service):
    assets = [machine.path(machine.write(path, "")) for path in (rf"{APP}\qw-client-bridge.exe", rf"{DATA}\wintun.dll")]
    machine.write(SAT_JOURNAL, sat_journal("rolling_back"))
    service.start()
    assert "unexpected SAT journal at standard startup (continuing): Windows SAT recovery is pending" in service.log()
    assert "cannot be linked to a validated SAT installation" in failure(machine, service.install())

    service.stop()
    become_older_release(service, windows_sat=True)
    assert failure(machine, service.install()) == ("Windows SAT recovery did not reach a terminal rollback; refusing "
                                                   f"to replace the recovery-capable service{RERUN}")
    assert all(asset.exists() for asset in assets) and service.status().state == RUNNING

    service.stop()
    finished = machine.write(r"C:\finished.json", sat_journal("rolled_back"))
    machine.write(RECOVERY, f"copy /y {finished} {SAT_JOURNAL}")
    assert service.install().returncode == 0
    assert not any(asset.exists() for asset in assets)
    service.start()


def test_an_older_service_is_replaced_once_its_tunnel_is_gone(machine, service, tunnel):
    tunnel.start()
    run = tunnel.run
    service.kill()
    become_older_release(service, protocol=34)
    before = installation(service)
    machine.write(RECOVERY, f"del {DATA}\\transition-barrier.json")
    service.file("transition-barrier.json").write_text(json.dumps({"owner": DEAD_OWNER}))
    service.client.start_service()

    assert failure(machine, service.install()) == (
        f"{RESTART_ADVICE} (protocol-34: supervisor {run['supervisor_pid']} ещё работает){RERUN}")
    assert installation(service) == before and service.status().state == RUNNING
    assert installed_names(machine) == INSTALLED | {"runtime.json", "start-completion.json"}
    assert machine.processes()[run["core_pid"]] == run["core_name"]

    service.reboot()
    assert service.install().returncode == 0
    assert "retired the protocol-34 runtime marker of a session that is no longer running" in service.log()
    assert installed_names(machine) == INSTALLED and not machine.path(RUNTIME_ROOT).exists()
    assert Tunnel(service).start() == "started"


@pytest.mark.parametrize("engine_answers", [True, False])
def test_the_barrier_of_an_older_service_is_lifted(service, filters, engine_answers):
    keys, foreign = filters.plant_barrier(), filters.plant_foreign()
    service.write_metadata(service.metadata() | {"protocol": 34})  # with which the installed service cannot start
    service.file("transition-barrier.json").write_text(json.dumps({"owner": DEAD_OWNER, "older_keys": keys}))
    if not engine_answers:
        filters.stop_engine()

    clock = Clock(service.machine, reported_from=ENGINE_PAUSE)  # the opens of a stopped engine are tried again
    done = clock.run_passing_waits(service.install, lasting=ENGINE_PAUSE, on="Event", of=PROGRAM.name)
    assert (ENGINE_PAUSE in clock.passed) == (not engine_answers)
    assert done.returncode == 0 and "protocol-34 Windows TUN service не запустилась для recovery" in done.stderr
    assert installed_names(service.machine) == INSTALLED
    if not engine_answers:
        assert "purged the BFE persistent store instead (scanned=9 deleted_named=8 " in service.log()
        filters.reboot()
    assert filters.now().keys() == [foreign]
