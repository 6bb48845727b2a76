"""What `./dev dist` refuses to ship."""
import shutil
import subprocess

import pytest

from tests.support.service import make_key
from tests.support.standins import PUPPET
from tests.support.wine import BUILD, ROOT
from tools import dist, sign_client


def test_refuses_the_development_key_and_stand_ins_under_any_name(tmp_path):
    def refusal(key):
        done = subprocess.run([ROOT / "dev", "dist", "app", key], cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == 1
        return done.stderr

    (tmp_path / "app/plugins").mkdir(parents=True)
    key, secret_key = make_key(tmp_path, "release")
    assert "is the development key" in refusal(shutil.copy(BUILD / "keys/dev.pub", tmp_path / "renamed.pub"))
    assert "is no minisign public key" in refusal(secret_key.name)
    assert "lacks mihomo.exe, quenderwick-desktop.exe" in refusal(key)
    shutil.copy(PUPPET, tmp_path / "app/plugins/helper.bin")
    assert "plugins/helper.bin is a stand-in" in refusal(key)


def test_refuses_an_authorization_that_the_service_would_not_accept(tmp_path):
    (key, secret_key), (other_key, _) = make_key(tmp_path, "release"), make_key(tmp_path, "other")
    with pytest.raises(dist.Refused, match="is missing"):
        dist.check_authorization(tmp_path, {"service_sha256": "new"}, key)
    sign_client.sign(tmp_path, {"service_sha256": "new"}, secret_key)
    dist.check_authorization(tmp_path, {"service_sha256": "new"}, key)
    with pytest.raises(dist.Refused, match="describes other files"):
        dist.check_authorization(tmp_path, {"service_sha256": "newer"}, key)
    with pytest.raises(dist.Refused, match="is not signed with"):
        dist.check_authorization(tmp_path, {"service_sha256": "new"}, other_key)
