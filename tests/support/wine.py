"""A throw-away Windows machine: a Wine prefix cloned from one template, with the stand-ins laid over it."""
import contextlib
import ctypes
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
BIN = BUILD / "bin"
STANDINS = BUILD / "standins"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"

USER = "tester"
USER_HOME = rf"C:\users\{USER}"
USER_SID = "S-1-5-21-0-0-0-1000"
USER_ENVIRONMENT = r"HKCU\Environment"
MACHINE_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
SHELL = r"C:\windows\system32\cmd.exe"
RESTART_REQUIRED = 3010 & 0xFF  # all that Unix keeps of the exit code
PATIENCE = 120  # seconds; only ever reached when a test fails

# Given a bare name, Wine would start a second process just to look for the program.
TOOLS = {name: rf"C:\windows\system32\{name}.exe" for name in ("reg", "sc", "taskkill")}
TOOLS["wmic"] = r"C:\windows\system32\wbem\wmic.exe"

# Linux puts a process's heap anywhere in a range that holds a fixed address of Windows, 0x7ffe0000, and about one Wine
# process in two thousand would then fail to start. Every process started from here on inherits this setting.
ADDR_NO_RANDOMIZE = 0x40000
ctypes.CDLL(None).personality(ADDR_NO_RANDOMIZE)


def product(name):
    """A build setting: "version", "desktop_id", "firefox_id" or "web_address"."""
    return json.loads((BUILD / "generated/product.json").read_text())[name]


def wait_until(condition, what, patience=PATIENCE):
    """Polls until the condition gives something true, and returns that."""
    deadline = time.monotonic() + patience
    while not (outcome := condition()):
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.02)
    return outcome


def environment(prefix, overrides=()):
    return {
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "HOME": str(prefix / "home"),
        "USER": USER,
        "WINEPREFIX": str(prefix),
        "WINELOADER": WINE,
        "WINESERVER": WINESERVER,
        "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"),
        "WINEDLLOVERRIDES": ";".join(["mscoree,mshtml,winemenubuilder.exe,winedbg.exe=", *overrides]),
    }


def forget_server(prefix):
    """Debian's Wine notes the folder of a prefix's socket in the prefix."""
    note = prefix / "wineserver"
    if note.exists():
        shutil.rmtree(Path("/tmp") / note.read_text().strip("\0\n"), ignore_errors=True)
        note.unlink()


def unlink_user_folders(prefix):
    """Wine makes Desktop, Documents and their like links to the Unix home, where all clones would share them."""
    for link in filter(Path.is_symlink, list((prefix / "drive_c/users" / USER).rglob("*"))):
        link.unlink()
        link.mkdir()


def kill_stragglers(prefix):
    """A process that is just starting when its server ends would wait for it forever. Returns whether there was one."""
    found = False
    for process in Path("/proc").glob("[0-9]*"):
        with contextlib.suppress(OSError):
            if b"WINEPREFIX=" + bytes(prefix) in (process / "environ").read_bytes().split(b"\0"):
                os.kill(int(process.name), signal.SIGKILL)
                found = True
    return found


