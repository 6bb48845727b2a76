"""Steers the stand-ins, and tells what they did; tests/standins/controls.hpp is the other side.

Each stand-in's source opens with its knobs and faults. A fault named "hang..." lasts until it is cleared.
"""
import json
from concurrent.futures import ThreadPoolExecutor

from tests.support.wine import STANDINS, wait_until

CONFINE = STANDINS / "confine.exe"
PUPPET = STANDINS / "puppet.exe"
CONTROLS = r"C:\standins"


class Knobs:
    """The stand-ins' state, one small file for each value."""

    def __init__(self, machine):
        self.folder = machine.path(CONTROLS)

    def __getitem__(self, name):
        """A number or a text; None when the knob is not set."""
        try:
            text = (self.folder / name).read_text()
        except FileNotFoundError:
            return None
        return int(text) if text.isdigit() else text

    def __setitem__(self, name, value):
        file = self.folder / name
        if value is None:
            return file.unlink(missing_ok=True)
        draft = file.with_suffix(".draft")
        draft.parent.mkdir(parents=True, exist_ok=True)
        draft.write_text(str(value))
        draft.replace(file)

    def update(self, values):
        for name, value in values.items():
            self[name] = value


class Clock:
    """The monotonic clock of the programs that start once it is made. It runs ahead of Windows' only as far as the test
    moves it, and it moves only past a wait that a program has begun (tests/standins/version/clock.hpp). Those
    programs tell of each wait of `reported_from` milliseconds or more."""

    def __init__(self, machine, reported_from=1_000):
        self.machine = machine
        self.knobs = Knobs(machine)
        self.knobs["clock-reported-from"] = reported_from
        self.knobs["clock-ahead"] = 0
        self.passed = []  # the waits that it moved past, in milliseconds
        self._seen = 0

    def pass_waits_until(self, condition, what, lasting=None, on=None, of=None, by=None):
        """Until the condition holds, moves the clock past each wait that a program tells of: of `lasting` milliseconds
        (a number, or a set of them), or of any length; for an object of the kind `on` ("Mutant", "Event", ...), or of
        any kind; in the program whose file is named `of`, or in any. Where `by` milliseconds are given and are more,
        it moves by them: the time of many short waits goes by at the first."""
        lengths = {lasting} if isinstance(lasting, int) else lasting

        def moved():
            if outcome := condition():
                return outcome
            lines = self.machine.read(rf"{CONTROLS}\clock.calls").split("\n")[:-1]  # the last may be half written
            begun = [json.loads(line) for line in lines]
            due = [wait["ms"] for wait in begun[self._seen:]
                   if (lengths is None or wait["ms"] in lengths) and on in (None, wait["on"])
                   and of in (None, wait["program"])]
            self._seen = len(begun)
            if due:
                self.knobs["clock-ahead"] += max(by or 0, *due)
                self.passed += due
            return False

        return wait_until(moved, what)

    @property
    def ahead(self):
        """How far, in milliseconds, the clock has been moved on."""
        return self.knobs["clock-ahead"]

    def run_passing_waits(self, run, **waits):
        """What `run` returns, while the clock moves past each wait that `pass_waits_until` would."""
        with ThreadPoolExecutor(1) as pool:
            done = pool.submit(run)
            self.pass_waits_until(done.done, "the program to end", **waits)
            return done.result()


def set_fault(machine, who, fault):
    """`who` is "supervisor", "core", a script, such as "stop" or "qos-apply", or "NetQos", which "missing" takes away
    from the QoS scripts. The fault "" is none."""
    Knobs(machine)[f"fail/{who}"] = fault


def calls(machine, who):
    """One dictionary for each time that it ran. "core-shutdown" counts the cores that ended because they were asked."""
    return [json.loads(line) for line in machine.read(rf"{CONTROLS}\{who}.calls").split("\n")[:-1]]


def hang_script(machine, script, cause):
    """Returns what `cause` does, once that has led to the script, which then hangs until its fault is cleared."""
    earlier = len(calls(machine, script))
    set_fault(machine, script, "hang")
    outcome = cause()
    wait_until(lambda: len(calls(machine, script)) > earlier, f"the {script} script")
    return outcome


def run_unelevated(machine, program, *arguments, **options):
    return machine.run(CONFINE, "unelevated", program, *arguments, **options)


def firewall_rules(machine):
    """{name: program}"""
    folder = rf"{CONTROLS}\firewall"
    return {rule.name: machine.read(rf"{folder}\{rule.name}") for rule in machine.path(folder).glob("*")}


def add_firewall_rule(machine, name, program):
    machine.write(rf"{CONTROLS}\firewall\{name}", program)


def qos_policies(machine):
    """The active store, as {name in lower case: what the policy was created from}."""
    return json.loads(machine.read(rf"{CONTROLS}\qos.json") or "{}")


def set_qos_policies(machine, policies):
    machine.write(rf"{CONTROLS}\qos.json", json.dumps(policies))
