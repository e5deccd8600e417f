"""The Windows updater and patch tool under wine: the same end-to-end road
as on Linux (revisions built by vhpatch.exe, served by nginx on loopback,
applied by `vhupdater.exe --console` in a temporary installation), the
start-up refusals, and the game started by its Windows stand-in.

Run: python3 wine_test.py --updater vhupdater.exe --vhpatch vhpatch.exe
       --game GameStandIn.exe --wine scripts/wine-run.sh --source DIR [unittest args]
"""

import sys

sys.dont_write_bytecode = True  # the source tree stays clean

import argparse
import os
import shutil
import subprocess
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import e2e  # noqa: E402
import e2e_test  # noqa: E402
import signed_test  # noqa: E402
from e2e import config_text as text  # noqa: E402


class WindowsRoad(e2e_test.WholeRoad):
    # Execute bits and a folder named with a backslash are matters of POSIX
    # file systems; on Windows a backslash always separates.
    test_a_replaced_game_still_starts = None
    test_an_installation_folder_named_with_a_backslash = None

    def test_the_game_starts_in_release_with_its_arguments(self):
        versions = e2e.game_versions()[:2]
        self.serve(versions)
        e2e.put(os.path.join(self.install, "updater.option.xml"), b'\r\r\n<Option DirectlyRun="1" WindowMode="1" />')
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err)
        started = os.path.join(self.install, "started.txt")
        self.wait_for(started)
        # The stand-in writes ..\started.txt from its working folder: it
        # lands here only when that folder was release\.
        with open(started, "rb") as f:
            self.assertEqual(f.read(), b"-SERVICE -WINDOWMODE 1\n")
        self.assertEqual(self.assert_state(versions[1], 1), [])


    def test_the_keys_and_signatures_of_vhpatch_exe_are_those_openssl_makes_and_checks(self):
        # vhpatch.exe signs with the system's own cryptography; the openssl
        # program reads its keys and checks its signature, and vhpatch.exe
        # checks openssl's.
        trees = [os.path.join(self.dir, "v%d" % i) for i in range(2)]
        for root, version in zip(trees, e2e.game_versions()[:2]):
            e2e.make_tree(root, version)
        keys, server = os.path.join(self.dir, "keys"), os.path.join(self.dir, "srv")
        key, pub = os.path.join(keys, "vhpatch.key"), os.path.join(keys, "vhpatch.pub")
        run = e2e.tool("keygen", "--out", keys)
        with open(pub, "rb") as f:
            line = f.read()
        self.assertIn(b'<String Key="PublicKey" Value="%s"/>' % line.strip(), run.stdout)
        derived = subprocess.run(["bash", "-c", 'openssl pkey -in "$1" -pubout -outform DER | base64 -w0', "-", key],
                                 stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(derived + b"\n", line)
        self.assertEqual(e2e.tool("keygen", "--out", keys, check=False).returncode, 1)

        e2e.tool("build", "--old", trees[0], "--new", trees[1], "--revision", "5", "--out", server,
                 "--volume-size", "64k", "--quiet", "--key", key)
        self.assertIn(b"signature: good, serial 1, ", e2e.tool("verify", server, "--quiet", "--key", pub).stdout)
        manifest, signature = os.path.join(server, "manifest_v2.txt"), os.path.join(server, "manifest_v2.sig")
        check = ["bash", "-c", 'openssl dgst -sha256 -verify <(base64 -d "$1" | openssl pkey -pubin -inform DER) '
                 '-signature "$2" "$3"', "-", pub, signature, manifest]
        self.assertEqual(subprocess.run(check, stdout=subprocess.PIPE).stdout, b"Verified OK\n")
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", signature, manifest], check=True)
        self.assertIn(b"signature: good, serial 1, ", e2e.tool("verify", server, "--quiet", "--key", pub).stdout)

        self.assertIn(b"serial 2, ", e2e.tool("sign", server, "--key", key, "--quiet").stdout)
        volume = os.path.join(server, "5.z01")
        with open(volume, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 1]))
        run = e2e.tool("verify", server, "--quiet", "--key", pub, check=False)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn(b"5.z01: does not match its SHA-256", run.stdout)

    def update_on_a_korean_system(self, config, versions, change_server=None, revision=None):
        """The whole update of an installation under "게임\\Varnholt" on a
        Korean Windows (ANSI code page 949), with the given configuration."""
        # vhpatch.exe builds and reads back the packages on that system too.
        saved = {k: os.environ.get(k) for k in ("LC_ALL", "LANG")}
        os.environ.update({"LC_ALL": "ko_KR.UTF-8", "LANG": "ko_KR.UTF-8"})
        self.addCleanup(lambda: [os.environ.pop(k, None) if v is None else os.environ.__setitem__(k, v)
                                 for k, v in saved.items()])
        self.install = os.path.join(self.dir, "\uac8c\uc784", "Varnholt")
        server = self.serve(versions)
        if change_server:
            change_server(server)
        with open(os.path.join(e2e.Paths.source, "res", config), "rb") as f:
            xml = f.read()
        start = xml.index(b'Key="Revisions"')
        value = xml.index(b'Value="', start) + len(b'Value="')
        xml = xml[:value] + server.nginx.url("patch/").encode() + xml[xml.index(b'"', value):]
        e2e.put(os.path.join(self.install, "updater.config.xml"), xml)
        e2e.put(os.path.join(self.install, "updater.option.xml"), b'\r\r\n<Option DirectlyRun="1" WindowMode="0" />')
        run = subprocess.run(e2e.updater_argv(self.install), cwd="/", stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=os.environ | {
                                 "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": "", "WAYLAND_DISPLAY": ""}, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.wait_for(os.path.join(self.install, "started.txt"))
        if revision is None:
            self.assertEqual(self.assert_state(versions[-1], len(versions) - 1), [])
        else:
            self.assertEqual(e2e.read_revision(self.install), str(e2e.revision(revision)).encode())

    def test_a_korean_folder_and_korean_names_with_the_english_configuration(self):
        # The folder is named in CP949 at the start; the configuration
        # declares UTF-8, the code page vhpatch.exe writes names in, and
        # every name follows it there.
        versions = e2e.game_versions()[:2]
        versions[1]["files"]["data/\uc9c0\ub3c4/\ud55c\uae00.txt"] = b"korean names"
        versions[1]["packages"]["data/pack.ipf"]["\uc9c0\ub3c4.xml"] = b"<map/>"
        self.update_on_a_korean_system("updater.config.xml", versions)

    def test_a_korean_folder_and_cp949_names_with_the_korean_configuration(self):
        # The configuration is in CP949, and so are the entry names of a
        # revision zipped by another tool on such a system.
        versions = e2e.game_versions()[:2]

        def add_cp949_revision(server):
            number = e2e.revision(2)
            tree = os.path.join(self.dir, "cp949")
            name = "\uc9c0\ub3c4 \ud55c\uae00.txt".encode("cp949")
            folder = os.path.join(tree.encode(), str(number).encode(), b"data")
            os.makedirs(folder)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"cp949 names")
            subprocess.run(["zip", "-qr", os.path.join(server.folder, "%d.zip" % number), str(number)],
                           cwd=tree, check=True)
            with open(os.path.join(server.folder, "revisions_v2.txt"), "a") as f:
                f.write("%d.zip\n" % number)

        self.update_on_a_korean_system("updater.config.ko.xml", versions, add_cp949_revision, revision=2)
        with open(os.path.join(self.install, "data", "\uc9c0\ub3c4 \ud55c\uae00.txt"), "rb") as f:
            self.assertEqual(f.read(), b"cp949 names")


