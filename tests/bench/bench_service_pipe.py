"""A request to the service against a bare echo, and what ten thousand requests leave behind."""
from statistics import median

from tests.support.service import HELLO, PIPE
from tests.support.wine import BUILD, wait_until

ECHO = BUILD / "benchmarks/pipe_echo.exe"


def bench_hello(service, report):
    client = service.client
    service.machine.start(ECHO)
    wait_until(lambda: client.attempt("time", "echo", 1, HELLO.hex()), "the echo's pipe")
    assert client.request("hello")["type"] == "hello"

    def round_trips(count):
        return [int(client.command("time", pipe, count, HELLO.hex())) / 1000 for pipe in (PIPE, "echo")]

    def usage():
        return map(int, service.machine.run(ECHO, service.status().pid).stdout.split())

    round_trips(500)
    handles, memory = usage()
    hello, echo = map(median, zip(*(round_trips(500) for _ in range(20))))
    later_handles, later_memory = usage()
    report("service: hello, against a bare echo", hello, echo, "ms", 10)
    report("service: handles after 10,000 requests, against before", later_handles, handles, "", 1.05)
    report("service: memory after 10,000 requests, against before", later_memory / 2**20, memory / 2**20, "MiB", 1.05)
