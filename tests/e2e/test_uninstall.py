"""Removing the service."""
import shutil

import pytest

from tests.support import standins
from tests.support.standins import PUPPET, Clock
from tests.support.filters import ENGINE_PAUSE
from tests.support.installer import held_open, start_puppet
from tests.support.service import (APP, DATA, FOLDERS_KEY, INSTALL_LOCK, INSTALL_REPORT, LOCK_PATIENCE, PROGRAM,
                                   RENAME_PAUSE, SAT_JOURNAL, SERVICE_EXE, SERVICE_KEY, SESSION_RECORDS,
                                   STEERING_RECORDS, look_at, plant_in_place_of, plant_record, sat_journal,
                                   set_aside_by_a_renewal)
from tests.support.tunnel import new_run_id, stage_of
from tests.support.wine import RESTART_REQUIRED, SHELL, USER_SID, wait_until


def leftovers(machine):
    """Whatever of the service's is still on the machine, apart from a report."""
    folders = [entry.name for root in ("ProgramData", "Program Files") for entry in machine.path(root).iterdir()
               if entry.is_dir() and entry.name.startswith("Quenderwick") and entry != machine.path(APP)]
    return folders + ([SERVICE_KEY] if machine.registry(SERVICE_KEY) else [])


def test_uninstall_leaves_nothing_behind(machine, service, filters):
    service.start()
    filters.plant_barrier()
    foreign = filters.plant_foreign()
    stage = stage_of(new_run_id())
    shell = machine.path(SHELL)
    for stray in rf"{stage}\xray.exe", r"C:\Program Files\QuenderwickZapret\winws.exe":
        machine.start(machine.write(stray, shell))
    wait_until(lambda: {"xray.exe", "winws.exe"} <= set(machine.processes().values()), "the strays")
    standins.add_firewall_rule(machine, "ours", rf"{stage}\xray.exe")
    standins.add_firewall_rule(machine, "foreign", r"C:\xray.exe")
    machine.write(SAT_JOURNAL, sat_journal("rolled_back"))
    machine.write(INSTALL_REPORT, "of an earlier failure")

    for _ in "installed", "already gone":
        done = service.run("--uninstall")
        assert (done.returncode, done.stderr, machine.read(INSTALL_REPORT)) == (0, "", "")
        assert not leftovers(machine)
    assert not {"xray.exe", "winws.exe", SERVICE_EXE} & set(machine.processes().values())
    assert filters.now().keys() == [foreign]
    assert list(standins.firewall_rules(machine)) == ["foreign"]

    assert service.install().returncode == 0
    service.start()


def uninstall_while_held(machine, service, hold, path, clock=None, **waits):
    """The uninstall's outcome while a puppet holds `path` as `hold` says, and the clock, where one is given, passes
    the waits that `Clock.pass_waits_until` names."""
    holder = start_puppet(machine, PUPPET, hold, path)
    try:
        uninstall = lambda: service.run("--uninstall")  # noqa: E731
        return clock.run_passing_waits(uninstall, **waits) if clock else uninstall()
    finally:
        holder.communicate()


def sat_journal_kept(name):
    """What an uninstall says of a SAT journal that it leaves, named as it lies in the data folder."""
    return ("настройки Windows остались изменены: сетевой адаптер, адреса, маршруты, DNS и фильтры режима Windows SAT "
            rf"({name}); их журнал сохранён в {DATA}")


