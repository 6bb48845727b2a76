"""The command-line client against a program that does nothing, and the host at rest."""
import re
import statistics
import time
from pathlib import Path

from tests.support.desktop import CLI, Browser, Desktop, install
from tests.support.wine import BIN, BUILD

ROUNDS = 101


def bench_start_up(machine, report):
    install(machine)
    empty = machine.write(CLI.replace("quenderwick.exe", "empty.exe"), BUILD / "benchmarks/empty.exe")
    times = {"empty": [], "--version": [], "status": []}
    with Desktop(machine) as desktop:
        desktop.start(manner="alone")
        for name in [*times] * ROUNDS:
            began = time.perf_counter()
            with machine.start(empty if name == "empty" else CLI, name) as child:
                assert child.wait() == 0, (name, child.stderr.read())
            times[name].append((time.perf_counter() - began) * 1000)

    floor = statistics.median(times["empty"])
    report("quenderwick --version", statistics.median(times["--version"]), floor, "ms", 1.25)
    report("quenderwick status", statistics.median(times["status"]), floor, "ms", 1.4)


def bench_size(report):
    report("quenderwick.exe size", (BIN / "quenderwick.exe").stat().st_size / 1024, 1024, "KiB", 1)


def bench_idle_host(machine, report):
    """While it follows a running application, the host has nothing to poll."""
    def wake_ups():
        tasks = Path(f"/proc/{browser.host.pid}/task").glob("*/status")
        return sum(int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", task.read_text(), re.M)[1]) for task in tasks)

    install(machine)
    with Desktop(machine) as desktop:
        desktop.start()
        with Browser(machine, direct=True) as browser:
            desktop.next_call("watch").reply("event", {})
            browser.next_for(None)
            time.sleep(1)
            before = wake_ups()
            time.sleep(5)
            report("idle host, wake-ups in 5 s", wake_ups() - before, 1, "times", 0)
