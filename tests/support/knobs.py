"""The state of the power, WLAN and tracing stand-ins: one small file for each value. Their sources name the knobs."""
from tests.support.standins import CONTROLS


class Knobs:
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
