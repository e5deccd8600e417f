"""Signed patch servers from end to end: revisions built and signed by
vhpatch, served by nginx on loopback, applied by `vhupdater --console` in an
installation that names the operator's public key; and what it must refuse.

Run: python3 signed_test.py --updater PATH --vhpatch PATH --source DIR [unittest args]
"""

import sys

sys.dont_write_bytecode = True  # the source tree stays clean

import os
import re
import shutil
import subprocess

import e2e
import e2e_test
from e2e import config_text as text
from e2e_test import statuses_with

# The English texts of the refusals (the shipped configuration gives none).
REFUSALS = {
    "SignatureMissing": "The patch server did not send its signature",
    "SignatureInvalid": "The patch server's files are not signed by the publisher of this game.",
    "SignatureExpired": "The patch server's signature has expired.",
    "SignatureReplayed": "The patch server offers an older update than this installation has already accepted.",
    "SignedFileMismatch": "A file of the patch server does not match the publisher's signature.",
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SignedTest(e2e_test.UpdateTest):
    def make_key(self, name="key"):
        folder = os.path.join(self.dir, name)
        e2e.tool("keygen", "--out", folder)
        with open(os.path.join(folder, "vhpatch.pub")) as f:
            return os.path.join(folder, "vhpatch.key"), f.read().strip()

    def serve_signed(self, versions, key_file, public_key, **kwargs):
        server = self.serve(versions, **kwargs)
        self.sign(server, key_file)
        self.configure_key(public_key)
        return server

    def sign(self, server, key_file, *args):
        e2e.tool("sign", server.folder, "--key", key_file, *args)

    def sign_by_hand(self, folder, key_file, expires):
        """The manifest with another expiry, signed with the openssl tool
        (vhpatch refuses to sign a date that has passed)."""
        path = os.path.join(folder, "manifest_v2.txt")
        with open(path, "rb") as f:
            manifest = re.sub(rb"expires [^\n]*", expires, f.read())
        with open(path, "wb") as f:
            f.write(manifest)
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_file, "-out",
                        os.path.join(folder, "manifest_v2.sig"), path], check=True)

    def configure_key(self, public_key):
        path = os.path.join(self.install, "updater.config.xml")
        with open(path, encoding="utf-8") as f:
            config = f.read()
        config = config.replace("</Config>", '  <String Key="PublicKey" Value="%s"/>\n</Config>' % public_key)
        self.assertIn(public_key, config)
        with open(path, "w", encoding="utf-8") as f:
            f.write(config)

    def serial(self):
        with open(os.path.join(self.install, "updater.serial.txt"), "rb") as f:
            return int(f.read())

    def assert_refused(self, result, key, code):
        self.assertEqual(result.code, 1, result.err)
        self.assertIn(REFUSALS[key], result.err)
        self.assertIn("(%d)" % code, result.err)
        self.assertFalse(statuses_with(result, "Complete"))

    def assert_untouched(self, server, version):
        """The game as it was, and no volume asked for."""
        self.assertEqual(self.assert_state(version, 0), [])
        asked = [r[0].split()[1] for r in server.nginx.access_log()]
        self.assertFalse([a for a in asked if e2e.VOLUME.match(a.rsplit("/", 1)[1])], asked)


