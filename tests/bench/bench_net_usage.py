"""The callback that runs for every network event of the machine, against the least that it could do."""
from tests.support.wine import BUILD


def bench_event_callback(machine, report):
    done = machine.run(BUILD / "benchmarks/net_usage.exe")
    assert done.returncode == 0, "not every event was counted"
    callback, floor, allocations = map(float, done.stdout.split())
    assert allocations == 0
    report("network event / locked hash-map update", callback, floor, "ns", 2)
