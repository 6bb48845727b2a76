"""quenderwick.exe as the browser extension's native-messaging host."""
import struct
import time

import pytest

from tests.support.desktop import AMONG_STRANGERS, CLI, DESKTOP, EXTENSION, ON_THE_CLOCK, Browser
from tests.support.standins import CONFINE, Clock
from tests.support.wine import PATIENCE, USER_HOME, USER_SID, product

MARKER = rf"{USER_HOME}\AppData\Local\Quenderwick\browser-host\browser-stop"
OWNER_KEY = r"HKLM\Software\Quenderwick\BrowserHostOwner"


def result(data=None):
    return {"type": "result", "data": data}


def error(code, message, type="error"):
    return {"type": type, "error": {"code": code, "message": message}}


def status(state):
    return {"type": "status", "status": state}


UNAVAILABLE = error("unavailable", "Приложение Quenderwick не запущено или недоступно")
CONNECT_CANCELLED = error("cancelled", "Подключение отменено")
WATCH_FAILED = error("watch_unavailable", "Не удалось прочитать состояние приложения", "watch_error")


@pytest.fixture
def browser(machine, running):
    """On closing, it checks that no message has had a second answer."""
    with Browser(machine) as opened:
        yield opened


def test_frames(machine, absent):
    with Browser(machine, (CLI, r"C:\host.json", product("firefox_id"))) as browser:
        assert browser.hello == '{"appVersion":"%s","installed":true,"protocol":1,"type":"hello"}' % product("version")
        for unanswerable in b"\xff", b"[1]", b"{", b"{}", b'{"id":0}', b'{"id":-1}', b'{"id":1.0}', b'{"id":"1"}':
            browser.send_frame(unanswerable)
        for size in 0x0A0D, 0x1A, 16384:  # lengths that a stream in text mode would mangle, and the largest
            browser.send_frame(b'{"id":5,"cmd":"other"}'.ljust(size))
            assert browser.next_for(5) == error("invalid_arguments", "Неверные аргументы — см. quenderwick --help")
        browser.send(2**64 - 1, "status")
        assert browser.next_for(2**64 - 1) == UNAVAILABLE

    for length in 0, 16385:
        with Browser(machine) as browser:
            browser.host.stdin.write(struct.pack("<I", length))
            assert browser.host.wait(PATIENCE) == 0
    for cut in b"\x10\0", b'\x20\0\0\0{"id":1,"cmd":"open"}':
        with Browser(machine) as browser:
            browser.host.stdin.write(cut)


def test_replies_are_relayed(browser, running):
    browser.send(1, "pause", minutes=30, action="on")
    call = running.next_call()
    assert call.line == '{"v":1,"id":1,"cmd":"pause","args":{"action":"on","minutes":30}}\n'
    # Written anew, these numbers outgrow the megabyte at which a browser would end its host: progress can be left out.
    grown = "[%s]" % ",".join(["1e15"] * 60_000)
    call.send('[1,1,"progress",%s,null]\n' % grown)
    call.reply("accepted", 1).reply("other").reply("approval").reply("progress", [1]).reply("event", "Да", v=2, id=2)
    assert [browser.next_for(1) for _ in range(4)] == [
        {"type": "accepted"}, {"type": "approval"}, {"type": "progress", "data": [1]}, result("Да")]
    call.await_hang_up()

    for answer, expected in [(lambda call: call.send('[1,1,"result",%s,null]\n' % grown), UNAVAILABLE),
                             (lambda call: call.error("busy", "Занято"), error("busy", "Занято")),
                             (lambda call: call.send("garbage\n"), UNAVAILABLE),
                             (lambda call: call.close(), UNAVAILABLE)]:
        browser.send(2, "status")
        answer(running.next_call())
        assert browser.next_for(2) == expected