class SignedRoad(SignedTest):
    # The refusals to run (all of them unless a subclass names fewer).
    refusals = None

    def test_a_signed_update_applies_and_its_serial_is_kept(self):
        versions = e2e.game_versions()
        key_file, public_key = self.make_key()
        server = self.serve_signed(versions, key_file, public_key)

        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 3), [])
        self.assertEqual(self.serial(), 1)
        fetched = [r[0].split()[1] for r in server.nginx.access_log()]
        # The manifest and its signature come before anything else.
        self.assertEqual(fetched[:4], ["/patch/manifest_v2.txt", "/patch/manifest_v2.sig",
                                       "/patch/revisions_v2.txt", "/patch/prepare_revision_v2.txt"])

        # Signed again (a new expiry): the next start accepts the new serial.
        self.sign(server, key_file)
        self.assert_complete(self.run_updater())
        self.assertEqual(self.serial(), 2)

    def test_without_the_key_a_server_works_as_before(self):
        versions = e2e.game_versions()[:3]
        key_file, _ = self.make_key()
        server = self.serve(versions)
        self.sign(server, key_file)  # a manifest on the server is then ignored
        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 2), [])
        fetched = [r[0].split()[1] for r in server.nginx.access_log()]
        self.assertFalse([f for f in fetched if "manifest" in f], fetched)
        self.assertFalse(os.path.exists(os.path.join(self.install, "updater.serial.txt")))

    def test_what_the_operator_did_not_publish_is_refused_before_anything_changes(self):
        versions = e2e.game_versions()[:2]
        key_file, public_key = self.make_key()
        other_key, _ = self.make_key("other")
        server = self.serve_signed(versions, key_file, public_key)
        folder = server.folder
        originals = {n: read(os.path.join(folder, n)) for n in os.listdir(folder)}

        def list_changed():
            with open(os.path.join(folder, "revisions_v2.txt"), "ab") as f:
                f.write(b"%d.zip\n" % e2e.revision(1))

        def prepare_list_changed():
            with open(os.path.join(folder, "prepare_revision_v2.txt"), "wb") as f:
                f.write(b"%d.zip\n" % e2e.revision(1))

        def manifest_changed():
            path = os.path.join(folder, "manifest_v2.txt")
            with open(path, "rb") as f:
                manifest = f.read()
            with open(path, "wb") as f:
                f.write(re.sub(rb"expires \d{4}", b"expires 2999", manifest))

        cases = [
            # what happens to the server, the box's text, its code
            ("no manifest", lambda: [os.remove(os.path.join(folder, n))
                                     for n in ("manifest_v2.txt", "manifest_v2.sig")], "SignatureMissing", 1002),
            ("no signature", lambda: os.remove(os.path.join(folder, "manifest_v2.sig")), "SignatureMissing", 1002),
            ("another key", lambda: self.sign(server, other_key), "SignatureInvalid", 1003),
            ("manifest changed", manifest_changed, "SignatureInvalid", 1003),
            ("expired", lambda: self.sign_by_hand(folder, key_file, b"expires 2020-01-01T00:00:00Z"),
             "SignatureExpired", 1004),
            ("revision list changed", list_changed, "SignedFileMismatch", 1007),
            ("prepare list changed", prepare_list_changed, "SignedFileMismatch", 1007),
        ]
        for name, change, key, code in cases:
            if self.refusals is not None and name not in self.refusals:
                continue
            with self.subTest(name):
                for n, content in originals.items():
                    e2e.put(os.path.join(folder, n), content)
                change()
                before = len(server.nginx.access_log())
                result = self.run_updater()
                self.assert_refused(result, key, code)
                self.assertTrue(statuses_with(result, "Prepairing", text("Fail")), result.out)
                self.assert_untouched(server, versions[0])
                asked = [r[0].split()[1] for r in server.nginx.access_log()[before:]]
                self.assertEqual(asked[0], "/patch/manifest_v2.txt", asked)

    def test_an_older_manifest_replayed_after_a_newer_one_is_refused(self):
        versions = e2e.game_versions()[:2]
        key_file, public_key = self.make_key()
        server = self.serve_signed(versions, key_file, public_key)
        old = {n: read(os.path.join(server.folder, n)) for n in ("manifest_v2.txt", "manifest_v2.sig")}
        self.sign(server, key_file)
        self.assert_complete(self.run_updater())
        self.assertEqual(self.serial(), 2)

        for name, content in old.items():
            e2e.put(os.path.join(server.folder, name), content)
        result = self.run_updater()
        self.assert_refused(result, "SignatureReplayed", 1005)
        self.assertEqual(self.serial(), 2)
        self.assertEqual(self.assert_state(versions[-1], 1), [])

    def test_a_volume_replaced_by_another_valid_zip_is_deleted_before_it_is_applied(self):
        versions = e2e.game_versions()[:3]
        key_file, public_key = self.make_key()
        # One volume per revision: the stand-in is a whole archive.
        server = self.serve_signed(versions, key_file, public_key, volume_size="8m")
        volume = "%d.zip" % e2e.revision(1)
        self.assertEqual(server.volumes(1), [volume])
        genuine_path = os.path.join(server.folder, volume)
        with open(genuine_path, "rb") as f:
            genuine = f.read()
        # Info-ZIP's zip makes a valid archive that would overwrite the game.
        forged = os.path.join(self.dir, "forged")
        e2e.put(os.path.join(forged, "readme.txt"), b"not from the operator")
        e2e.put(os.path.join(forged, "release", "vh.exe"), b"not from the operator")
        os.remove(genuine_path)
        subprocess.run(["zip", "-q", "-r", genuine_path, "."], cwd=forged, check=True)
        self.assertEqual(subprocess.run(["unzip", "-tq", genuine_path], stdout=subprocess.DEVNULL).returncode, 0)

        result = self.run_updater()
        self.assertEqual(result.code, 1, result.err)
        self.assertIn(text("BadZipFileReDownLoad") + "\n\n" + volume, result.err)
        self.assertIn("(1008)", result.err)
        self.assertFalse(any(s.startswith(text("Updating")) for s in result.statuses()), result.out)
        self.assertEqual(self.assert_state(versions[0], 0), [], "the forged volume is deleted, nothing applied")

        # The next start fetches it again; the genuine one applies.
        with open(genuine_path, "wb") as f:
            f.write(genuine)
        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 2), [])


