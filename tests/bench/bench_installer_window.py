"""Painting the installer's window, against the time that its animation allows."""
from tests.support.wine import BUILD


def bench_frame(machine, report):
    frame = float(machine.run(BUILD / "benchmarks/installer_frame.exe").stdout)
    report("installer: a frame at 200 %, against the animation's tick", frame, 16, "ms", 1)
