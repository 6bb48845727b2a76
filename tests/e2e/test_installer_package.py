"""The package as Python's zipfile writes it and the shipped installer reads it."""
import json
import struct
import subprocess
import sys
import zipfile

from tests.support.authority import Authority
from tests.support.executables import dlls_imported_by
from tests.support.installer import BARE, SETUP, USER_DIR, seed_webview2
from tests.support.wine import ROOT
from tools.pack_installer import MANIFEST, archive, attach, describe

FILES = {"quenderwick-desktop.exe": b"desktop" * 20_000, "UNINSTALL.EXE": b"", "папка/a.txt": b"a" * 1000}
CHANGED = "папка/a.txt"


def package(files=FILES, listed=None, compression=zipfile.ZIP_DEFLATED, padded_to=0, **fields):
    """An archive whose manifest may be changed in its `fields`, and in what is `listed` of the last file."""
    manifest = describe(files, "1.2.3") | fields
    if listed:
        manifest["files"][-1] |= listed
    return archive({MANIFEST: json.dumps(manifest).ljust(padded_to)} | files, compression)


def with_directory_field(package, offset, value, find=bytes.rindex):
    """Changes a number in the central directory's last entry, or with `bytes.index` in its first."""
    changed = bytearray(package)
    struct.pack_into("<I", changed, find(package, b"PK\1\2") + offset, value)
    return bytes(changed)


def claiming_size(size, content):
    """The manifest and the directory agree on a size that the data does not have."""
    return with_directory_field(package(FILES | {CHANGED: content}, {"size": size}), 24, size)


def with_path(path):
    return package(FILES | {path: b"x"})


def hostile_packages():
    for path in "../x", r"a\..\..\x", "/x", "C:x", "a.txt:stream", "a//b", "./a", "a.", "a /b", "a\tb":
        yield with_path(path), f"Небезопасный путь в архиве установки: {path}"
    yield from [
        (with_path(r"папка\A.TXT"), r"Обнаружен дубликат пути в пакете установки: папка\A.TXT"),
        (package({"bin/uninstall.exe": b"", "quenderwick-desktop.exe": b""}), "отсутствуют обязательные файлы"),
        (package(listed={"path": "b.txt"}), "В архиве отсутствует файл b.txt"),
        (package(listed={"sha256": "g" * 64}), f"Некорректная контрольная сумма в манифесте для {CHANGED}"),
        (package(listed={"sha256": "0" * 64}), f"Контрольная сумма файла {CHANGED} не совпадает с манифестом"),
        (package(listed={"size": 999}), f"Заявленный размер файла {CHANGED} не совпадает с архивом"),
        (package(listed={"size": (256 << 20) + 1}), f"Файл {CHANGED} в манифесте превышает допустимый размер"),
        (claiming_size(1000, bytes(32 << 20)), f"Размер распакованного файла {CHANGED} превышает заявленный"),
        (claiming_size(1001, bytes(1000)), f"Неполные данные файла {CHANGED} в архиве установки"),
        (with_directory_field(package(), 20, 3), f"Не удалось проверить {CHANGED}: "),
        (with_directory_field(package(), 42, 1 << 31), "Не удалось открыть архив установки: "),
        (package()[:-1], "Не удалось открыть архив установки: "),
        (archive(FILES), "В пакете установки отсутствует манифест файлов"),
        (package(padded_to=131_073), "Манифест пакета установки превышает допустимый размер"),
        (with_directory_field(package(), 24, 10, bytes.index), "Фактический размер манифеста не совпадает"),
        (package(version=None), "Некорректный манифест пакета установки: "),
        (package(schema=2), "Неподдерживаемый формат манифеста пакета установки"),
        (package(version=" "), "Неподдерживаемый формат манифеста пакета установки"),
    ]


def verify(machine, installer):
    done = machine.run(BARE, "--uninstall", "--verify-payload", machine.write(r"C:\candidate.exe", installer))
    return done.returncode, done.stdout + done.stderr


def test_a_damaged_or_hostile_package_is_refused_before_anything_is_written(machine):
    seed_webview2(machine)
    program, good = BARE.read_bytes(), package()
    whole = attach(program, good)
    damaged = [
        (whole[:-100] + b"!" + whole[-99:], "Контрольная сумма архива установки не совпадает"),
        (whole[:-100] + whole[-99:], "Пакет установки повреждён: некорректные границы архива"),
        (whole[:-48] + struct.pack("<QQ", 2**64 - 1, len(whole) - 55) + whole[-32:], "некорректные границы архива"),
        (whole[:-1], "Файл установщика повреждён: встроенный пакет установки отсутствует"),
    ]
    for installer, message in damaged + [(attach(program, bad), message) for bad, message in hostile_packages()]:
        done = machine.run(machine.write(SETUP, installer), "/S")
        assert done.returncode == 1 and message in done.stderr, message
        assert not machine.path(USER_DIR).exists()


def test_check_mode(machine, tmp_path):
    program, accepted = BARE.read_bytes(), (0, "OK 1.2.3 (x64, 3 files)\n")
    capitals = {"sha256": describe(FILES, "")["files"][-1]["sha256"].upper(), "unknown": 1}
    assert verify(machine, attach(program, package(listed=capitals, padded_to=131_072))) == accepted
    assert verify(machine, attach(b"no program", package(compression=zipfile.ZIP_STORED))) == accepted
    assert verify(machine, program) == (2, "No embedded payload found in C:\\candidate.exe\n")
    assert verify(machine, attach(program, b"")) == (1, "Пакет установки повреждён: некорректные границы архива\n")

    # A signer pads the file to a multiple of eight bytes, and appends its table to that.
    authority = Authority(tmp_path)
    for padding in 0, 7:
        filler = bytes((-len(attach(program, package())) - padding) % 8)
        assert verify(machine, authority.sign(attach(program + filler, package()), "Quenderwick")) == accepted
    assert verify(machine, attach(authority.sign(program, "Quenderwick"), package())) == accepted
    assert verify(machine, authority.sign(attach(program, package()) + bytes(8), "Quenderwick"))[0] == 2


def test_packer_from_the_command_line(machine, tmp_path):
    def pack():
        return subprocess.run([sys.executable, ROOT / "tools/pack_installer.py", BARE, tmp_path / "app",
                               tmp_path / "setup.exe", "--version", "7.0"], capture_output=True, text=True)

    (tmp_path / "app").mkdir()
    assert "quenderwick-desktop.exe is missing" in pack().stderr
    (tmp_path / "app/quenderwick-desktop.exe").write_bytes(b"desktop")
    assert pack().returncode == 0
    assert verify(machine, tmp_path / "setup.exe") == (0, "OK 7.0 (x64, 2 files)\n")
    with zipfile.ZipFile(tmp_path / "setup.exe") as packed:
        assert packed.read("uninstall.exe") == BARE.read_bytes()


def test_imports_only_dlls_that_windows_never_takes_from_beside_a_program():
    assert dlls_imported_by(BARE) <= {"advapi32", "gdi32", "kernel32", "msvcrt", "ole32", "shell32", "user32"}