class SignedResume(SignedTest):
    # Resumed without and with the check (a subclass may name one).
    checked = (False, True)

    def test_a_volume_replaced_on_the_server_after_a_kill_comes_back_whole(self):
        versions = e2e.game_versions()[:2]
        # Another edition of the same revision, built as an operator would
        # rebuild it after the player's download was cut.
        second = e2e.clone(versions[1])
        second["files"]["data/new/c.bin"] = e2e.data(70000, 99)
        second["files"]["readme.txt"] = b"version 1, second edition"
        rebuilt = os.path.join(self.dir, "rebuilt")
        os.makedirs(rebuilt)
        _, rebuilt_folder = e2e.build_server(rebuilt, [versions[0], second], "8m")
        volume = "%d.zip" % e2e.revision(1)

        for signed in self.checked:
            with self.subTest(signed=signed):
                for server in self.servers:
                    server.close()
                self.servers = []
                shutil.rmtree(self.install, ignore_errors=True)
                key_file, public_key = self.make_key("key-%d" % signed)
                server = e2e_test.Server(os.path.join(self.dir, "server-%d" % signed), versions, "8m", rate=60000)
                self.servers.append(server)
                e2e.make_installation(self.install, server.trees[0], server.nginx.url("patch/"))
                if signed:
                    self.sign(server, key_file)
                    self.configure_key(public_key)
                cut = e2e.kill_during_download(self.install, self.runtime, volume)
                self.assertGreater(cut, 0)
                self.assertLess(cut, os.path.getsize(os.path.join(server.folder, volume)))

                shutil.copyfile(os.path.join(rebuilt_folder, volume), os.path.join(server.folder, volume))
                if signed:
                    self.sign(server, key_file)
                result = self.run_updater()
                self.assert_complete(result)
                self.assertEqual(self.assert_state(second, 1), [])
                resumed = [r for r in server.nginx.access_log() if r[0].startswith("GET /patch/" + volume)]
                # The resume named the part it had; the server, whose file
                # changed, sent the new one whole.
                self.assertEqual(resumed[-1][1], "bytes=%d-" % cut, resumed)
                self.assertNotEqual(resumed[-1][4], "-", resumed)
                self.assertEqual(resumed[-1][2], "200", resumed)
                self.assertEqual(int(resumed[-1][3]), os.path.getsize(os.path.join(server.folder, volume)))


if __name__ == "__main__":
    e2e_test.main()
