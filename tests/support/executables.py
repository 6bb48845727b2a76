"""What the headers of a Windows executable say."""
import re
import subprocess


def headers_of(program):
    return subprocess.check_output(["x86_64-w64-mingw32-objdump", "-p", program], text=True)


def dlls_imported_by(program):
    return {name.lower() for name in re.findall(r"DLL Name: (\w+)", headers_of(program))}
