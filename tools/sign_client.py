"""Writes and signs the authorization that lets the service trust a desktop application.

The folder holds the desktop executable, the service executable, the three cores and Wintun. The signature is made by
the real `minisign` program, and the digest is computed apart from the service's code, so that each checks the other.
"""
import argparse
import base64
import hashlib
import json
import re
import struct
import subprocess
from pathlib import Path

MANIFEST = "tun-client-authorization.json"
DESKTOP = "quenderwick-desktop.exe"
PINNED = {
    "service_sha256": "quenderwick-tun-service.exe",
    "sing_box_sha256": "sing-box.exe",
    "mihomo_sha256": "mihomo.exe",
    "xray_sha256": "xray.exe",
    "wintun_sha256": "wintun.dll",
}


def client_digest(executable):
    """The digest of the image without what Authenticode changes, and the offset of its bundle marker."""
    image = bytearray(executable.read_bytes())
    if len(image) % 8:
        raise ValueError(f"the length of {executable} is no multiple of 8")
    optional_header = struct.unpack_from("<I", image, 0x3C)[0] + 24
    is_64_bit = struct.unpack_from("<H", image, optional_header)[0] == 0x20B
    certificate_entry = optional_header + (144 if is_64_bit else 128)
    certificates = struct.unpack_from("<I", image, certificate_entry)[0]
    struct.pack_into("<I", image, optional_header + 64, 0)
    struct.pack_into("<Q", image, certificate_entry, 0)
    del image[certificates or len(image):]

    markers = [match.span() for match in re.finditer(rb"__TAURI_BUNDLE_TYPE_VAR_(MSI|NSS|UNK)", image)]
    if len(markers) != 1:
        raise ValueError(f"{executable} holds {len(markers)} bundle markers instead of one")
    start, end = markers[0]
    image[end - 3:end] = b"UNK"
    return hashlib.sha256(image).hexdigest(), start


def describe(folder, product, version):
    digest, marker_offset = client_digest(folder / DESKTOP)
    pins = {key: hashlib.sha256((folder / name).read_bytes()).hexdigest() for key, name in PINNED.items()}
    return {"schema": 2, "protocol": 35, "product": product, "version": version, "client_sha256": digest,
            "client_bundle_type_offset": marker_offset, **pins}


def sign(folder, authorization, secret_key, prehashed=True):
    manifest, signature = folder / MANIFEST, folder / f"{MANIFEST}.sig"
    manifest.write_text(json.dumps(authorization, indent=2) + "\n")
    form = [] if prehashed else ["-l"]
    subprocess.run(["minisign", "-S", *form, "-s", secret_key, "-m", manifest, "-x", signature], check=True)
    signature.write_bytes(base64.b64encode(signature.read_bytes()) + b"\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder", type=Path)
    parser.add_argument("--secret-key", required=True, help="the updater's minisign secret key")
    parser.add_argument("--settings", type=Path, default=Path(__file__).parent.parent / "build/generated/product.json",
                        help="the product.json of the build that the service comes from")
    options = parser.parse_args()
    try:
        settings = json.loads(options.settings.read_text())
        sign(options.folder, describe(options.folder, settings["desktop_id"], settings["version"]), options.secret_key)
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        parser.exit(1, f"{error}\n")


if __name__ == "__main__":
    main()
