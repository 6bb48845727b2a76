"""The tunnel runtime of the shipped service, with the stand-ins of PowerShell, the cores, the routes and the engine."""
from contextlib import suppress

import pytest

from tests.support import standins
from tests.support.standins import Clock
from tests.support.filters import ENGINE_DOWN, ENGINE_PAUSE, LOOPBACK, STORE, SYSTEM
from tests.support.moves import OnOpen
from tests.support.service import RUNNING, SERVICE_EXE, STOP_PENDING, WindowsError
from tests.support.tunnel import ROUTE_PROOF, RUNTIME_ROOT, Refused, records, stage_of, tun_config
from tests.support.wine import wait_until

ERROR_SERVICE_SPECIFIC_ERROR = 1066
WATCH_PACE = 10_000  # milliseconds between two passes of the orphan cleanup


def leftovers(machine):
    """Stages and ingress folders."""
    root = machine.path(RUNTIME_ROOT)
    return [*root.glob("*/run-*"), *root.glob(".ingress-*")]


def test_a_tunnel_starts_outlives_a_killed_service_and_stops(machine, service, tunnel):
    assert tunnel.start("xray") == "started"
    run = tunnel.run
    assert tunnel.core_runs()

    service.kill()
    assert tunnel.active() == run
    assert tunnel.repeat() == "started" and tunnel.run == run
    assert len(standins.calls(machine, "core")) == 1

    assert tunnel.stop() == "stopped"
    assert not tunnel.core_runs() and tunnel.active() is None
    assert records(service) == {} and leftovers(machine) == []


def test_nothing_leaks_while_one_candidate_hands_over_to_the_next(machine, service, tunnel, filters):
    foreign = filters.plant_foreign()
    assert tunnel.begin() == "transition_begun"
    assert tunnel.verify() == "transition_verified"
    assert filters.now().is_closed() and filters.now().is_open(LOOPBACK)
    begun = len(filters.history())
    assert tunnel.begin() == "transition_begun"

    with pytest.raises(Refused, match="не совпадает с подтверждением"):
        tunnel.start_candidate(config=tun_config("sing-box", ROUTE_PROOF | {"interface_name": "x"}))
    assert standins.calls(machine, "core") == []

    standins.set_fault(machine, "core", "no-routes")
    assert tunnel.start_candidate() == "started"
    first = tunnel.core_path()
    assert filters.now().ways(program=first, user=SYSTEM) == {"out4", "out6"}
    assert filters.now().is_closed(program=first)
    assert tunnel.release() == "transition_release_retained"
    assert tunnel.stop_candidate() == "transition_stopped"
    assert filters.now().is_closed(program=first, user=SYSTEM) and not tunnel.core_runs()

    standins.set_fault(machine, "core", "")
    assert tunnel.start_candidate("mihomo") == "started"
    service.kill()
    assert tunnel.active() == tunnel.run
    assert all(policy.is_closed() for policy in filters.history()[begun - 1:])

    assert tunnel.release() == "transition_released"
    assert filters.now().is_open() and tunnel.core_runs()
    assert tunnel.repeat() == "transition_released"
    assert tunnel.stop() == "stopped"
    assert records(service) == {} and leftovers(machine) == []
    assert filters.now().keys() == [foreign]


def test_the_barrier_of_a_killed_client_is_lifted(machine, service, tunnel, filters):
    clock = Clock(machine)  # before the first request starts the service
    tunnel.begin()
    tunnel.start_candidate()
    service.client.exit()
    clock.pass_waits_until(lambda: records(service) == {}, "the orphan cleanup", on="Event", of=SERVICE_EXE)
    assert filters.now().is_open()
    assert not tunnel.core_runs() and leftovers(machine) == []


def test_what_a_candidate_keeps_in_its_stage_goes_with_it_when_its_owner_exits(machine, service, tunnel, filters):
    clock = Clock(machine)  # before the first request starts the service
    tunnel.begin()
    tunnel.start_candidate(config=tun_config("sing-box") | {"outbounds": [{"type": "tor", "data_directory": "tor"}]})
    kept = machine.path(stage_of(tunnel.run["run_id"])) / "tor"
    assert (kept / "keys/secret_id_key").is_file()
    # What a core may also leave there: a read-only file, deep below names that take its path past 260 characters.
    deep = kept / "cache" / ("n" * 120) / ("m" * 120)
    deep.mkdir(parents=True)
    (deep / "locked").write_text("x")
    (deep / "locked").chmod(0o444)

    service.client.exit()
    clock.pass_waits_until(lambda: records(service) == {}, "the orphan cleanup", on="Event", of=SERVICE_EXE)
    assert filters.now().is_open()
    assert not tunnel.core_runs() and leftovers(machine) == []


