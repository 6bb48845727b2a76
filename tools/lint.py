"""Checks formatting, the layering of folders, clang-tidy's findings, the scripts and the Python; or formats.

usage: python3 -m tools.lint [--format] [PATH...]
"""
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from tests.support.wine import ROOT
from tools.lint_links import check_links
from tools.lint_scripts import check_scripts, complaints

COMMON = ["common/hardening", "common/win", "common/json", "common/base"]
SERVICE = ["setup", "host", "pipe", "tun", "lanes", "supervisor", "wfp", "sat", "client", "protocol", "foundation"]
CLI = ["native_host", "terminal", "transport", "browser", "commands"]
INSTALLER = ["ui", "ops", "payload"]

# In each list a folder may include itself and the folders after it.
LAYERS = [
    [program] + [f"{program}/{name}" for name in folders] + COMMON
    for program, folders in {"service": SERVICE, "cli": CLI, "installer": INSTALLER}.items()
]


def sources(paths, suffixes=(".cpp", ".hpp")):
    command = ["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", *paths]
    names = subprocess.check_output(command, text=True).splitlines()
    return [name for name in names if name.endswith(suffixes) and Path(name).exists()]


def depth_in(layers, name):
    """The place of the innermost folder that holds the file, or -1."""
    return max((depth for depth, folder in enumerate(layers) if name.startswith(folder + "/")), default=-1)


def check_order(name, text):
    included = re.findall(r'#include "((?:common|service|cli|installer|tests)/.*)"', text)
    for layers in LAYERS:
        if (own := depth_in(layers, name)) >= 0:
            return "".join(f"{name}: may not include {path}\n" for path in included if depth_in(layers, path) < own)
    return ""


def check_layering(name):
    text = Path(name).read_text()
    return check_order(name, text) + check_links(name, text)


def check_python(name):
    lines = enumerate(Path(name).read_text().splitlines(), 1)
    too_long = "".join(f"{name}:{number}: longer than 120 columns\n" for number, line in lines if len(line) > 120)
    return too_long + complaints(sys.executable, "-m", "pyflakes", name)


def tidy_command():
    """Clang has to be told where the cross compiler keeps its standard library."""
    question = ["x86_64-w64-mingw32-g++-posix", "-print-file-name=include/c++"]
    library = subprocess.check_output(question, text=True).strip()
    extra = ["-nostdinc++", f"-isystem{library}", f"-isystem{library}/x86_64-w64-mingw32", "-w"]
    return ["clang-tidy-19", "--quiet", "-p", "build", *(f"--extra-arg={argument}" for argument in extra)]


def main():
    os.chdir(ROOT)
    if sys.argv[1:2] == ["--format"]:
        return subprocess.call(["clang-format-19", "-i", *sources(sys.argv[2:])])

    names = sources(sys.argv[1:])
    scripts = sources(sys.argv[1:], (".ps1", ".cs"))
    python = sources(sys.argv[1:], (".py",))
    compiled = {entry["file"] for entry in json.loads(Path("build/compile_commands.json").read_text())}
    product = [name for name in names if str(ROOT / name) in compiled and not name.startswith("tests/")]
    tidy = tidy_command()
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        findings = [
            *map(check_layering, names),
            *check_scripts(scripts),
            *pool.map(check_python, python),
            *pool.map(lambda name: complaints("clang-format-19", "--dry-run", "-Werror", name), names),
            *pool.map(lambda name: complaints(*tidy, name), product),
        ]
    print("".join(findings) or f"lint: {len(names + scripts + python)} files are clean")
    return any(findings)


if __name__ == "__main__":
    sys.exit(main())