def test_uninstall_goes_on_after_failures_and_reports_them_all(machine, service, filters):
    machine.write(SAT_JOURNAL, sat_journal("rolling_back"))
    done = service.run("--uninstall-direct")
    assert done.returncode == 1 and done.stderr.strip() == machine.read(INSTALL_REPORT) == (
        "Windows SAT recovery did not reach a terminal rollback; manual reconciliation is required; "
        + sat_journal_kept(r"sat-journal\sat-network-journal.json"))
    assert leftovers(machine) == ["Quenderwick"] and machine.read(SAT_JOURNAL) == sat_journal("rolling_back")

    # The need to restart outranks the failures, which then reach the report alone. The records lie in a folder that an
    # install made, of a service deleted since. An administrator has reconciled the journal.
    machine.path(SAT_JOURNAL).unlink()
    assert service.install().returncode == 0
    assert machine.run("sc", "delete", "QuenderwickTunService").returncode == 0
    filters.plant_barrier()
    filters.stop_engine()
    machine.write(rf"{DATA}\transition-barrier.json", "{}")
    machine.write(SAT_JOURNAL, sat_journal("rolling_back"))
    machine.set_registry(r"HKLM\Software\Microsoft\Windows\CurrentVersion", "ProgramFilesDir", r"C:\missing")
    clock = Clock(machine, reported_from=ENGINE_PAUSE)  # the opens of a stopped engine are tried again
    done = clock.run_passing_waits(lambda: service.run("--uninstall"), lasting=ENGINE_PAUSE, on="Event",
                                   of=PROGRAM.name)
    assert ENGINE_PAUSE in clock.passed
    assert (done.returncode, done.stderr) == (RESTART_REQUIRED, "")
    report = machine.read(INSTALL_REPORT)
    assert report.startswith(
        "receipt Windows TUN transition существует, но служба recovery не зарегистрирована; требуется ручное "
        "восстановление; Windows SAT journal exists but its LocalSystem recovery service is not registered; manual "
        "reconciliation is required; не удалось определить Program Files")
    assert report.endswith(sat_journal_kept(r"sat-journal\sat-network-journal.json"))
    assert leftovers(machine) == ["Quenderwick"] and "SAT recovery skipped" in service.log()
    filters.reboot()
    assert filters.now().is_open()


def test_uninstall_lifts_the_barrier_of_a_live_client_but_says_so(service, tunnel, filters):
    tunnel.begin()
    tunnel.start_candidate()
    assert filters.now().is_closed()
    done = service.run("--uninstall")
    assert done.returncode == 1
    assert done.stderr.startswith("Windows TUN transition всё ещё принадлежит активному клиенту")
    assert filters.now().is_open() and not leftovers(service.machine)
    assert "sing-box.exe" not in service.machine.processes().values()


@pytest.mark.parametrize("kind", ["file", "link"])
def test_no_way_out_is_kept_from_the_folders_by_a_file_or_link_in_their_place(machine, filters, kind):
    def run(*mode):
        filters.plant_barrier()
        done = machine.run(PROGRAM, *mode)
        assert filters.now().is_open()
        return done.returncode, done.stderr.strip()

    assert run("--force-clear-wfp") == (0, "") and not leftovers(machine)

    data_dir = machine.path(DATA)
    for mode in ("--force-clear-wfp",), ("--uninstall",), ("--uninstall-if-idle", USER_SID):
        shutil.rmtree(data_dir, ignore_errors=True)  # what the filter reset made anew
        plant_in_place_of(machine, data_dir, kind)
        theirs = look_at(data_dir)
        assert run(*mode) == (0, "")
        [aside] = machine.path("ProgramData").glob("Quenderwick.*/TunService")
        assert look_at(aside) == theirs
        aside.unlink()
        aside.parent.rmdir()


def test_uninstall_if_idle_waits_for_the_service_to_stop(service):
    def refusal(sid):
        done = service.run("--uninstall-if-idle", sid)
        assert done.returncode == 1 and done.stderr.strip() == service.machine.read(INSTALL_REPORT)
        return done.stderr

    for sid in "S-1-", "s-1-5-18", "S-1-" + "5" * 181:
        assert refusal(sid) == "некорректный SID пользователя для удаления службы\n"
    service.start()
    assert refusal(USER_SID).startswith("Режим «Туннель» сейчас используется")
    service.stop()
    assert service.run("--uninstall-if-idle", USER_SID).returncode == 0
    assert not leftovers(service.machine)