class WindowsFaults(e2e_test.Faults):
    pass


class WindowsSigned(signed_test.SignedRoad):
    """Keys made and servers signed by vhpatch.exe, checked by
    vhupdater.exe: BCrypt on both sides. Of the refusals, those that reach
    BCrypt (another key, a changed manifest) and the first that does not;
    the others are the same portable code as on Linux."""
    refusals = ("no signature", "another key", "manifest changed", "revision list changed")


class WindowsSignedResume(signed_test.SignedResume):
    checked = (True,)


class WindowsSignedAll(signed_test.SignedRoad):
    """Every case of the signed road (scripts/test-windows.sh)."""


class WindowsSignedResumeAll(signed_test.SignedResume):
    pass


class WindowsStartup(e2e_test.UpdateTest):
    def config(self):
        with open(os.path.join(self.install, "updater.config.xml"), encoding="utf-8") as f:
            return f.read()

    def write_config(self, xml):
        with open(os.path.join(self.install, "updater.config.xml"), "w", encoding="utf-8") as f:
            f.write(xml)

    def test_damaged_settings_are_refused_with_their_text_and_code(self):
        self.serve(e2e.game_versions()[:2])
        original = self.config()
        options = os.path.join(self.install, "updater.option.xml")
        with open(options, "rb") as f:
            original_options = f.read()
        cases = [
            ("no configuration", lambda: os.remove(os.path.join(self.install, "updater.config.xml")),
             "There is not a updater.config.xml. Reinstall Varnholt! (78)"),
            ("malformed configuration", lambda: self.write_config("<Config><a></b></Config>"),
             "There is not a updater.config.xml. Reinstall Varnholt! (93)"),
            ("key missing", lambda: self.write_config(original.replace('Key="Checking"', 'Key="Checkin"')),
             "updater.config.xml is not complete. Reinstall Varnholt! (151)"),
            ("malformed options", lambda: e2e.put(options, b"<Option><a></b></Option>"),
             "updater.option.xml is damaged. Delete it and start again. (34)"),
            ("options without WindowMode", lambda: e2e.put(options, b'<Option DirectlyRun="1"/>'),
             "updater.option.xml is damaged. Delete it and start again. (42)"),
        ]
        for name, damage, box in cases:
            with self.subTest(name):
                self.write_config(original)
                e2e.put(options, original_options)
                damage()
                result = self.run_updater()
                self.assertEqual(result.code, 1, result.err)
                self.assertIn("\n" + box, result.err)
        self.write_config(original)
        e2e.put(options, original_options)
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err)

    def test_a_second_copy_is_refused_while_the_first_runs(self):
        versions = e2e.game_versions()[:2]
        server = self.serve(versions, volume_size="8m", rate=30000)
        partial = os.path.join(self.install, server.volumes(1)[0])
        first = subprocess.Popen(e2e.updater_argv(self.install), cwd="/", stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=e2e.runtime_env(self.runtime), start_new_session=True)
        try:
            self.wait_for(partial)
            second = self.run_updater()
            self.assertEqual(second.code, 1, second.err)
            self.assertIn("\n%s (222)\n" % text("DuplicatedRunImpossible"), second.err)
        finally:
            e2e.kill_group(first)
            first.wait()
        # A copy killed on the way leaves nothing that refuses the next one.
        server.nginx.close()
        server.nginx = e2e.Nginx(os.path.join(self.dir, "web"))
        self.rewrite_address(server.nginx.url("patch/"))
        self.assert_complete(self.run_updater())

    def rewrite_address(self, address):
        xml = self.config()
        start = xml.index('Key="Revisions"')
        value = xml.index('Value="', start) + len('Value="')
        self.write_config(xml[:value] + address + xml[xml.index('"', value):])

    def test_a_blocked_program_in_any_letter_case_refuses_the_start(self):
        self.serve(e2e.game_versions()[:2])
        blocked = "msnshell%d.exe" % os.getpid()
        self.write_config(self.config().replace('Value="msnshell.exe"', 'Value="%s"' % blocked))
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)

        def stay(name):
            path = os.path.join(elsewhere, name)
            shutil.copy(e2e.Paths.game, path)
            return subprocess.Popen(e2e.program(path, "--stay", "60"), cwd="/", stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def listed(name):
            # The stand-in marks that it runs, and so shows in the process list.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if os.path.exists(os.path.join(elsewhere, name + ".up")):
                    return True
                time.sleep(0.05)
            return False

        longer = stay("x" + blocked)
        try:
            self.assertTrue(listed("x" + blocked))
            result = self.run_updater()
            self.assertEqual(result.code, 0, result.err)
        finally:
            e2e.kill_group(longer)
            longer.wait()
        held = stay(blocked.upper())
        try:
            self.assertTrue(listed(blocked.upper()), "the blocked program does not start")
            result = self.run_updater()
            self.assertEqual(result.code, 1, result.err)
            self.assertIn("\n%s\n" % text("Notice_msnshell"), result.err)
        finally:
            e2e.kill_group(held)
            held.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--vhpatch", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    full = os.path.abspath
    e2e.Paths.updater, e2e.Paths.vhpatch, e2e.Paths.source = full(args.updater), full(args.vhpatch), full(args.source)
    e2e.Paths.wine, e2e.Paths.game = full(args.wine), full(args.game)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