def template():
    """Made by whichever worker comes first, and anew for a new Wine, which would update it through every clone."""
    folder = BUILD / "wine/template"
    ready = folder / f"ready-{int(Path(WINE).stat().st_mtime)}"
    folder.parent.mkdir(exist_ok=True)
    with open(folder.with_suffix(".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not ready.exists():
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()
            for command in [WINE, "wineboot", "--init"], [WINE, "winecfg", "-v", "win10"], [WINESERVER, "--wait"]:
                subprocess.run(command, env=environment(folder), check=True, stderr=subprocess.DEVNULL)
            forget_server(folder)
            unlink_user_folders(folder)
            ready.touch()
    return folder


class Machine:
    """Paths given to it are Windows paths; `path` turns one into the file behind it."""

    def __init__(self):
        source = template()
        self.root = Path(tempfile.mkdtemp(dir=source.parent))
        subprocess.run(["cp", "-al", f"{source}/.", self.root], check=True)
        for registry in source.glob("*.reg"):
            self._replace(self.root / registry.name, registry.read_bytes())
        standins = [file for file in (STANDINS / "drive_c").rglob("*") if file.suffix in (".exe", ".dll")]
        for file in standins:
            self._replace(self.root / file.relative_to(STANDINS), file.read_bytes())
        self.env = environment(self.root, [f"{file.name}=n" for file in standins])
        self._children = []
        self._booted = False

    @staticmethod
    def _replace(file, content):
        file.parent.mkdir(parents=True, exist_ok=True)
        file.unlink(missing_ok=True)  # it may be a hard link into the template
        file.write_bytes(content)
        file.chmod(0o755)

    def path(self, windows_path):
        return self.root / "drive_c" / re.sub(r"^(\\\\\?\\)?[cC]:\\*", "", windows_path).replace("\\", "/")

    def write(self, windows_path, content):
        """Puts text, bytes or a copy of a file there, and returns the Windows path."""
        if isinstance(content, Path):
            content = content.read_bytes()
        self._replace(self.path(windows_path), content.encode() if isinstance(content, str) else content)
        return windows_path

    def read(self, windows_path):
        """The file's text; empty when it is missing."""
        try:
            return self.path(windows_path).read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def boot(self):
        """Wine's own processes start here, so that they do not hold on to the pipes of a test's first program."""
        if not self._booted:
            self._booted = True
            # The limit, in idle seconds, ends a machine whose test run was killed.
            for command in [WINESERVER, "--persistent=600"], [WINE, SHELL, "/c", "exit"]:
                subprocess.run(command, env=self.env, check=True, timeout=PATIENCE, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, program, *arguments, env=None, **options):
        """Starts a program, one of TOOLS or a Windows or a Unix path, with binary pipes unless told otherwise."""
        self.boot()
        pipes = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
        command = [WINE, *map(str, (TOOLS.get(program, program), *arguments))]
        child = subprocess.Popen(command, env=self.env | (env or {}),
                                 **{"cwd": self.root / "drive_c"} | pipes | options)
        self._children.append(child)
        return child

    def run(self, program, *arguments, timeout=PATIENCE, **options):
        """Runs a program to its end. Its output is text; of its exit code, Unix keeps the low 8 bits."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:  # what it starts may outlive it
            child = self.start(program, *arguments, **{"stdout": out, "stderr": err} | options)
            child.communicate(timeout=timeout)
            texts = [os.pread(file.fileno(), 1 << 26, 0).decode(errors="replace") for file in (out, err)]
        return subprocess.CompletedProcess(child.args, child.returncode, *texts)

    def registry_tree(self, key):
        """{path below the root: values} of a key, which comes first, and of all under it; empty when it is missing."""
        if self.run("reg", "export", key, r"C:\export.reg", "/y").returncode:
            return {}
        exported = self.path(r"C:\export.reg")
        text = exported.read_text(encoding="utf-16").replace("\\\n  ", "")
        exported.unlink()
        sections = re.findall(r"^\[HKEY_\w+\\?(.*)\]\n((?:.+\n)*)", text, re.M)
        return {path: _registry_values(rows) for path, rows in sections}

    def registry(self, key):
        """A key's values as {name: text, number or bytes}, the default one under ""; None when the key is missing."""
        return next(iter(self.registry_tree(key).values()), None)

    def search_path(self, environment):
        """The variable PATH, however it is spelt, of USER_ENVIRONMENT or MACHINE_ENVIRONMENT."""
        return {name.lower(): data for name, data in self.registry(environment).items()}["path"]

    def set_registry(self, key, name, data, kind="REG_SZ"):
        done = self.run("reg", "add", key, *(["/v", name] if name else ["/ve"]), "/t", kind, "/d", data, "/f")
        assert done.returncode == 0, done

    def processes(self):
        """{Windows process ID: executable name} of whatever runs."""
        rows = re.findall(r"^(\S.*?\.exe)\s+(\d+)", self.run("wmic", "process", "get", "Name,ProcessId").stdout
                          .replace("\0", "").lstrip("\ufffd"), re.M | re.I)
        return {int(pid): name for name, pid in rows}

    def kill(self, exe_name):
        """Ends every process of that name outright."""
        self.run("taskkill", "/f", "/im", exe_name)
        wait_until(lambda: exe_name not in self.processes().values(), f"{exe_name} to end")

    def power_off(self):
        """Ends every process at once. The next program boots the machine again."""
        if self._booted:
            self._booted = False
            for option in "--kill", "--wait":
                subprocess.run([WINESERVER, option], env=self.env, timeout=PATIENCE)
            wait_until(lambda: not kill_stragglers(self.root), "the last processes to end")
        while self._children:
            with contextlib.suppress(BrokenPipeError), self._children.pop() as child:
                child.kill()

    def logs(self):
        return {file.name: file.read_text(errors="replace")[-8000:]
                for folder in ("ProgramData", "users") for file in self.path(folder).rglob("*.log")}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.power_off()
        forget_server(self.root)
        shutil.rmtree(self.root)


def _unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def _registry_values(text):
    rows = re.findall(r'^(?:@|"((?:[^"\\]|\\.)*)")=(.*)$', text, re.M)
    return {_unescape(name): _registry_data(data) for name, data in rows}


def _registry_data(data):
    if data.startswith('"'):
        return _unescape(data[1:-1])
    kind, digits = data.split(":")
    if kind == "dword":
        return int(digits, 16)
    raw = bytes.fromhex(digits.replace(",", ""))
    return raw.decode("utf-16-le").rstrip("\0") if kind == "hex(2)" else raw
