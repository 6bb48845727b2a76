"""quenderwick.exe as the command-line client."""
import os
import pty
import select
import signal
import subprocess
import time

import pytest

from tests.support.desktop import AMONG_STRANGERS, CLI, DESKTOP, compact, reply_line
from tests.support.wine import PATIENCE, USER_SID, product, wait_until

INVALID = "Неверные аргументы — см. quenderwick --help"
UNAVAILABLE = (3, "", "Приложение Quenderwick не запущено или недоступно\n")
TIMEOUT = (7, "", "Ожидание прекращено. Принятое приложением действие продолжается; проверьте quenderwick status\n")
MAX_LINE = 524_288
ENDED_BY_CTRL_C = (0, 0x3A)  # what is left of the default handler's exit code


@pytest.fixture
def cli(machine, absent):
    return lambda line, **options: machine.start(CLI, *line.split(), **options)


def json_error(code, message):
    return compact({"error": {"code": code, "message": message}}) + "\n"


def outcome(client):
    out, err = client.communicate(timeout=PATIENCE)
    return client.returncode, (out or b"").decode(), (err or b"").decode()


def test_every_command_sends_its_request(cli, running):
    plain = "status connect disconnect reconnect toggle configs refresh ip watch open speedtest latency".split()
    for line, args in (dict.fromkeys(plain, {}) | {
        "connect --location de --timeout +30": {"location": "DE"},
        'select --config Мой"дом\\': {"config": 'Мой"дом\\'},
        "mode proxy_only": {"mode": "proxy_only"},
        "speedtest --direct --server Cloudflare": {"server": "cloudflare", "route": "direct"},
        "speedtest --vpn": {"route": "vpn"},
        "router --router Home": {"action": "list", "router": "Home"},
        "router off": {"action": "off"},
        "pause --minutes 240": {"action": "on", "minutes": 240},
        "pause resume": {"action": "resume"},
        "profile": {"action": "list"},
        "profile apply Дом": {"action": "apply", "profile": "Дом"},
        "gaming": {"action": "list"},
        "gaming select 7": {"action": "select", "game": "7"},
        "gaming auto off": {"action": "auto-off"},
        "autotune": {"action": "status"},
        "autotune on --config a": {"config": "a", "action": "on"},
    }).items():
        client, word = cli(line), line.split()[0]
        call = running.next_call(word)
        assert call.line == compact({"v": 1, "id": 1, "cmd": word, "args": args}) + "\n"
        call.result()
        assert outcome(client) == (0, "Готово\n", "")


def test_replies_decide_output_and_exit_code(cli, running):
    reply = reply_line

    def padded(size):
        return reply("result").rjust(size)

    status = {"phase": "connected", "mode": "tun", "config": {"name": "Дом"}}
    signed_out = {"code": "signed_out", "message": "Войдите", "exit": 4}
    interim = reply("accepted") + reply("approval") + reply("progress", {"speedBps": 1}) + reply("result")
    approval = "Ожидаем одобрения в системе\n"
    for line, answer, expected in [
        ("status", reply("result", status), (0, "Подключено\nКонфиг: Дом\nРежим: tun · Движок: —\nIP: —\n", "")),
        ("status --json", reply("result", status),
         (0, '{"config":{"name":"Дом"},"mode":"tun","phase":"connected"}\n', "")),
        ("speedtest", interim, (0, "Готово\n", approval)),
        ("speedtest --json --progress", interim, (0, '{"progress":{"speedBps":1}}\nnull\n', approval)),
        ("connect --no-wait", interim, (0, "Команда принята\n", "")),
        ("connect --no-wait --json", interim, (0, '{"message":"Команда принята"}\n', "")),
        ("watch --json", reply("event", 1) + reply("event", 2),
         (3, "1\n2\n" + json_error("unavailable", UNAVAILABLE[2].strip()), "")),
        ("ip", reply("result", error=signed_out), (4, "", "Войдите\n")),
        ("ip --json", reply("result", error=signed_out), (4, json_error("signed_out", "Войдите"), "")),
        ("ip", reply("result", error=signed_out | {"exit": 0}), (1, "", "Войдите\n")),
        ("ip", reply("result", v=2, error=signed_out), (8, "", "Обновите Quenderwick и команду quenderwick\n")),
        ("ip", reply("result", id=2, error=signed_out), UNAVAILABLE),
        ("ip", reply("other") + reply("result"), UNAVAILABLE),
        ("ip", b"\xff garbage\n", UNAVAILABLE),
        ("ip", reply("result").strip(), UNAVAILABLE),
        ("ip", reply("accepted") + padded(MAX_LINE), (0, "Готово\n", "")),
        ("ip", reply("accepted") + padded(MAX_LINE + 1), UNAVAILABLE),
    ]:
        client = cli(line)
        running.next_call(line.split()[0]).send(answer).close()
        assert outcome(client) == expected, (line, answer[-200:])


def test_bad_arguments_never_reach_the_application(cli, running):
    for line in "", "connect --location DEU", "completions", "completions Bash", "--version now":
        assert outcome(cli(line)) == (2, "", INVALID + "\n")
    for line in "--help --json", "completions --json":
        assert outcome(cli(line)) == (2, json_error("invalid_arguments", INVALID), "")
    assert running.is_undisturbed(even_silently=True)


