"""Makes the real installer in dist/: the desktop application and its companions, with the programs built here."""
import argparse
import base64
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from tools import sign_client
from tools.pack_installer import DESKTOP, Refused, merge, pack, read_folder

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build/dist"
PROGRAMS = ["quenderwick", "quenderwick-tun-service", "quenderwick-installer"]
SHIPPED = ["quenderwick.exe", "quenderwick-tun-service.exe", "browser-host-chrome.json", "browser-host-firefox.json"]
STAND_IN_MARK = b"QUENDERWICK-STAND-IN"  # see tests/standins/mark.cpp


def key_material(file):
    try:
        key = base64.b64decode(file.read_text().splitlines()[1], validate=True)
    except (IndexError, ValueError):
        key = b""
    if len(key) != 42 or not key.startswith(b"Ed"):
        raise Refused(f"{file} is no minisign public key")
    return key[10:]


def check_key(file):
    """A development key's secret half lies unprotected in a build folder."""
    development = [key_material(own) for own in ROOT.glob("build/keys/dev.pub")]
    if key_material(file) in development or file.name == "dev.pub":
        raise Refused(f"{file} is the development key")


def check_application(files):
    for path, content in files.items():
        if STAND_IN_MARK in content:
            raise Refused(f"{path} is a stand-in")
    missing = {DESKTOP, *sign_client.PINNED.values()} - {*SHIPPED, *files}
    if missing:
        raise Refused(f"the folder lacks {', '.join(sorted(missing))}")


def build(key, settings):
    """In a folder of its own, and with nothing remembered of an earlier run's settings."""
    subprocess.run(["cmake", "--preset", "windows", "--fresh", "-B", BUILD, "--log-level=WARNING",
                    *(f"-D{setting}" for setting in settings), f"-DQW_UPDATER_KEY_FILE={key.resolve()}"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "--quiet", *PROGRAMS], check=True)
    return json.loads((BUILD / "generated/product.json").read_text())


def stage(files):
    folder = BUILD / "product"
    shutil.rmtree(folder, ignore_errors=True)
    for path, content in files.items():
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        (folder / path).write_bytes(content)
    return folder


def check_authorization(folder, expected, key):
    """With any other, the installed service would refuse the application that it was installed with."""
    manifest, signature = folder / sign_client.MANIFEST, folder / f"{sign_client.MANIFEST}.sig"
    if not (manifest.exists() and signature.exists()):
        raise Refused(f"{manifest.name} or its signature is missing: give --secret-key to have them made")
    if json.loads(manifest.read_text()) != expected:
        raise Refused(f"{manifest.name} describes other files than those in {folder}")
    with tempfile.NamedTemporaryFile() as plain:
        Path(plain.name).write_bytes(base64.b64decode(signature.read_bytes()))
        if subprocess.run(["minisign", "-Vq", "-p", key, "-m", manifest, "-x", plain.name]).returncode:
            raise Refused(f"{manifest.name} is not signed with {key}")


def make_installer(options):
    check_key(options.key)
    application = read_folder(options.folder)
    check_application(application)

    product = build(options.key, options.settings)
    folder = stage(merge({name: (BUILD / "bin" / name).read_bytes() for name in SHIPPED}, application))
    authorization = sign_client.describe(folder, product["desktop_id"], product["version"])
    if options.secret_key:
        sign_client.sign(folder, authorization, options.secret_key)
    check_authorization(folder, authorization, options.key)

    installer = pack((BUILD / "bin/quenderwick-installer.exe").read_bytes(), read_folder(folder), product["version"])
    output = ROOT / f"dist/quenderwick-installer-{product['version']}-x64.exe"
    output.parent.mkdir(exist_ok=True)
    output.write_bytes(installer)
    return output


def main():
    parser = argparse.ArgumentParser(prog="./dev dist", description=__doc__)
    parser.add_argument("folder", type=Path, help="the desktop application, the cores, Wintun and all else to ship")
    parser.add_argument("key", type=Path, help="the updater's minisign public key")
    parser.add_argument("--secret-key", help="signs the client authorization; without it the folder has to hold one")
    parser.add_argument("-D", dest="settings", action="append", default=[], metavar="SETTING=VALUE",
                        help="a build setting of cmake/product.cmake")
    try:
        print(make_installer(parser.parse_args()))
    except (Refused, OSError, ValueError, subprocess.CalledProcessError) as reason:
        sys.exit(f"no installer was made: {reason}")


if __name__ == "__main__":
    main()
