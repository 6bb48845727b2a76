"""Steers the stand-ins, and tells what they did; tests/standins/controls.hpp is the other side.

Each stand-in's source opens with its knobs and faults. A fault named "hang..." lasts until it is cleared.
"""
import json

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