def test_without_the_application(cli, absent):
    assert outcome(cli("status")) == UNAVAILABLE
    assert outcome(cli("disconnect")) == (0, "VPN не подключён\n", "")
    assert outcome(cli("gaming stop --json")) == (0, '{"message":"Игровое ускорение не запущено"}\n', "")
    assert outcome(cli("pause --json")) == (1, json_error("command_failed", "VPN не подключён"), "")


def test_an_action_starts_the_application(cli, absent):
    client = cli("connect", stderr=subprocess.DEVNULL)  # Wine hands its own stderr down to every process
    assert absent.started() == f'"{DESKTOP}" --quenderwick-cli-launch'
    absent.serve()
    absent.next_call("connect").result()
    assert outcome(client) == (0, "Готово\n", "")  # the output has ended, though the application still runs


def test_only_the_application_beside_it_is_started(machine, absent):
    """The registered application is for browsers: a command line never looks it up."""
    machine.set_registry(r"HKLM\Software\Quenderwick\BrowserHostOwner", "Owner", USER_SID)
    machine.set_registry(r"HKLM\Software\Quenderwick\BrowserHostOwner", "Desktop", DESKTOP)
    alone = machine.write(r"C:\Quenderwick Browser Host\quenderwick.exe", machine.path(CLI))
    assert outcome(machine.start(alone, "open")) == UNAVAILABLE


def test_timeouts(cli, absent):
    never_served = cli("connect --timeout 1 --json", stderr=subprocess.DEVNULL)
    absent.started()
    assert outcome(never_served) == (7, json_error("timeout", TIMEOUT[2].strip()), "")

    absent.serve()
    began = time.monotonic()
    never_answered = cli("connect --timeout 2")
    absent.next_call("connect").reply("accepted").await_hang_up()
    assert outcome(never_answered) == TIMEOUT and time.monotonic() - began >= 2


def test_a_busy_pipe_is_tried_for_two_seconds(cli, absent):
    absent.start(manner="busy")
    began = time.monotonic()
    assert outcome(cli("disconnect")) == UNAVAILABLE and time.monotonic() - began >= 2


def test_the_pipe_of_another_account_is_told_nothing(machine, running):
    assert outcome(machine.start(*AMONG_STRANGERS, CLI, "connect")) == UNAVAILABLE
    running.await_silent_call()


def test_a_watch_ends_with_its_reader(cli, running):
    client = cli("watch")
    client.stdout.close()
    running.next_call("watch").reply("event").await_hang_up()
    assert (client.wait(PATIENCE), client.stderr.read().decode()) == (1, "Не удалось вывести результат\n")


class Console:
    """A Windows console with its default code page, as a Unix terminal sees it."""

    def __init__(self, cli, line):
        terminal, streams = pty.openpty()
        self._terminal = open(terminal, "rb", buffering=0)
        self.client = cli(line, stdin=streams, stdout=streams, stderr=streams, start_new_session=True)
        os.close(streams)
        self._seen = b""

    def await_word(self, word):
        while word.encode() not in self._seen:
            assert select.select([self._terminal], [], [], PATIENCE)[0], self._seen.decode()
            self._seen += self._terminal.read(4096)


@pytest.mark.parametrize("command, shown, last_word, exit_code",
                         [("speedtest", "Отдача…", "остановлена", 6), ("connect", "одобрения", "прекращено", 7)],
                         ids=["speedtest", "connect"])
def test_console_shows_progress_and_hears_ctrl_c(cli, running, command, shown, last_word, exit_code):
    def interrupt_a_wait():
        """A press that comes while the client is still writing simply ends it, and is tried again."""
        console = Console(cli, command)
        call = running.next_call(command).reply("approval").reply("progress", {"phase": "upload"})
        console.await_word(shown)
        console.client.send_signal(signal.SIGINT)
        call.await_hang_up()
        return console.client.wait(PATIENCE) not in ENDED_BY_CTRL_C and console

    console = wait_until(interrupt_a_wait, "Ctrl+C to be caught")
    assert console.client.returncode == exit_code
    console.await_word(last_word)


def test_help_and_version(cli):
    assert outcome(cli("--version")) == (0, f"quenderwick {product('version')} (протокол 1)\n", "")
    code, text, _ = outcome(cli("--help"))
    assert (code, len(text.encode()), text.count("\n")) == (0, 4967, 63)


@pytest.mark.parametrize("shell, question, offered", [
    ("bash", 'source "$SCRIPT"; eval "$(complete -p | sed "s/^complete/compgen/; s/quenderwick$/-- --v/")"',
     {"--version", "--vpn"}),
    # compinit finds the function by its file's #compdef line; called outside a completion, it shows its specs
    ("zsh", 'fpath=(${SCRIPT:h} $fpath); autoload -U compinit; compinit -u -D;'
     ' _arguments() { print -l ${=${1//[:()]/ }} }; $_comps[quenderwick]', {"команда", "status", "completions"}),
    ("fish", 'source $SCRIPT; complete -C "quenderwick sp"; complete -C "quenderwick speedtest --server c"',
     {"speedtest", "cloudflare"}),
], ids=["bash", "zsh", "fish"])
def test_shells_load_their_completions(cli, tmp_path, shell, question, offered):
    script = tmp_path / "_quenderwick"  # where zsh's completion system looks for the function that #compdef names
    script.write_text(outcome(cli(f"completions {shell}"))[1])
    done = subprocess.run([shell, "-c", question], capture_output=True, text=True,
                          env={"PATH": os.defpath, "LANG": "C.UTF-8", "HOME": tmp_path, "SCRIPT": script})
    assert (done.returncode, done.stderr) == (0, "") and offered <= set(done.stdout.split())
