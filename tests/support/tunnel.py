"""A client's side of the tunnel requests: it remembers its barrier and its run, as the desktop application does."""
import json

from tests.support import standins

RECORDS = ["runtime.json", "start-completion.json", "transition-completion.json", "transition-barrier.json"]


class Refused(Exception):
    """The service answered "error"."""


class Tunnel:
    """Each request returns the type of its answer, which is kept whole in `answer`, or raises `Refused`."""

    def __init__(self, service, client=None):
        self.service = service
        self.client = client or service.client
        self.barrier = self.run = self.answer = None
        self._generation = 0
        self._last = None

    def _ask(self, type, **fields):
        self._last = type, fields
        self.answer = self.client.request(type, **fields)
        if self.answer["type"] == "error":
            raise Refused(self.answer["message"])
        self.barrier = self.answer.get("barrier", self.barrier)
        self.run = self.answer.get("run", self.run)
        return self.answer["type"]

    def repeat(self):
        """The last request once more, as if its answer had been lost."""
        type, fields = self._last
        return self._ask(type, **fields)

    def active(self):
        """The run that the service reports to this client, if any."""
        return self.client.request("hello")["active"]

    def start(self, engine="sing-box", config=None):
        """Outside any transition."""
        return self._ask("start", **standins.start_fields(self.service, engine, config))

    def stop(self):
        return self._ask("stop", run=self.run)

    def begin(self):
        self._generation += 1
        return self._ask("begin_transition", owner_generation=self._generation)

    def start_candidate(self, engine="sing-box", config=None):
        return self._ask("start", **standins.start_fields(self.service, engine, config), transition=self.barrier,
                         route_proof=standins.ROUTE_PROOF)

    def verify(self):
        return self._ask("verify_transition", barrier=self.barrier)

    def release(self):
        return self._ask("release_transition", barrier=self.barrier, run=self.run)

    def stop_candidate(self):
        return self._ask("stop_for_transition", barrier=self.barrier, run=self.run)

    def abort(self):
        return self._ask("abort_transition", barrier=self.barrier)

    def core_path(self):
        return rf"{self.run['cleanup_path']}\{self.run['core_name']}"

    def core_runs(self):
        return self.service.machine.processes().get(self.run["core_pid"]) == self.run["core_name"]


def records(service):
    """{name: content} of the tunnel's record files that exist."""
    return {name: json.loads(service.file(name).read_text()) for name in RECORDS if service.file(name).exists()}