def test_a_service_stop_puts_the_barrier_back_around_a_released_run(service, tunnel, filters):
    tunnel.begin()
    tunnel.start_candidate()
    tunnel.release()
    assert service.stop() == 0
    assert filters.now().is_closed() and not tunnel.core_runs()
    assert tunnel.repeat() == "transition_release_runtime_stopped"

    filters.reboot()
    service.reboot()
    assert filters.now().is_closed()
    service.start()
    assert filters.now().is_open() and records(service) == {}


def test_a_service_stop_is_refused_when_the_barrier_cannot_be_put_back(service, tunnel, filters):
    clock = Clock(service.machine, reported_from=ENGINE_PAUSE)  # before the first request starts the service
    tunnel.begin()
    tunnel.start_candidate()
    tunnel.release()
    filters.hang("FwpmEngineOpen0", ENGINE_DOWN)
    service.request_stop()
    # The control manager sees the stop under way while its first attempt waits for the engine.
    wait_until(lambda: service.status().state == STOP_PENDING, "the stop to be reported as under way")
    filters.stop_engine()
    filters.let_go()

    def serves_again():
        with suppress(WindowsError, Refused):
            return tunnel.repeat() == "transition_released"

    # The open that was held fails, and so do the four more tries that follow it, while a request waits its turn.
    clock.run_passing_waits(lambda: wait_until(serves_again, "the service to answer again"), lasting=ENGINE_PAUSE,
                            on="Event", of=SERVICE_EXE)
    assert ENGINE_PAUSE in clock.passed
    assert service.status().state == RUNNING and filters.now().is_open() and tunnel.core_runs()
    # A service has no console: the reason is in its own log.
    assert ("отказала SCM shutdown без fail-closed blocker: Служба фильтрации Windows (BFE) не запущена"
            in service.log())


@pytest.mark.parametrize("first", ["cleanup", "stop"])
def test_beside_an_engine_stopped_at_start_up_a_dead_owners_barrier_goes_from_the_store_and_the_service_stops(
        machine, service, tunnel, filters, first):
    def stored():
        return {name.strip("{}").lower() for name in machine.registry(STORE) or {}}

    # Each open of the stopped engine is tried five times, and the clock passes the pauses in between.
    clock = Clock(machine, reported_from=ENGINE_PAUSE)  # before the first request starts the service
    engine_pauses = {"lasting": ENGINE_PAUSE, "on": "Event", "of": SERVICE_EXE}

    def hello():
        return clock.run_passing_waits(lambda: service.new_client().request("hello"), **engine_pauses)["type"]

    tunnel.begin()
    barrier = set(filters.now().keys())
    assert len(barrier) == 8 and barrier <= stored()
    service.kill()
    service.client.exit()
    filters.stop_engine()

    assert hello() == "hello"
    assert "(keeping service restartable): Служба фильтрации Windows (BFE) не запущена" in service.log()
    if first == "stop":
        # Before the cleanup's passes: the stop cannot lift the barrier, and nothing starts the service again.
        assert clock.run_passing_waits(service.stop, **engine_pauses) == ERROR_SERVICE_SPECIFIC_ERROR
        assert service.log().count("orphan cleanup failed") <= 1  # at most the pass at the start
    else:
        clock.pass_waits_until(lambda: not barrier & stored(), "the purge of the dead owner's filters",
                               lasting={ENGINE_PAUSE, WATCH_PACE}, on="Event", of=SERVICE_EXE)
        assert hello() == "hello"
        assert clock.run_passing_waits(service.stop, **engine_pauses) == 0
    assert ENGINE_PAUSE in clock.passed
    assert not barrier & stored() and records(service) == {} and filters.now().is_closed()

    filters.reboot()
    assert filters.now().is_open()


def test_a_start_that_is_cut_off_is_given_up_behind_the_barrier(machine, service, tunnel, filters):
    tunnel.begin()
    filters.crash_after("FwpmTransactionCommit0")
    with pytest.raises(WindowsError):
        tunnel.start_candidate()
    service.wait_until_stopped()
    assert len(filters.now().keys()) == 10

    assert tunnel.repeat() == "start_runtime_stopped"
    assert len(filters.now().keys()) == 8 and leftovers(machine) == []
    assert tunnel.abort() == "transition_aborted"
    assert filters.now().is_open()


