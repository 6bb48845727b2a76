"""Runs the doctest programs: each in a Wine prefix of its own, and the portable ones natively under the sanitizers."""
import subprocess

import pytest

from tests.support.wine import BUILD, ROOT

SLOW = {"supervisor", "tun_sweep"}


def programs(folder, pattern):
    found = {program.stem.removesuffix("_test"): program for program in sorted((BUILD / folder).glob(pattern))}
    cases = [pytest.param(found[name], id=name, marks=pytest.mark.slow if name in SLOW else ()) for name in found]
    return pytest.mark.parametrize("program", cases)


@programs("unit", "*_test.exe")
def test_under_wine(machine, program):
    # Wine cannot make a junction, but it shows a Unix link to a folder as one.
    machine.write(r"C:\junction-target\kept.txt", "kept")
    machine.path(r"C:\holds-junction").mkdir()
    machine.path(r"C:\holds-junction\junction").symlink_to(machine.path(r"C:\junction-target"))
    machine.path(r"C:\holds-links\nested\below").mkdir(parents=True)
    machine.path(r"C:\holds-links\nested\below\junction").symlink_to(machine.path(r"C:\junction-target"))
    machine.path(r"C:\holds-links\nested\file-link").symlink_to(machine.path(r"C:\junction-target\kept.txt"))
    # Names that differ in letter case alone, which Wine keeps apart where the Unix folder does.
    for name in "identity.json", "IDENTITY.JSON", "cleanup-error.log", "Cleanup-Error.log":
        machine.write(rf"C:\holds-twins\{name}", "")

    done = machine.run(machine.write(rf"C:\unit\{program.name}", program), "--no-colors", timeout=600)
    assert done.returncode == 0 and "Status: SUCCESS" in done.stdout, done.stdout + done.stderr


@pytest.mark.slow
def test_launch_through_a_link_above_the_runtime_root(machine):
    # The link stands for a junction, or a volume mounted in a folder, on the way to Program Files.
    folder = machine.path(r"C:\Program Files")
    folder.rename(folder.with_name("Program Files.real"))
    folder.symlink_to(folder.with_name("Program Files.real"))

    program = machine.write(r"C:\unit\supervisor_test.exe", BUILD / "unit/supervisor_test.exe")
    done = machine.run(program, "--no-colors", "--no-skip", "-tc=a launch whose stage a stop could not hold*")
    assert done.returncode == 0 and "test cases: 1 | 1 passed" in done.stdout, done.stdout + done.stderr


@programs("native/unit", "*_test")
def test_natively(program):
    done = subprocess.run([program, "--no-colors"], cwd=ROOT, capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, done.stdout + done.stderr
