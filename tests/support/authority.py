"""A certificate authority of the tests' own, which a machine can be made to trust."""
import hashlib
import ssl
import struct
import subprocess

MACHINE_ROOTS = r"HKLM\Software\Microsoft\SystemCertificates\Root"
ACCOUNT_ROOTS = r"HKCU\Software\Microsoft\SystemCertificates\Root"


class Authority:
    def __init__(self, folder, root=None):
        """A root of its own, or with `root` (another authority), an issuing certificate of that authority's root.
        Every root bears one name and every issuing certificate another, so that only the certificates themselves tell
        two authorities apart."""
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        if root:
            self._issue("issuer", "Test Issuer", "-CA", root.root, "-CAkey", root.root.with_suffix(".key"), "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign")
        else:
            self._issue("issuer", "Test Root", "-addext", "keyUsage=keyCertSign")
        self.root = root.root if root else folder / "issuer.pem"
        self._signers = {}

    def _run(self, *command):
        subprocess.run(command, cwd=self.folder, check=True, capture_output=True)

    def _issue(self, file, name, *options):
        """`name`: the subject's common name, or the whole subject in OpenSSL's form, "/CN=…/O=…"."""
        subject = name if name.startswith("/") else f"/CN={name}"
        self._run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                  "-keyout", f"{file}.key", "-out", f"{file}.pem", *options)

    def _issue_leaf(self, file, name, extension):
        self._issue(file, name, "-CA", "issuer.pem", "-CAkey", "issuer.key", "-addext", "basicConstraints=CA:FALSE",
                    "-addext", extension)

    def be_trusted_by(self, machine, roots=MACHINE_ROOTS):
        """Windows keeps a certificate as a list of properties: 3 is its digest and 32 the certificate itself."""
        certificate = ssl.PEM_cert_to_DER_cert(self.root.read_text())
        digest = hashlib.sha1(certificate).digest()
        blob = b"".join(struct.pack("<III", id, 1, len(data)) + data for id, data in [(3, digest), (32, certificate)])
        machine.set_registry(rf"{roots}\Certificates\{digest.hex().upper()}", "Blob", blob.hex(), "REG_BINARY")

    def sign(self, program, publisher, carrying_root=False):
        """The program's bytes with an Authenticode signature, made with the one certificate that this authority issued
        the publisher, as a real publisher signs all its programs with one. The signature carries the certificates
        below the root, and with `carrying_root`, the root too, as a forged one may."""
        signer = self._signers.get(publisher)
        if not signer:
            signer = self._signers[publisher] = f"signer{len(self._signers)}"
            self._issue_leaf(signer, publisher, "extendedKeyUsage=codeSigning")
        below_root = (self.folder / "issuer.pem").resolve() != self.root.resolve()
        carried = [self.folder / f"{signer}.pem", *([self.folder / "issuer.pem"] if below_root else []),
                   *([self.root] if carrying_root else [])]
        (self.folder / "chain.pem").write_text("".join(certificate.read_text() for certificate in carried))
        (self.folder / "plain.exe").write_bytes(program)
        (self.folder / "signed.exe").unlink(missing_ok=True)
        self._run("osslsigncode", "sign", "-certs", "chain.pem", "-key", f"{signer}.key", "-h", "sha256", "-in",
                  "plain.exe", "-out", "signed.exe")
        return (self.folder / "signed.exe").read_bytes()

    def certify(self, host):
        """The files of a certificate for the host, and of its key."""
        self._issue_leaf("leaf", host, f"subjectAltName=DNS:{host}")
        return self.folder / "leaf.pem", self.folder / "leaf.key"
