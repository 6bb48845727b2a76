"""What holds for every shipped executable."""
import re

import pytest

from tests.support.executables import dlls_imported_by, headers_of
from tests.support.wine import BIN, STANDINS, product

# Windows takes these from System32 only. It looks for any other DLL that a program imports beside the program first.
KNOWN_DLLS = set("advapi32 gdi32 kernel32 msvcrt ntdll ole32 oleaut32 rpcrt4 shell32 shlwapi user32 ws2_32".split())
FAIL_FAST = 0xC0000602


@pytest.mark.parametrize("name", ["quenderwick.exe", "quenderwick-tun-service.exe", "quenderwick-installer.exe"])
def test_is_static_hardened_and_versioned(name):
    program = BIN / name
    headers = headers_of(program)
    assert dlls_imported_by(program) <= KNOWN_DLLS
    assert all(mark in headers for mark in ("pei-x86-64", "HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"))
    # Either of the last two would load a DLL from beside the program before that could be forbidden.
    assert "SetDefaultDllDirectories" in headers and not re.search("CryptAcquireContext|SystemFunction036", headers)
    image = program.read_bytes()
    assert b'level="asInvoker"' in image and product("version").encode("utf-16-le") in image


def test_the_stack_protector_has_a_fresh_secret_and_ends_an_overrun(machine):
    fitting, overrunning = (machine.run(STANDINS / "overrun.exe", "x" * length) for length in (7, 10))
    assert (fitting.returncode, fitting.stdout.split()[1:]) == (0, ["returned"])
    assert (overrunning.returncode, overrunning.stdout.split()[1:]) == (FAIL_FAST & 0xFF, [])
    assert fitting.stdout.split()[0] != overrunning.stdout.split()[0]


def test_the_service_loads_no_dll_planted_beside_it(machine):
    """Each stand-in of the prefix is native first, so Wine looks for it beside the program first, as Windows would."""
    folder = r"C:\users\tester\Downloads"
    copy = machine.write(rf"{folder}\quenderwick-tun-service.exe", BIN / "quenderwick-tun-service.exe")
    for name in "IPHLPAPI.DLL", "POWRPROF.dll", "fwpuclnt.dll":  # working copies, as a careful attacker would plant
        machine.write(rf"{folder}\{name}", STANDINS / "drive_c/windows/system32" / name.lower())
    cleared = machine.run(copy, "--force-clear-wfp", env={"WINEDEBUG": "+loaddll"})
    assert cleared.returncode == 0
    loaded = re.findall(r'Loaded L"(.*?)"', cleared.stderr.replace("\\\\", "\\"))
    assert [dll for dll in loaded if dll.lower().startswith(folder.lower())] == [copy]
