"""`ctest` runs, between its two presets, the very tests that `./dev test` runs."""
import json
import subprocess
import sys

from tests.support.wine import BUILD, ROOT

NO_CONFIGURATION = 5  # pytest's code when nothing was selected


def collected(*arguments):
    """The node IDs that pytest would run for these arguments, without the ones that only spread the work."""
    if "-n" in arguments:
        at = arguments.index("-n")
        arguments = arguments[:at] + arguments[at + 2:]
    done = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider",
                           "-o", "addopts=--import-mode=importlib", *arguments],
                          cwd=ROOT, capture_output=True, text=True)
    assert done.returncode in (0, NO_CONFIGURATION), done.stdout + done.stderr
    return {line for line in done.stdout.splitlines() if "::" in line}


def ctest_entries(folder):
    listed = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"], capture_output=True, text=True,
                            check=True)
    return json.loads(listed.stdout)["tests"]


def run_by_ctest():
    ran, node_ids = set(), []
    for entry in ctest_entries(BUILD):
        command = entry["command"]
        assert command[1:3] == ["-m", "pytest"], f"{entry['name']} runs no pytest: {command}"
        arguments = command[3:]
        if any(argument.startswith("-") for argument in arguments):
            ran |= collected(*arguments)
        else:
            node_ids += arguments  # collected at once, which is faster by far
    ran |= collected(*node_ids)
    # The native preset runs each program as itself, where `./dev test` runs it through pytest.
    if (BUILD / "native/CTestTestfile.cmake").exists():
        native = ctest_entries(BUILD / "native")
        ran |= {f"tests/unit/test_units.py::test_natively[{entry['name']}]" for entry in native}
    return ran


def test_ctest_runs_what_dev_test_runs():
    wanted = collected("tests/unit", "tests/e2e")
    if not (BUILD / "native/CTestTestfile.cmake").exists():
        wanted = {test for test in wanted if "::test_natively[" not in test}
    ran = run_by_ctest()
    assert sorted(wanted - ran) == [] and sorted(ran - wanted) == []
