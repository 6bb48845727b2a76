"""A certificate authority of the tests' own, which a machine can be made to trust."""
import hashlib
import ssl
import struct
import subprocess


class Authority:
    def __init__(self, folder):
        self.folder = folder
        self._issue("root", "Test Root", "-addext", "keyUsage=keyCertSign")

    def _run(self, *command):
        subprocess.run(command, cwd=self.folder, check=True, capture_output=True)

    def _issue(self, file, name, *options):
        """`name`: the subject's common name, or the whole subject in OpenSSL's form, "/CN=…/O=…"."""
        subject = name if name.startswith("/") else f"/CN={name}"
        self._run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject,
                  "-keyout", f"{file}.key", "-out", f"{file}.pem", *options)

    def _issue_leaf(self, name, extension):
        self._issue("leaf", name, "-CA", "root.pem", "-CAkey", "root.key", "-addext", "basicConstraints=CA:FALSE",
                    "-addext", extension)

    def be_trusted_by(self, machine):
        """Windows keeps a certificate as a list of properties: 3 is its digest and 32 the certificate itself."""
        certificate = ssl.PEM_cert_to_DER_cert((self.folder / "root.pem").read_text())
        digest = hashlib.sha1(certificate).digest()
        blob = b"".join(struct.pack("<III", id, 1, len(data)) + data for id, data in [(3, digest), (32, certificate)])
        key = rf"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates\{digest.hex().upper()}"
        machine.set_registry(key, "Blob", blob.hex(), "REG_BINARY")

    def sign(self, program, publisher):
        """The program's bytes with an Authenticode signature."""
        self._issue_leaf(publisher, "extendedKeyUsage=codeSigning")
        (self.folder / "plain.exe").write_bytes(program)
        (self.folder / "signed.exe").unlink(missing_ok=True)
        self._run("osslsigncode", "sign", "-certs", "leaf.pem", "-key", "leaf.key", "-h", "sha256", "-in", "plain.exe",
                  "-out", "signed.exe")
        return (self.folder / "signed.exe").read_bytes()

    def certify(self, host):
        """The files of a certificate for the host, and of its key."""
        self._issue_leaf(host, f"subjectAltName=DNS:{host}")
        return self.folder / "leaf.pem", self.folder / "leaf.key"
