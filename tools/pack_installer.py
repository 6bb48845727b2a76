"""Appends a folder to the bare installer as its package. The bare installer goes inside too, as "uninstall.exe"."""
import argparse
import hashlib
import io
import json
import re
import struct
import sys
import zipfile
from pathlib import Path

MANIFEST = "installer-manifest.json"
UNINSTALLER = "uninstall.exe"
DESKTOP = "quenderwick-desktop.exe"
RESERVED = {MANIFEST, ".quenderwick-installed-files.json"}
MIB = 1 << 20


class Refused(Exception):
    """The result would be an installer that nobody should run."""


def read_folder(folder):
    """{path within the package: bytes}"""
    files = filter(Path.is_file, sorted(folder.rglob("*")))
    return {file.relative_to(folder).as_posix(): file.read_bytes() for file in files}


def merge(*groups):
    """Several such mappings as one. Windows takes names that differ only in case for the same."""
    files, taken = {}, set(RESERVED)
    for group in groups:
        for path, content in group.items():
            if path.lower() in taken:
                raise Refused(f"{path}: the package already has a file of this name")
            taken.add(path.lower())
            files[path] = content
    return files


def describe(files, version, arch="x64"):
    entries = [{"path": path, "size": len(content), "sha256": hashlib.sha256(content).hexdigest()}
               for path, content in files.items()]
    return {"schema": 1, "version": version, "arch": arch, "files": entries}


def archive(entries, compression=zipfile.ZIP_DEFLATED):
    """The entries carry no time of their own, so the same files always make the same archive."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", allowZip64=False) as writer:
        for path, content in entries.items():
            writer.writestr(zipfile.ZipInfo(path), content, compression, compresslevel=9)
    return buffer.getvalue()


def attach(program, package):
    trailer = b"QWINST01" + struct.pack("<QQ", len(program), len(package)) + hashlib.sha256(package).digest()
    return program + package + trailer


def check_size(what, size, limit):
    if size > limit:
        raise Refused(f"{what} has {size} bytes, and the installer accepts {limit}")


def check_files(files):
    if DESKTOP not in map(str.lower, files):
        raise Refused(f"{DESKTOP} is missing")
    for path, content in files.items():
        if re.search(r'[\x00-\x1f:\\*?"<>|]|[. ](/|$)', path):
            raise Refused(f"{path}: Windows cannot hold this name")
        check_size(path, len(content), 256 * MIB)
    check_size("the product", sum(map(len, files.values())), 512 * MIB)


def pack(bare_installer, files, version, arch="x64"):
    """The bytes of the finished installer, from those of the bare one and {path: bytes}."""
    if not version.strip():
        raise Refused("the version is empty")
    files = merge(files, {UNINSTALLER: bare_installer})
    check_files(files)
    manifest = json.dumps(describe(files, version, arch), ensure_ascii=False).encode()
    check_size("the manifest", len(manifest), 128 << 10)
    package = archive({MANIFEST: manifest} | files)
    check_size("the archive", len(package), 384 * MIB)
    return attach(bare_installer, package)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("installer", type=Path, help="the bare quenderwick-installer.exe")
    parser.add_argument("folder", type=Path, help="what is to be installed")
    parser.add_argument("output", type=Path)
    parser.add_argument("--version", required=True, help="the product version to show")
    parser.add_argument("--arch", default="x64")
    given = parser.parse_args()
    try:
        installer = pack(given.installer.read_bytes(), read_folder(given.folder), given.version, given.arch)
        given.output.write_bytes(installer)
    except (Refused, OSError) as reason:
        sys.exit(f"cannot pack: {reason}")


if __name__ == "__main__":
    main()