def test_an_uninstall_waits_for_an_install_that_holds_the_lock(machine, service):
    clock = Clock(machine)
    holder = start_puppet(machine, PUPPET, "--lock-file", INSTALL_LOCK)
    try:
        done = clock.run_passing_waits(lambda: service.run("--uninstall"), on="File")
        assert LOCK_PATIENCE - 1000 <= sum(clock.passed) <= LOCK_PATIENCE  # asked again each second
    finally:
        holder.communicate()
    assert (done.returncode, done.stderr.strip()) == (
        1, "другая операция установки или удаления Windows TUN service уже выполняется; повторите попытку")
    assert machine.registry(SERVICE_KEY) and service.file("service.json").exists()


def test_uninstall_if_idle_heeds_no_record_in_a_folder_that_no_install_made(machine):
    """Whoever owns it: the folder is set aside as it is, unread."""
    for stranger in False, True:
        for name in SESSION_RECORDS:
            plant_record(machine, name, stranger=stranger)
            done = machine.run(PROGRAM, "--uninstall-if-idle", USER_SID)
            # A journal set aside unread is named, with the settings that it records, which nobody put back.
            journal = name.endswith(("tuning.json", "priority.json"))
            named = f"({name}); их журнал отложен непрочитанным" in done.stderr
            assert (done.returncode, named) == (int(journal), journal)
            [aside] = machine.path("ProgramData").glob(f"Quenderwick.*/TunService/{name}")
            shutil.rmtree(aside.parent.parent)
            assert not leftovers(machine)


def test_a_folder_that_no_install_recorded_is_left_alone_by_an_uninstall_and_the_next_install(machine, service):
    """Whatever its name and owner, and however it is held, nothing in it is ours: there is nothing to forget there,
    and the next install takes up none of it."""
    name = "system-tuning.json"
    planted = rf"C:\ProgramData\Quenderwick.{'0' * 16}\TunService\{name}"
    record = machine.path(machine.write(planted, STEERING_RECORDS[name][0]))
    with held_open(machine, planted):
        done = service.run("--uninstall")
    assert (done.returncode, done.stderr) == (0, "")
    installed = service.install()
    assert installed.returncode == 0, installed.stderr
    assert not service.file(name).exists() and record.read_text() == STEERING_RECORDS[name][0]


def test_an_uninstall_says_which_records_it_could_not_forget_and_the_next_install_takes_none(machine, service):
    """The recorded folder lies set aside, a user's in its place. The uninstall carries its records over, and a scanner
    that holds one of them, shared for all but deletion, keeps it from being deleted there. That folder is ours no
    longer, so the record stays where it is, unread."""
    name = "system-tuning.json"
    malformed = STEERING_RECORDS[name][0]
    machine.write(rf"{DATA}\{name}", malformed)
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)
    aside = rf"C:\ProgramData\{product_dir.name}.{'a' * 16}\TunService"
    done = uninstall_while_held(machine, service, "--hold-shared", rf"{aside}\{name}")
    complaint = done.stderr.strip()
    assert done.returncode == 1 and complaint == machine.read(INSTALL_REPORT)
    assert rf"не удалось удалить перенесённые записи из {aside}: " in complaint
    assert "Folders" not in machine.registry(FOLDERS_KEY)

    # Ours and carried, the folder goes once nothing holds it.
    installed = service.install()
    assert installed.returncode == 0, installed.stderr
    assert not service.file(name).exists() and not machine.path(aside).parent.exists()
    service.start()


READ_PAUSE, READ_PATIENCE = 1_000, 10_000  # milliseconds between two reads of a journal held, and for all of them


