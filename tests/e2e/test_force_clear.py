"""The mode "--force-clear-wfp": the way out for a machine that a barrier has cut off."""
import pytest

from tests.support.filters import ENGINE_PAUSE, STORE
from tests.support.installer import start_puppet
from tests.support.service import DATA, INSTALL_LOCK, LOCK_PATIENCE, PROGRAM
from tests.support.standins import PUPPET, Clock
from tests.support.tunnel import RECORDS


@pytest.fixture(autouse=True)
def cut_off(machine, filters, service):
    """A barrier beside a foreign filter, with corrupt records in the folder of a service that has been deleted."""
    assert machine.run("sc", "delete", "QuenderwickTunService").returncode == 0
    machine.path(rf"{DATA}\service.json").unlink()
    filters.plant_foreign()
    named = filters.plant_barrier()[0]
    for name in RECORDS:
        machine.write(rf"{DATA}\{name}", f'{{"baseline_filters":[{{"key":"{named.upper()}"\0')
    machine.write(r"C:\service.exe", PROGRAM)
    filters.reboot()
    assert filters.now().is_closed()


def force_clear(machine):
    """The whole exit code, which Unix would cut to 8 bits, and what the program said."""
    done = machine.run(machine.write(r"C:\clear.bat", "@C:\\service.exe --force-clear-wfp\r\n@echo %errorlevel%\r\n"))
    return int(done.stdout), done.stderr


def records(machine):
    return {file.name for file in machine.path(DATA).glob("*.json")}


def only_the_foreign_filter_is_left(policy):
    return policy.is_open() and not policy.passes(port=25) and len(policy.filters) == 1


def test_it_removes_the_barrier_and_the_receipts(machine, filters):
    assert force_clear(machine)[0] == 0
    assert only_the_foreign_filter_is_left(filters.now())
    assert records(machine) == {"runtime.json"}
    assert "force-clear removed 8 WFP transition filters" in machine.read(rf"{DATA}\service.log")


def test_while_an_install_holds_the_lock_it_clears_the_filters_and_keeps_off_the_folder(machine, filters):
    """The install may be renewing the folder, and the records there are not for this run to read or delete."""
    clock = Clock(machine)
    holder = start_puppet(machine, PUPPET, "--lock-file", INSTALL_LOCK)
    try:
        assert clock.run_passing_waits(lambda: force_clear(machine), on="File")[0] == 0
        assert LOCK_PATIENCE - 1000 <= sum(clock.passed) <= LOCK_PATIENCE  # asked again each second
    finally:
        holder.communicate()
    assert only_the_foreign_filter_is_left(filters.now())
    assert records(machine) == set(RECORDS)


@pytest.mark.parametrize("refusal, engine_down", [
    (lambda filters: filters.stop_engine(), True),
    # With the engine up, its filters stay until the restart.
    (lambda filters: filters.fail("FwpmTransactionCommit0"), False),
], ids=["engine down", "commit refused"])
def test_where_the_engine_will_not_remove_them_it_purges_the_store_and_asks_for_a_restart(machine, filters, refusal,
                                                                                          engine_down):
    refusal(filters)
    clock = Clock(machine, reported_from=ENGINE_PAUSE)  # the opens of a stopped engine are tried again
    assert clock.run_passing_waits(lambda: force_clear(machine), lasting=ENGINE_PAUSE, on="Event",
                                   of="service.exe")[0] == 3010
    assert (ENGINE_PAUSE in clock.passed) == engine_down
    assert records(machine) == {"runtime.json"}
    assert ("purge scanned=9 deleted_named=1 deleted_matched=7 kept_referenced=0 failed=0"
            in machine.read(rf"{DATA}\service.log"))
    assert filters.now().is_closed()
    filters.reboot()
    assert only_the_foreign_filter_is_left(filters.now())


def test_a_purge_that_may_have_left_a_filter_fails_and_keeps_the_receipts(machine, filters):
    # Wine enforces no access lists, but a name that is not valid UTF-16 makes a value just as unreadable to us.
    script = f'\ufeffWindows Registry Editor Version 5.00\r\n\r\n[{STORE}]\r\n"\ud800"=hex:00\r\n'
    machine.run("reg", "import", machine.write(r"C:\odd.reg", script.encode("utf-16-le", "surrogatepass")))
    filters.fail("FwpmTransactionCommit0")

    code, said = force_clear(machine)
    assert code == 1
    assert "0x00000005; резервная очистка хранилища BFE не удалась: scanned=10" in said and "failed=1" in said
    assert records(machine) == set(RECORDS)