def test_many_requests_at_once_get_one_answer_each(browser, running):
    ids = range(1, 101)
    for id in ids:
        browser.send(id, "select", config=str(id))
        if id % 10 == 0:
            calls = [running.next_call() for _ in range(10)]
            for call in reversed(calls):
                call.result(call.request["args"]["config"])
    assert [browser.next_for(id) for id in ids] == [result(str(id)) for id in ids]


def test_connection_commands_keep_their_order(machine, browser, running):
    browser.send(1, "disconnect")
    browser.send(2, "connect", location="DE")
    browser.send(3, "reconnect")
    disconnect = running.next_call("disconnect")

    def assert_nothing_follows():
        """Other commands are not held up, and one of them makes a round trip in the time that the next would need."""
        browser.send(9, "status")
        running.next_call("status").result()
        assert browser.next_for(9) == result() and running.is_undisturbed()

    assert_nothing_follows()
    disconnect.reply("accepted")
    running.next_call("ready").result()
    connect = running.next_call("connect")
    marker = machine.path(MARKER).read_bytes()
    assert connect.request["args"] == {"location": "DE", "browserStop": list(marker)}
    assert len(marker) == 20 and abs(int.from_bytes(marker[4:], "little") / 1e9 - time.time()) < PATIENCE

    assert_nothing_follows()
    connect.error("failed")
    running.next_call("ready").result()
    reconnect = running.next_call("reconnect")
    assert reconnect.request["args"] == {}
    reconnect.result(3)
    disconnect.result(1)
    assert [browser.next_for(id) for id in (1, 1, 2, 3)] == [
        {"type": "accepted"}, result(1), error("failed", ""), result(3)]


def test_a_connect_waits_for_readiness(browser, running):
    for answer, expected in [
        (lambda call: call.reply("accepted"), UNAVAILABLE),
        (lambda call: call.error("signed_out", "Войдите"), error("signed_out", "Войдите")),
        (lambda call: call.error("timeout"),
         error("timeout", "Приложение не успело подготовиться — команда не отправлена")),
    ]:
        browser.send(1, "connect")
        answer(running.next_call("ready"))
        assert browser.next_for(1) == expected


def test_a_disconnect_from_any_browser_cancels_pending_connects(machine, browser, running):
    with Browser(machine) as other:
        for disconnecting in browser, other:
            browser.send(1, "connect")
            browser.send(2, "reconnect")
            browser.send(3, "cancel", targetId=1)
            assert browser.next_for(3) == result({"cancelled": False})
            ready = running.next_call("ready")
            disconnecting.send(4, "disconnect")
            assert browser.next_for(1) == browser.next_for(2) == CONNECT_CANCELLED
            ready.await_hang_up()
            running.next_call("disconnect").result()
            assert disconnecting.next_for(4) == result()

        browser.send(5, "connect")
        running.next_call("ready").result()
        already_sent = running.next_call("connect")
        other.send(6, "disconnect")
        running.next_call("disconnect").result()
        assert other.next_for(6) == result()
        already_sent.result()
        assert browser.next_for(5) == result()


def test_a_disconnect_cancels_its_own_connect_even_when_the_marker_is_locked(machine, running):
    machine.write(MARKER, bytes(range(25)))
    with Browser(machine, (CONFINE, f"hold={MARKER}", CLI, EXTENSION)) as browser:
        browser.send(1, "connect")
        running.next_call("ready")
        browser.send(2, "disconnect")
        assert browser.next_for(1) == CONNECT_CANCELLED
        running.next_call("disconnect").result()
        assert browser.next_for(2) == error(
            "stop_sync_failed", "VPN выключен. Не удалось подтвердить отмену ожидающих подключений в других браузерах")
    assert [file.read_bytes() for file in machine.path(MARKER).parent.iterdir()] == [bytes(range(25))]


