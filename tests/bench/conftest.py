"""A benchmark measures the product and its floor or peer in one run. The rows of all make one table."""
import pytest

ROWS = [("benchmark", "figure", "floor or peer", "ratio", "target", "")]


@pytest.fixture
def report():
    def add(name, figure, floor, unit, at_most):
        """Fails the benchmark when `figure` is more than `at_most` times `floor`."""
        met = figure <= at_most * floor
        ROWS.append((name, f"{figure:.4g} {unit}", f"{floor:.4g} {unit}", f"{figure / floor:.2f}", f"<= {at_most:g}",
                     "" if met else "MISSED"))
        assert met, ROWS[-1]

    return add


def pytest_terminal_summary(terminalreporter):
    widths = [max(map(len, column)) for column in zip(*ROWS)]
    for row in ROWS:
        terminalreporter.write_line("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
