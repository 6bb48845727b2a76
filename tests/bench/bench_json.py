"""The JSON reader against a well-known one, and against itself on hostile input of growing size."""
import json
import subprocess

import pytest

from tests.support.wine import BUILD

KIB, MIB = 1 << 10, 1 << 20


@pytest.fixture
def measure(tmp_path):
    def milliseconds(reader, text, verdict="accepted"):
        (tmp_path / "input").write_text(text, encoding="utf-8")
        output = subprocess.check_output([BUILD / "bench/benchmarks/json", reader, tmp_path / "input"], text=True)
        least, said = output.split(" ", 1)
        assert said.startswith(verdict), said[:200]
        return float(least)

    return milliseconds


@pytest.fixture
def measure_in_turns(tmp_path):
    """The least times of `reader` and of the peer, taken in turns within one run."""
    def milliseconds(reader, text):
        (tmp_path / "input").write_text(text, encoding="utf-8")
        output = subprocess.check_output([BUILD / "bench/benchmarks/json", reader, "peer", tmp_path / "input"],
                                         text=True)
        own, peer, said = output.split(" ", 2)
        assert said.startswith("accepted"), said[:200]
        return float(own), float(peer)

    return milliseconds


def filled(size, document):
    """The text of `document(n)` for the n that brings it just under `size` bytes."""
    def text(n):
        return json.dumps(document(n), separators=(",", ":"), ensure_ascii=False)

    one, two = len(text(1).encode()), len(text(2).encode())
    whole = text(1 + (size - one) // (two - one))
    assert 0.98 * size < len(whole.encode()) <= size
    return whole


def domains(n):
    return [f"host{n:06}-{i}.example.org" for i in range(8)]


def zapret_request(n):
    manifest = {"path": r"C:\App\manifest.json", "file_name": "manifest.json", "sha256": "a" * 64, "size": 9}
    return {"type": "zapret_start", "protocol": 35, "lane": 7, "manifest": manifest, "signature": "s" * 300,
            "files_dir": r"C:\App", "strategy": "general", "exclude": ["203.0.113.7"],
            "lists": [{"id": f"list-{i:06}", "domains": domains(i), "strategy": "general"} for i in range(n)]}


def sing_box_config(n):
    outbounds = [{"type": "socks", "tag": f"Сервер {i:06}", "server": "203.0.113.7", "server_port": 443,
                  "tls": {"enabled": True, "server_name": "example.org", "alpn": ["h2", "http/1.1"]}} for i in range(n)]
    rules = [{"domain_suffix": domains(i), "port": [80, 443], "outbound": f"Сервер {i:06}"} for i in range(n)]
    return {"log": {"output": "core.log"}, "outbounds": outbounds,
            "route": {"rules": rules, "rule_set": [{"type": "local", "path": "C:/rules/a.srs"}]}}


@pytest.mark.parametrize("name, reader, size, document, at_most", [
    ("128 KiB request", "request", 128 * KIB, zapret_request, 0.5),
    ("16 MiB configuration", "config", 16 * MIB, sing_box_config, 0.25),
])
def bench_against_the_peer(report, measure_in_turns, name, reader, size, document, at_most):
    text = filled(size, document)
    report(f"read a {name} / nlohmann", *measure_in_turns(reader, text), "ms", at_most=at_most)


def many_keys(n):
    return "{" + "".join(f'"k{n - i:07}":0,' for i in range(n)) + '"type":"hello"}'


@pytest.mark.parametrize("name, reader, verdict, hostile", [
    ("keys of a request", "request", "unknown field", many_keys),
    ("keys of a configuration", "config", "accepted", many_keys),
    ("keys of a value", "value", "accepted", many_keys),
    ("digits of a number", "value", "number out of range", lambda n: "9" * 20 * n),
])
def bench_growth_on_hostile_input(report, measure, name, reader, verdict, hostile):
    small, large = (measure(reader, hostile(n), verdict) for n in (10_000, 80_000))
    report(f"8 times the {name} / 8 times the time", large, 8 * small, "ms", at_most=2.5)
