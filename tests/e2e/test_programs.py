"""What holds for every shipped executable, read from the file itself."""
import re
import subprocess

import pytest

from tests.support.wine import BIN, product

WINDOWS_10_DLLS = set("""advapi32 bcrypt crypt32 dwmapi fwpuclnt gdi32 iphlpapi kernel32 msvcrt ntdll ole32 oleaut32
                         powrprof rpcrt4 shell32 shlwapi user32 winhttp wintrust ws2_32""".split())


@pytest.mark.parametrize("program", sorted(BIN.glob("*.exe")), ids=str)
def test_is_static_hardened_and_versioned(program):
    headers = subprocess.check_output(["x86_64-w64-mingw32-objdump", "-p", program], text=True)
    assert {name.lower() for name in re.findall(r"DLL Name: (\w+)", headers)} <= WINDOWS_10_DLLS
    assert all(mark in headers for mark in ("pei-x86-64", "HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"))
    image = program.read_bytes()
    assert b'level="asInvoker"' in image and product("version").encode("utf-16-le") in image