@pytest.mark.parametrize("after_the_stop", ["repeat", "abort"])
def test_a_deletion_that_fails_once_is_taken_up_by_the_owners_next_request(tunnel, filters, after_the_stop):
    foreign = filters.plant_foreign()
    tunnel.begin()
    tunnel.start_candidate()
    filters.fail("FwpmTransactionCommit0")
    with pytest.raises(Refused, match="0x00000005"):
        tunnel.stop_candidate()
    assert not tunnel.core_runs() and filters.now().is_closed()

    if after_the_stop == "repeat":
        assert tunnel.repeat() == "transition_stopped"
        filters.fail("FwpmTransactionCommit0")
        with pytest.raises(Refused, match="0x00000005"):
            tunnel.abort()
        assert filters.now().is_closed()
        assert tunnel.repeat() == "transition_aborted"
    else:
        assert tunnel.abort() == "transition_aborted"
    assert filters.now().keys() == [foreign]


@pytest.mark.parametrize("engine", ["sing-box", "mihomo"])
def test_a_local_rule_file_is_read_from_its_copy_and_not_through_a_link_put_in_its_place(machine, tunnel, engine):
    machine.write(r"C:\rules\own.srs", "the client's rules")
    machine.write(r"C:\Windows\System32\config\secret", "what only LocalSystem may read")
    rules, secret = machine.path(r"C:\rules\own.srs"), machine.path(r"C:\Windows\System32\config\secret")
    rule_file = {"sing-box": {"route": {"rule_set": [{"type": "local", "tag": "own", "path": r"C:\rules\own.srs"}]}},
                 "mihomo": {"rule-providers": {"own": {"type": "file", "behavior": "domain",
                                                       "path": r"C:\rules\own.srs"}}}}[engine]

    def replace_by_link():
        rules.rename(rules.with_name("moved.srs"))
        rules.symlink_to(secret)

    with OnOpen(rules, replace_by_link) as moment:
        assert tunnel.start(engine, tun_config(engine) | rule_file) == "started"
    assert moment.moved
    assert [call["content"] for call in standins.calls(machine, "core-rules")] == ["the client's rules"]
    assert machine.path(stage_of(tunnel.run["run_id"]) + r"\rules-1.srs").read_text() == "the client's rules"
    assert tunnel.repeat() == "started" and len(standins.calls(machine, "core")) == 1  # the receipt knows the request
    assert tunnel.stop() == "stopped"


def test_a_configuration_that_names_a_place_outside_the_stage_starts_no_core(machine, tunnel):
    for engine, config in [
        ("sing-box", {"endpoints": [{"type": "tailscale", "taildrop_directory": r"C:\Windows\Tasks"}]}),
        ("sing-box", {"outbounds": [{"type": "ssh", "private_key_path": r"C:\Windows\System32\config\SAM"}]}),
        ("mihomo", {"rule-providers": {"r": {"type": "http", "url": "https://a", "path": r"C:\Users\other\r.yaml"}}}),
        # Windows judges only the last name, and "com1" is a device in any folder.
        ("sing-box", {"outbounds": [{"type": "ssh", "private_key_path": "ab://com1"}]}),
        ("mihomo", {"proxies": [{"name": "h", "type": "tuic", "server": "a.example", "ca": "com1"}]}),
        # Xray reads its rules' "ext-domain:FILE:TAG" from FILE, and mihomo a proxy's "private_key" as "private-key".
        ("xray", {"routing": {"rules": [{"domain": ["ext-domain:../other/xray-tun.json:tag"], "outboundTag": "x"}]}}),
        ("mihomo", {"proxies": [{"name": "s", "type": "ssh", "server": "a.example", "private_key": "com1"}]}),
    ]:
        with pytest.raises(Refused, match="конфиг Windows TUN содержит недопустимый путь"):
            tunnel.start(engine, tun_config(engine) | config)
    assert standins.calls(machine, "core") == [] and leftovers(machine) == []


def routed_api(listen):
    """Xray's statistics API with no listener of its own, served through an inbound that routing sends to it."""
    door = {"tag": "api-in", "port": 10085, "protocol": "dokodemo-door", "settings": {"address": "127.0.0.1"}}
    return {"api": {"tag": "api", "services": ["StatsService"]}, "stats": {},
            "inbounds": tun_config("xray")["inbounds"] + [door | ({"listen": listen} if listen else {})],
            "routing": {"rules": [{"type": "field", "inboundTag": ["api-in"], "outboundTag": "api"}]}}


