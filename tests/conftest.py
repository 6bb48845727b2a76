"""The fixtures that all tests share, their order, and the run's closing line."""
import pytest

pytest.register_assert_rewrite("tests.support")  # before its import, so that its assertions show their values

from tests.support import desktop
from tests.support.filters import Filters
from tests.support.service import APP, Service, lay_out_application
from tests.support.standins import Knobs
from tests.support.tunnel import Tunnel
from tests.support.wine import Machine


@pytest.fixture
def machine():
    with Machine() as fresh:
        yield fresh


@pytest.fixture
def service(machine):
    """Installed; its first request starts it."""
    lay_out_application(machine.path(APP))
    return Service(machine)


@pytest.fixture
def tunnel(service):
    return Tunnel(service)


@pytest.fixture
def filters(machine):
    return Filters(machine)


@pytest.fixture
def knobs(machine):
    return Knobs(machine)


@pytest.fixture
def absent(machine):
    """The desktop application before it has started. A test must take every start and request that it causes."""
    desktop.install(machine)
    with desktop.Desktop(machine) as application:
        yield application
        assert application.is_undisturbed()


@pytest.fixture
def running(absent):
    absent.start()
    return absent


def pytest_collection_modifyitems(items):
    items.sort(key=lambda item: not item.get_closest_marker("slow"))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    if report.failed and report.when == "call" and "machine" in item.funcargs:
        report.sections += item.funcargs["machine"].logs().items()


def pytest_unconfigure(config):
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter and not hasattr(config, "workerinput"):
        passed, failed, errors = (len(reporter.stats.get(outcome, [])) for outcome in ("passed", "failed", "error"))
        reporter.write_line(f"{passed} passed, {failed + errors} failed")