def test_a_damaged_marker_blocks_connects_until_a_disconnect(machine, absent):
    machine.write(MARKER, bytes(19))
    machine.path(MARKER).chmod(0o444)
    with Browser(machine) as browser:
        browser.send(1, "connect")
        assert browser.next_for(1) == error("unavailable", "Не удалось синхронизировать управление VPN")
        browser.send(2, "disconnect")
        assert browser.next_for(2) == result({"message": "VPN не подключён"})
    assert len(machine.path(MARKER).read_bytes()) == 20


def test_speed_tests_can_be_cancelled(browser, running):
    browser.send(7, "speedtest")
    first = running.next_call("speedtest")
    browser.send(7, "speedtest")
    assert browser.next_for(7) == error("busy", "Проверка скорости уже выполняется")
    browser.send(8, "speedtest")
    second = running.next_call("speedtest")

    browser.send(1, "cancel", targetId=7)
    assert browser.next_for(1) == result({"cancelled": True})
    assert browser.next_for(7) == error("cancelled", "Проверка остановлена")
    first.await_hang_up()
    second.result()
    assert browser.next_for(8) == result()
    for ended in 7, 8:
        browser.send(2, "cancel", targetId=ended)
        assert browser.next_for(2) == result({"cancelled": False})


RECONNECT_PAUSE = 2_000


def test_the_watch_tells_only_news(machine, running):
    clock = Clock(machine)
    with Browser(machine, (*ON_THE_CLOCK, CLI, EXTENSION)) as browser:
        def watch_ends_three_times():
            watch = running.next_call("watch")
            watch.reply("event", {"a": 1, "b": 2}).reply("result", 3).reply("event", {"b": 2, "a": 1})
            watch.reply("event", {"a": 1.0, "b": 2}).error("signed_out", "Войдите")
            running.next_call("watch").error("signed_out", "Ещё раз")
            running.next_call("watch").close()
            assert [browser.next_for(None) for _ in range(4)] == [status({"a": 1, "b": 2}), status({"a": 1, "b": 2}),
                                                                   error("signed_out", "Войдите", "watch_error"),
                                                                   WATCH_FAILED]
            running.quit()
            assert browser.next_for(None) == status(None)

        # The pause before the host watches again ends at its length, or at a launch, which nothing here asks for.
        clock.run_passing_waits(watch_ends_three_times, lasting=RECONNECT_PAUSE, on="Event", of="quenderwick.exe")
    assert clock.passed[:3] == [RECONNECT_PAUSE] * 3


def test_a_connect_starts_the_application(machine, absent):
    with Browser(machine) as browser:
        assert browser.next_for(None) == status(None)
        browser.send(1, "connect")
        assert absent.started() == f'"{DESKTOP}" --quenderwick-cli-launch'
        absent.serve()
        absent.next_call("ready").result()
        call = absent.next_call("connect")
        assert call.request["args"] == {"browserStop": [0] * 20}
        call.result()
        assert browser.next_for(1) == result()
    # Closing has seen the end of the host's output, so the application, which still runs, does not hold it.


def import_text_value(machine, key, name, text):
    """Stores the UTF-16 units of `text` as a REG_SZ value, exactly: without a closing zero of its own."""
    data = ",".join(f"{byte:02x}" for byte in text.encode("utf-16-le"))
    section = key.replace("HKLM", "HKEY_LOCAL_MACHINE")
    text = f'Windows Registry Editor Version 5.00\r\n\r\n[{section}]\r\n"{name}"=hex(1):{data}\r\n'
    file = machine.write(r"C:\value.reg", text.encode("utf-16"))
    assert machine.run("reg", "import", file).returncode == 0


