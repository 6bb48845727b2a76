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

    def _run(self, *command):
        subprocess.run(command, cwd=self.folder, check=True, capture_output=True)

    def _issue(self, file, name, *options):
        """`name`: the subject's common name, or the whole subject in OpenSSL's form, "/CN=…/O=…"."""
        subject = name if name.startswith("/") else f"/CN={name}"
        self._run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                  "-keyout", f"{file}.key", "-out", f"{file}.pem", *options)

    def _issue_leaf(self, name, extension):
        self._issue("leaf", name, "-CA", "issuer.pem", "-CAkey", "issuer.key", "-addext", "basicConstraints=CA:FALSE",
                    "-addext", extension)
        # What a signature carries: the leaf and, below another root, the certificate that issued it.
        below_root = (self.folder / "issuer.pem").resolve() != self.root.resolve()
        issuers = (self.folder / "issuer.pem").read_text() if below_root else ""
        (self.folder / "chain.pem").write_text((self.folder / "leaf.pem").read_text() + issuers)

    def be_trusted_by(self, machine, roots=MACHINE_ROOTS):
        """Windows keeps a certificate as a list of properties: 3 is its digest and 32 the certificate itself."""
        certificate = ssl.PEM_cert_to_DER_cert(self.root.read_text())
        digest = hashlib.sha1(certificate).digest()
        blob = b"".join(struct.pack("<III", id, 1, len(data)) + data for id, data in [(3, digest), (32, certificate)])
        machine.set_registry(rf"{roots}\Certificates\{digest.hex().upper()}", "Blob", blob.hex(), "REG_BINARY")

    def sign(self, program, publisher):
        """The program's bytes with an Authenticode signature."""
        self._issue_leaf(publisher, "extendedKeyUsage=codeSigning")
        (self.folder / "plain.exe").write_bytes(program)
        (self.folder / "signed.exe").unlink(missing_ok=True)
        self._run("osslsigncode", "sign", "-certs", "chain.pem", "-key", "leaf.key", "-h", "sha256", "-in", "plain.exe",
                  "-out", "signed.exe")
        return (self.folder / "signed.exe").read_bytes()

    def certify(self, host):
        """The files of a certificate for the host, and of its key."""
        self._issue_leaf(host, f"subjectAltName=DNS:{host}")
        return self.folder / "leaf.pem", self.folder / "leaf.key"