def test_an_uninstall_keeps_a_journal_that_it_could_not_read_and_names_the_settings_left_changed(machine, service):
    """A scanner may hold a lane's journal for longer than the uninstall waits for it. What the journal records can then
    be put back only from it, so it stays, with the folder and the log that says why."""
    journal = service.file("system-tuning.json")
    journal.write_text("{}")
    clock = Clock(machine)  # before the uninstall starts
    with held_open(machine, rf"{DATA}\system-tuning.json"):
        uninstall = machine.start(PROGRAM, "--uninstall")
        clock.pass_waits_until(lambda: "journal unreadable at uninstall" in service.log(), "the uninstall to give up",
                               lasting=READ_PAUSE, of=PROGRAM.name)
    assert clock.ahead >= READ_PATIENCE
    complaint = uninstall.communicate()[1].decode().strip()
    assert uninstall.returncode == 1 and complaint == machine.read(INSTALL_REPORT)
    assert complaint.endswith("настройки Windows остались изменены: схема электропитания, Wi-Fi и планирование "
                              rf"мультимедиа (system-tuning.json); их журнал сохранён в {DATA}")
    assert journal.read_text() == "{}" and "left as is" in service.log()


@pytest.mark.parametrize(("name", "journal", "why"), [
    (r"sat-journal\sat-network-journal.json", "{", "failed to inspect the recovered Windows SAT journal"),
    ("sat-network-journal.json", sat_journal("rolled_back"),
     "Windows SAT found a legacy shared-root journal; manual reconciliation is required"),
])
def test_an_uninstall_keeps_a_sat_journal_that_it_did_not_see_rolled_back(machine, service, name, journal, why):
    """Only the SAT service can put back what its journal records, and this one cannot: the journal stays for an
    administrator, with the folder that an install recorded as ours, so that no install takes the service's place."""
    machine.write(rf"{DATA}\{name}", journal)
    done = service.run("--uninstall")
    complaint = done.stderr.strip()
    assert done.returncode == 1 and complaint == machine.read(INSTALL_REPORT)
    assert complaint == f"{why}; {sat_journal_kept(name)}"
    assert machine.read(rf"{DATA}\{name}") == journal and "uninstall: SAT recovery skipped" in service.log()
    assert leftovers(machine) == ["Quenderwick"] and machine.registry(FOLDERS_KEY).keys() == {"Folders"}

    refused = service.install()
    assert refused.returncode == 1 and STEERING_RECORDS[name][1] in refused.stderr
    assert machine.read(rf"{DATA}\{name}") == journal


@pytest.mark.parametrize("journal", [True, False], ids=["a SAT journal waits", "none"])
def test_an_uninstall_that_cannot_claim_the_folders_keeps_the_service_that_a_sat_journal_waits_for(machine, service,
                                                                                                   journal):
    """The service alone can roll a SAT journal back. Here the recorded folder lies set aside, and the user's folder in
    its place is held with no sharing, so the renewal cannot set it aside and the uninstall keeps off the folders."""
    if journal:
        machine.write(SAT_JOURNAL, sat_journal("committed"))
    product_dir = machine.path(DATA).parent
    set_aside_by_a_renewal(product_dir)
    waiting = rf"C:\ProgramData\{product_dir.name}.{'a' * 16}\TunService\sat-journal\sat-network-journal.json"
    # The held folder's rename and the reads of records in it are tried again for a while, and each while goes by at
    # its first pause.
    clock = Clock(machine, reported_from=RENAME_PAUSE)  # before the uninstall starts
    done = uninstall_while_held(machine, service, "--hold", rf"C:\ProgramData\{product_dir.name}", clock,
                                lasting={RENAME_PAUSE, READ_PAUSE}, on="Event", of=PROGRAM.name, by=READ_PATIENCE)
    assert done.returncode == 1 and RENAME_PAUSE in clock.passed
    kept = f"Windows TUN service оставлена зарегистрированной: только она может откатить журнал Windows SAT {waiting}"
    assert (kept in done.stderr, bool(machine.registry(SERVICE_KEY))) == (journal, journal)
