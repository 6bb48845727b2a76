"""The service under the service control manager: its life, who it admits, and what it does with a bad client."""
import base64
import struct

from tests.support.service import (ACK, APP, HELLO, RUNNING, Client, frame, lay_out_application, make_key,
                                   sign_application)
from tests.support.standins import Clock
from tests.support.wine import wait_until

GREETING = {"type": "hello", "protocol": 35, "active": None}
OVERSIZED = "запрос Windows TUN service превышает допустимый размер"
SERVICE_FAILED = 1066
IDLE_LIMIT = 30_000  # milliseconds without a request or anything held, after which the service stops


def test_answers_hello_and_stops_on_command_even_while_a_client_stalls(service):
    assert service.request("hello") == GREETING
    assert service.request("hello", protocol=7)["protocol"] == 7
    assert service.status().state == RUNNING
    assert service.stop() == 0

    service.client.connect()
    service.client.write(HELLO)
    assert service.client.read() == GREETING  # and it never acknowledges
    assert service.stop() == 0
    assert service.request("hello") == GREETING


def test_stops_when_idle(service):
    clock = Clock(service.machine)  # before the first request starts the service
    service.start()
    clock.pass_waits_until(lambda: service.status().state != RUNNING, "the service to stop of its own accord")
    assert service.wait_until_stopped() == 0
    assert clock.ahead >= IDLE_LIMIT


def test_refuses_to_run_as_another_file_or_with_other_metadata(service):
    metadata = service.metadata()
    for change, reason in [({"service_sha256": "0" * 64}, "Windows TUN service не прошла проверку целостности"),
                           ({"protocol": 34}, "metadata Windows TUN service повреждена")]:
        service.write_metadata(metadata | change)
        wait_until(lambda: service.client.attempt("start") or reason in service.log(), "the start")
        wait_until(lambda: f"run_service exited with error: {reason}" in service.log(), "the refusal")
        assert service.wait_until_stopped() == SERVICE_FAILED


def test_admits_only_the_signed_application(service, tmp_path):
    _, other_key = make_key(tmp_path, "other")
    manifest, signature = "tun-client-authorization.json", "tun-client-authorization.json.sig"

    def edit(name, change):
        return lambda folder: (folder / name).write_bytes(change((folder / name).read_bytes()))

    def forge_comment(text):
        return base64.b64encode(base64.b64decode(text).replace(b"timestamp:", b"timestamp:1"))

    unverified = "подпись Windows TUN client не прошла проверку: The signature "
    cases = [
        (lambda folder: sign_application(folder, prehashed=False, client_bundle_type_offset=None), None),
        (edit("quenderwick-desktop.exe", lambda image: image.replace(b"_VAR_NSS", b"_VAR_MSI")), None),
        (edit("quenderwick-desktop.exe", lambda image: image + bytes(8)),
         "Quenderwick VPN не соответствует подписанному TUN-манифесту"),
        (edit(manifest, lambda text: text + b" "), unverified + "verification failed"),
        (edit(signature, forge_comment), unverified + "verification failed"),
        (lambda folder: sign_application(folder, other_key), unverified + "was created with a different key"),
        (edit(signature, lambda _: base64.b64encode(b"a\nb\nc\nd")), "повреждена: Invalid encoding in minisign data"),
        (edit(signature, lambda text: text.ljust(16_385)), "подпись Windows TUN client имеет небезопасный формат"),
        (lambda folder: (folder / signature).unlink(), "(os error 2)"),
        (lambda folder: sign_application(folder, product="net.other.app"), "подписанный манифест"),
        (lambda folder: sign_application(folder, comment=""), "повреждён: unknown field `comment`"),
    ]
    for number, (change, refusal) in enumerate(cases):
        folder = rf"C:\Копия {number}"
        lay_out_application(service.machine.path(folder))
        change(service.machine.path(folder))
        answer = Client(service.machine, folder).request("hello")
        if refusal:
            assert refusal in answer["message"] and f"pipe client rejected: {answer['message']}" in service.log()
        else:
            assert answer == GREETING

    # Having been admitted once is worth nothing when the files change.
    assert service.request("hello") == GREETING
    edit(manifest, lambda text: text + b" ")(service.machine.path(APP))
    assert service.request("hello")["type"] == "error"


def test_a_bad_frame_is_answered_and_the_next_client_is_served(service):
    largest = b'{"type":"hello","protocol":35}'.ljust(131_072)
    assert service.client.exchange(frame(largest)) == GREETING
    assert service.client.exchange(HELLO[:4], HELLO[4:]) == GREETING
    for messages, refusal in [
        ([frame(b"")], OVERSIZED),
        ([struct.pack("<I", 131_073) + b"{}"], OVERSIZED),
        ([struct.pack("<I", 0xFFFFFFFF), b"{}"], OVERSIZED),
        ([b""], "Windows TUN pipe закрыл неполное сообщение"),
        ([HELLO[:2]], "Windows TUN pipe закрыл неполное сообщение"),
        ([HELLO[:-1]], "Windows TUN pipe закрыл неполное сообщение"),
        ([HELLO[:9], HELLO[9:]], "Windows TUN pipe закрыл неполное сообщение"),
        ([HELLO + b"xx"], "(os error 234)"),
        ([HELLO + ACK], "(os error 234)"),
        ([frame(b'{"type":"hel')], "некорректный ответ Windows TUN service: EOF while parsing a string at line 1"),
    ]:
        assert refusal in service.client.exchange(*messages)["message"]
        assert service.request("hello") == GREETING


def test_clients_that_drop_or_stall_do_not_wedge_it(service):
    clock = Clock(service.machine)  # before the first request starts the service
    rude = service.new_client()
    for messages in [], [HELLO[:4]], [HELLO], [HELLO, b"\x07"], [HELLO, ACK * 2]:
        rude.connect()
        rude.write(*messages)
        rude.command("close")
        assert service.request("hello") == GREETING
    pid = service.status().pid

    rude.connect()
    answer = clock.run_passing_waits(rude.read, on="Event")
    assert answer["message"] == "Windows TUN pipe не передал полный запрос вовремя"
    # once the wait for an acknowledgement has run out too
    assert clock.run_passing_waits(lambda: service.request("hello"), on="Event") == GREETING
    assert service.status().pid == pid
