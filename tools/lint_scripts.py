"""The scripts cannot run here, so they are at least parsed: C# as version 5, PowerShell as the service fills it."""
import os
import re
import subprocess
import tempfile
from pathlib import Path

from tests.support.wine import BUILD, ROOT, STANDINS, Machine

NPM_PACKAGES = ["tree-sitter-powershell@0.26.4", "web-tree-sitter@0.27.2"]
PLACEHOLDER = re.compile(r"__[A-Z][A-Z0-9_]*__")


def complaints(*command, **options):
    """What the command printed if it failed, else nothing."""
    done = subprocess.run(command, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    return done.stdout if done.returncode else ""


def check_csharp(name):
    with tempfile.TemporaryDirectory() as folder:
        return complaints("mcs", "-langversion:5", "-warnaserror", "-target:library", f"-out:{folder}/out.dll", name)


def install_parser():
    """Only the grammar's WebAssembly is used, so nothing needs building and no package's script is run."""
    folder = BUILD / "npm"
    stamp = folder / " ".join(NPM_PACKAGES)
    if not stamp.exists():
        subprocess.run(["npm", "install", "--prefix", folder, "--ignore-scripts", "--legacy-peer-deps", "--no-audit",
                        "--no-fund", "--silent", *NPM_PACKAGES], check=True)
        stamp.touch()
    return folder / "node_modules"


def write_samples():
    """See tests/scripts/samples.cpp."""
    subprocess.run(["ninja", "-C", BUILD, "--quiet", "script_samples"], check=True)
    folder = BUILD / "scripts"
    folder.mkdir(exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    with Machine() as machine:
        machine.run(STANDINS / "script-samples.exe", cwd=folder).check_returncode()
    return sorted(folder.iterdir())


def is_sampled(template, scripts):
    lines = (line.strip() for line in template.splitlines())
    code = [line for line in lines if not line.startswith("#") and not PLACEHOLDER.search(line)]
    return any(all(line in script for line in code) for script in scripts)


def check_powershell(templates):
    samples = write_samples()
    scripts = {sample.name: sample.read_text() for sample in samples}
    for name in templates:
        if not is_sampled(Path(name).read_text(), scripts.values()):
            yield f"{name}: is in no sample of tests/scripts/samples.cpp\n"
    for name, script in scripts.items():
        yield from (f"{name}: {left} is not filled\n" for left in PLACEHOLDER.findall(script))
    environment = os.environ | {"NODE_PATH": str(install_parser())}
    yield complaints("node", ROOT / "tools/parse_powershell.cjs", *samples, env=environment)


def check_scripts(names):
    yield from (check_csharp(name) for name in names if name.endswith(".cs"))
    if templates := [name for name in names if name.endswith(".ps1")]:
        yield from check_powershell(templates)
