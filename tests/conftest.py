"""The fixtures that all tests share, and the run's closing line."""
import pytest

from tests.support.wine import Machine


@pytest.fixture
def machine():
    with Machine() as fresh:
        yield fresh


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