def test_a_host_in_its_own_folder_starts_the_registered_application(machine, absent):
    host = machine.write(r"C:\Quenderwick Browser Host\quenderwick.exe", machine.path(CLI))
    foreign = error("unavailable", "Откройте приложение Quenderwick вручную под своей учётной записью")
    with Browser(machine, (host, EXTENSION)) as browser:
        for value, expected in [(("Other", ""), UNAVAILABLE),
                                (("Owner", USER_SID.lower()), foreign),
                                (("Owner", USER_SID), UNAVAILABLE),
                                (("Desktop", DESKTOP.removeprefix("C:")), UNAVAILABLE),
                                (("Desktop", r"C:\windows"), UNAVAILABLE),
                                (("Desktop", DESKTOP, "REG_EXPAND_SZ"), UNAVAILABLE)]:
            machine.set_registry(OWNER_KEY, *value)
            browser.send(1, "launch")
            assert browser.next_for(1) == expected, value

        # Texts that no `reg add` can make: empty, with a zero inside, and over the limit of 32,767 units.
        for values, expected in [([("Owner", "")], UNAVAILABLE),
                                 ([("Owner", USER_SID + "\0x")], foreign),
                                 ([("Owner", USER_SID + "\0"), ("Desktop", DESKTOP + "\0" * 32_767)], UNAVAILABLE)]:
            for value in values:
                import_text_value(machine, OWNER_KEY, *value)
            browser.send(1, "launch")
            assert browser.next_for(1) == expected, values

        machine.set_registry(OWNER_KEY, "Owner", USER_SID)
        machine.set_registry(OWNER_KEY, "Desktop", DESKTOP)
        browser.send(2, "launch")
        assert DESKTOP in absent.started()
        absent.serve()
        absent.next_call("status").result()
        assert browser.next_for(2) == result()


@pytest.mark.parametrize("folder, holds_application", [("Quenderwick Browser Host", True),
                                                       ("quenderwick browser host", False)], ids=["beside", "case"])
def test_a_host_starts_the_application_beside_it_before_the_registered_one(machine, absent, folder, holds_application):
    """Only the folder of that exact name, and only when it holds no application, makes a host look one up."""
    machine.set_registry(OWNER_KEY, "Owner", USER_SID)
    machine.set_registry(OWNER_KEY, "Desktop", DESKTOP)
    host = machine.write(rf"C:\{folder}\quenderwick.exe", machine.path(CLI))
    beside = rf"C:\{folder}\quenderwick-desktop.exe"
    if holds_application:
        machine.write(beside, machine.path(DESKTOP))
    with Browser(machine, (host, EXTENSION)) as browser:
        browser.send(1, "launch")
        if holds_application:
            assert absent.started() == f'"{beside}" --quenderwick-cli-launch'
            absent.serve()
            absent.next_call("status").result()
            assert browser.next_for(1) == result()
        else:
            assert browser.next_for(1) == error(
                "unavailable", "Не удалось запустить Quenderwick отдельно от браузера — откройте приложение вручную")


def test_the_application_is_never_started_inside_the_browsers_job(machine, absent):
    with Browser(machine, (CONFINE, "job", CLI, EXTENSION)) as browser:
        browser.send(1, "open")
        assert browser.next_for(1) == error(
            "unavailable", "Не удалось запустить Quenderwick отдельно от браузера — откройте приложение вручную")


def test_the_pipe_of_another_account_is_told_nothing(machine, running):
    with Browser(machine, (*AMONG_STRANGERS, CLI, EXTENSION)) as browser:
        assert browser.next_for(None) == WATCH_FAILED
        browser.send(1, "open")
        assert browser.next_for(1) == error("unavailable", "Приложение Quenderwick недоступно")
    running.await_silent_call()
    running.await_silent_call()


@pytest.mark.parametrize("output", ["closed", "unread"])
def test_a_browser_that_stops_listening_is_still_heard(machine, running, output):
    browser = Browser(machine)
    if output == "closed":
        browser.host.stdout.close()
    for id in range(1, 2000):
        browser.send(id, "other")
    browser.send(2000, "disconnect")
    running.next_call("disconnect").result()
    browser.host.stdin.close()
    assert browser.host.wait(PATIENCE) == 0