def balanced_api():
    """The same inbound on every address, sent to the API by a balancer whose selector begins the API's tag."""
    config = routed_api(listen="0.0.0.0")
    config["routing"] = {"rules": [{"inboundTag": "other,api-in", "balancerTag": "b"}],
                         "balancers": [{"tag": "b", "selector": ["ap"]}]}
    return config


def dialed_api():
    """The same inbound on every address, sent to an outbound that dials through the API."""
    config = routed_api(listen="0.0.0.0")
    config["outbounds"] = [{"tag": "out", "protocol": "freedom", "proxySettings": {"tag": "api"}}]
    config["routing"] = {"rules": [{"inboundTag": ["api-in"], "outboundTag": "out"}]}
    return config


def test_a_configuration_that_reaches_beyond_the_tunnel_starts_no_core_while_a_guarded_api_starts(machine, tunnel):
    for engine, config, refusal in [
        ("mihomo", {"ntp": {"enable": True, "write-to-system": True, "server": "time.example.org"}},
         "содержит запрещённый ntp.write-to-system"),
        ("sing-box", {"inbounds": tun_config("sing-box")["inbounds"] + [{"type": "mixed", "set_system_proxy": True}]},
         r"содержит запрещённый inbounds\[1\].set_system_proxy"),
        ("mihomo", {"external-controller": ":9090", "secret": "s"}, "открывает external-controller не на loopback"),
        ("sing-box", {"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090"}}},
         "открывает clash_api.external_controller без secret"),
        ("xray", {"api": {"tag": "api", "services": ["StatsService", "HandlerService"]}},
         "xray открывает в api запрещённую службу HandlerService"),
        ("mihomo", {"external-controller": "127.0.0.1:9090", "Secret": "s"},
         "открывает external-controller без secret"),
        ("xray", routed_api(listen=None), r"открывает api через inbounds\[1\] не на loopback"),
        ("xray", balanced_api(), r"открывает api через routing.balancers\[0\].selector\[0\]"),
        ("xray", dialed_api(), r"открывает api через outbounds\[0\].proxySettings.tag"),
        ("sing-box", {"experimental": {"debug": {"listen": "127.0.0.1:9999"}}}, "открывает debug.listen без secret"),
        ("mihomo", {"external-controller-unix": 1}, "mihomo содержит запрещённую директиву внешнего доступа"),
    ]:
        with pytest.raises(Refused, match=refusal):
            tunnel.start(engine, tun_config(engine) | config)
    assert standins.calls(machine, "core") == [] and leftovers(machine) == []
    for engine, guarded in [
        ("mihomo", {"external-controller": "127.0.0.1:9090", "secret": "a secret of the owner's"}),
        ("sing-box", {"experimental": {"clash_api": {"external_controller": "[::1]:9090", "secret": "the owner's"}}}),
        ("xray", {"api": {"tag": "api", "listen": "127.0.0.1:8080", "services": ["StatsService"]}, "stats": {}}),
        ("xray", routed_api(listen="127.0.0.1")),
        ("sing-box", {"inbounds": tun_config("sing-box")["inbounds"] + [
            {"type": "socks", "listen": "127.0.0.1", "users": [{"username": "$admin", "password": "p"}]}]}),
    ]:
        assert tunnel.start(engine, tun_config(engine) | guarded) == "started"
        assert tunnel.stop() == "stopped"


def test_a_service_stop_tries_a_failed_deletion_again_and_lifts_the_barrier(service, tunnel, filters):
    foreign = filters.plant_foreign()
    tunnel.begin()
    filters.fail("FwpmTransactionCommit0")
    assert service.stop() == 0
    assert filters.now().keys() == [foreign] and records(service) == {}
    assert "service stop settlement failed: " in service.log()


def test_a_service_stop_lifts_the_barrier_before_it_waits_for_a_lane(machine, service, tunnel, filters):
    tunnel.begin()
    priority = {"relay_port_ranges": [{"start": 50000, "end": 50100}], "direct_port_ranges": [], "mark": True,
                "mark_discord": False, "upload_limit_bits_per_second": 5_000_000, "game_tcp_port_ranges": []}
    wait_until(lambda: not service.request("network_priority_apply", **priority)["status"]["pending"],
               "network priority to be applied")
    # Windows sends preshutdown only to a service that accepts it, and no program can send it.
    stop, power, shutdown, preshutdown = 0x1, 0x40, 0x4, 0x100
    assert service.status().controls == stop | shutdown | power | preshutdown

    standins.hang_script(machine, "qos-remove", service.request_stop)
    assert filters.now().is_open() and records(service) == {}
    standins.set_fault(machine, "qos-remove", "")
    assert service.wait_until_stopped() == 0
