"""A silent install of 200 MiB against the bare work that it needs, its memory, and the size of the installer."""
import random
import shutil
import time
import zipfile

from tests.support.installer import BARE, SETUP, USER_DIR, put_installer, seed_webview2
from tests.support.wine import BUILD

MIB = 1 << 20
SIZES = {"quenderwick-desktop.exe": 60, "sing-box.exe": 50, "mihomo.exe": 40, "xray.exe": 30, "geoip.dat": 20}


def like_a_program(size):
    """Deflates to a little more than half."""
    return random.Random(size).randbytes(size).translate(bytes(byte % 16 for byte in range(256)))


def deflated_ranges(installer):
    """The offset and the length of every entry's data. The packer writes no extra fields."""
    with zipfile.ZipFile(installer) as package:
        return [number for entry in package.infolist()
                for number in (entry.header_offset + 30 + len(entry.filename), entry.compress_size)]


def measure(machine, *command):
    """Seconds, and the most MiB that were ever resident, Wine's own included."""
    shutil.rmtree(machine.path(USER_DIR), ignore_errors=True)
    machine.path(USER_DIR).mkdir()
    started, peak = time.perf_counter(), 0
    child = machine.start(*command)
    while child.poll() is None:
        with open(f"/proc/{child.pid}/status") as status:
            peak = max([peak, *(int(line.split()[1]) for line in status if line.startswith("VmHWM"))])
        time.sleep(0.01)
    assert child.returncode == 0, child.stderr.read()
    return time.perf_counter() - started, peak / 1024


def bench_install(machine, report):
    seed_webview2(machine)
    put_installer(machine, files={name: like_a_program(size * MIB) for name, size in SIZES.items()})
    floor = [BUILD / "benchmarks/install_floor.exe", SETUP, USER_DIR, *deflated_ranges(machine.path(SETUP))]
    runs = [(measure(machine, SETUP, "/S"), measure(machine, *floor)) for _ in range(3)]
    installs, floors = zip(*runs)

    archive = (machine.path(SETUP).stat().st_size - BARE.stat().st_size) / MIB
    report("installer: peak memory, against archive + largest file + 32 MiB", max(peak for _, peak in installs),
           archive + max(SIZES.values()) + 32, "MiB", 1)
    report("installer: silent install of 200 MiB", min(installs)[0], min(floors)[0], "s", 1.3)


def bench_size(report):
    report("installer: the bare program, against 1.5 MiB", BARE.stat().st_size / MIB, 1.5, "MiB", 1)
