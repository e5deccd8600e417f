"""The whole update from end to end: revisions built by vhpatch from a small
game, served by nginx on loopback, applied by the built `vhupdater
--console` in a temporary installation; and the faults it must survive.

Run: python3 e2e_test.py --updater PATH --vhpatch PATH --source DIR [unittest args]
"""

import sys

sys.dont_write_bytecode = True  # the source tree stays clean

import argparse
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import crash
import e2e
from e2e import config_text as text


def statuses_with(result, key, detail=None):
    wanted = text(key) if detail is None else "%s '%s'" % (text(key), detail)
    return wanted in result.statuses()


class Server:
    """Built revisions of the game, and nginx serving them."""

    def __init__(self, workdir, versions, volume_size="64k", rate=None):
        self.versions = versions
        self.trees, self.folder = e2e.build_server(workdir, versions, volume_size)
        self.nginx = e2e.Nginx(os.path.join(workdir, "web"), rate)

    def volumes(self, i):
        """The volume files of the revision that brings version i."""
        return sorted(n for n in os.listdir(self.folder) if n.split(".")[0] == str(e2e.revision(i)))

    def close(self):
        self.nginx.close()


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vhe2e.")
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.install = os.path.join(self.dir, "game")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def serve(self, versions, **kwargs):
        server = Server(self.dir, versions, **kwargs)
        self.servers.append(server)
        e2e.make_installation(self.install, server.trees[0], server.nginx.url("patch/"))
        return server

    def run_updater(self, *args):
        return e2e.run_updater(self.install, self.runtime, args=args)

    def assert_state(self, version, i):
        """The installation holds version (the i-th) and its revision."""
        self.assertEqual(e2e.read_revision(self.install), str(e2e.revision(i) if i else 0).encode())
        state = e2e.game_state(self.install)
        expected = e2e.expected_state(version)
        self.assertEqual(sorted(state["files"]), sorted(expected["files"]))
        self.assertEqual(sorted(state["packages"]), sorted(expected["packages"]))
        for kind in ("files", "packages"):
            for name in expected[kind]:
                self.assertTrue(state[kind][name] == expected[kind][name], "%s differs" % name)
        working, volumes = e2e.leftovers(self.install)
        self.assertEqual(working, [])
        return volumes

    def wait_for(self, path):
        """The game is started without waiting for it: its mark comes a bit later."""
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.exists(path), path)

    def assert_complete(self, result):
        self.assertEqual(result.code, 0, result.err)
        self.assertTrue(statuses_with(result, "Complete"), result.out)
        buttons = [line for line in result.out.splitlines() if line.startswith("button: ")]
        self.assertEqual(buttons[-1], "button: " + text("Start"), result.out)


class WholeRoad(UpdateTest):
    def test_fresh_installation_reaches_the_last_revision(self):
        versions = e2e.game_versions()
        server = self.serve(versions)
        for revision in (1, 2, 3):
            self.assertGreater(len(server.volumes(revision)), 1, "every revision comes in several volumes")

        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 3), [])
        # Each revision: its volumes downloaded, then applied with the
        # revision as detail; in order.
        statuses = result.statuses()
        order = [statuses.index("%s '%d'" % (text("Updating"), e2e.revision(i))) for i in (1, 2, 3)]
        self.assertEqual(order, sorted(order))
        for revision in (1, 2, 3):
            for volume in server.volumes(revision):
                self.assertIn("%s '%s'" % (text("Downloading"), volume), statuses)
        # The window shows the latest status when it gets to it, so a short
        # merge may pass unseen there; the log has every status posted.
        with open(os.path.join(self.install, "updater.log"), encoding="utf-8", errors="replace") as log:
            self.assertIn("status: %d.zip %s 'pack.ipf : " % (e2e.revision(3), text("Merging")), log.read())
        self.assertIn("p1: 100%", result.out)

        requests = server.nginx.access_log()
        fetched = [r[0].split()[1] for r in requests]
        expected = ["/patch/revisions_v2.txt", "/patch/prepare_revision_v2.txt"] + [
            "/patch/" + v for r in (1, 2, 3) for v in server.volumes(r)]
        self.assertEqual(sorted(fetched), sorted(expected))
        self.assertTrue(all(r[2] in ("200", "206") for r in requests), requests)

        # A second start finds nothing to do.
        again = self.run_updater()
        self.assert_complete(again)
        self.assertFalse(any(s.startswith(text("Updating")) for s in again.statuses()))
        self.assertEqual(len(server.nginx.access_log()), len(requests) + 2)

    def start_directly(self):
        e2e.put(os.path.join(self.install, "updater.option.xml"), b'\r\r\n<Option DirectlyRun="1" WindowMode="0" />')

    def test_a_replaced_game_still_starts(self):
        # The game's program changes: vhpatch carries its execute bit, the
        # replacement keeps the installed file's, and the game starts.
        versions = e2e.game_versions()[:2]
        versions[1]["files"]["release/vh.exe"] = e2e.GAME_SCRIPT + b"# version 1\n"
        self.serve(versions)
        self.start_directly()
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err)
        self.wait_for(os.path.join(self.install, "started.txt"))
        self.assertEqual(self.assert_state(versions[1], 1), [])
        self.assertTrue(os.access(os.path.join(self.install, "release/vh.exe"), os.X_OK))

    def test_an_installation_folder_named_with_a_backslash(self):
        # A backslash is an ordinary character of a folder name here: the
        # whole road runs inside "My\Games" and nothing lands beside it.
        self.install = os.path.join(self.dir, "My\\Games")
        versions = e2e.game_versions()
        self.serve(versions)
        self.start_directly()
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err + result.out)
        self.wait_for(os.path.join(self.install, "started.txt"))
        self.assertEqual(self.assert_state(versions[-1], 3), [])
        beside = sorted(n for n in os.listdir(self.dir) if n not in ("run", "web") and not n.startswith("v"))
        self.assertEqual(beside, ["My\\Games"])

    def test_prepared_revision_is_fetched_ahead_one_volume_per_run(self):
        versions = e2e.game_versions()
        v4 = e2e.clone(versions[-1])
        v4["files"]["data/later.bin"] = e2e.data(150000, 40)
        v4["packages"]["data/pack.ipf"]["later.dat"] = e2e.data(40000, 41)
        server = self.serve(versions)
        tree = os.path.join(self.dir, "v4")
        e2e.make_tree(tree, v4)
        e2e.tool("build", "--old", server.trees[-1], "--new", tree, "--revision", str(e2e.revision(4)), "--out", server.folder,
                 "--volume-size", "64k", "--prepare", "--quiet")
        prepared = server.volumes(4)
        self.assertGreater(len(prepared), 2)

        result = self.run_updater()
        self.assert_complete(result)
        volumes = self.assert_state(versions[-1], 3)
        self.assertEqual(volumes, [prepared[0]])  # fetched ahead, never applied
        result = self.run_updater()
        self.assertEqual(self.assert_state(versions[-1], 3), prepared[:2])

        e2e.tool("publish", server.folder, str(e2e.revision(4)))
        before = len(server.nginx.access_log())
        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(v4, 4), [])
        # The two volumes on disk are only confirmed.
        later = server.nginx.access_log()[before:]
        confirmed = [r for r in later if r[0].split()[1] in ("/patch/" + prepared[0], "/patch/" + prepared[1])]
        self.assertEqual(len(confirmed), 2, later)
        self.assertTrue(all(r[2] == "416" for r in confirmed), confirmed)

        # A prepare list that is out of date fetches nothing.
        with open(os.path.join(server.folder, "prepare_revision_v2.txt"), "w") as f:
            f.write("%d.zip\n" % e2e.revision(3))
        before = len(server.nginx.access_log())
        self.assert_complete(self.run_updater())
        self.assertEqual(len(server.nginx.access_log()), before + 2)
        self.assertEqual(self.assert_state(v4, 4), [])


class Faults(UpdateTest):
    def test_killed_download_resumes_from_the_bytes_on_disk(self):
        versions = e2e.game_versions()[:2]
        # One large volume, served slowly enough to be cut off.
        server = self.serve(versions, volume_size="8m", rate=60000)
        volume = "%d.zip" % e2e.revision(1)
        self.assertEqual(server.volumes(1), [volume])
        size = os.path.getsize(os.path.join(server.folder, volume))

        cut = e2e.kill_during_download(self.install, self.runtime, volume)
        self.assertGreater(cut, 0)
        self.assertLess(cut, size)
        self.assertEqual(e2e.read_revision(self.install), b"0")

        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 1), [])
        resumed = [r for r in server.nginx.access_log() if r[0].startswith("GET /patch/" + volume)]
        self.assertEqual(resumed[-1][1:3], ("bytes=%d-" % cut, "206"), resumed)
        self.assertEqual(int(resumed[-1][3]), size - cut)

    def test_damaged_volume_is_fetched_again_after_its_box(self):
        versions = e2e.game_versions()[:3]
        server = self.serve(versions)
        damaged = os.path.join(server.folder, server.volumes(2)[0])
        with open(damaged, "rb") as f:
            good = f.read()
        bad = bytearray(good)
        middle = len(bad) // 2
        bad[middle:middle + 64] = bytes(b ^ 0x5A for b in bad[middle:middle + 64])
        with open(damaged, "wb") as f:
            f.write(bad)

        result = self.run_updater()
        self.assertEqual(result.code, 1, result.err)  # the exit status of every box that ends the run
        self.assertTrue(statuses_with(result, "Updating", text("Fail")), result.out)
        self.assertIn(text("BadZipFileReDownLoad") + "\n\n", result.err)
        self.assertIn(" (987)", result.err)
        self.assertEqual(e2e.read_revision(self.install), str(e2e.revision(1)).encode())
        working, volumes = e2e.leftovers(self.install)
        self.assertEqual(working, [])
        self.assertEqual(volumes, [], "the volumes up to the damaged revision are deleted")
        self.assertEqual(e2e.game_state(self.install), e2e.expected_state(versions[1]))

        with open(damaged, "wb") as f:
            f.write(good)
        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 2), [])

    def test_volumes_missing_on_the_server_end_with_their_codes(self):
        versions = e2e.game_versions()[:2]
        server = self.serve(versions)
        listed = os.path.join(server.folder, "revisions_v2.txt")
        prepared = os.path.join(server.folder, "prepare_revision_v2.txt")
        first = server.volumes(1)[0]
        with open(listed, "rb") as f:
            original = f.read()
        cases = [
            # revision list, prepare list, the volume that is missing, code
            ("%d.zip\n" % e2e.revision(5), "", "%d.zip" % e2e.revision(5), 855),
            (None, "%d.zip\n" % e2e.revision(6), "%d.zip" % e2e.revision(6), 936),
        ]
        for revisions, prepare, missing, code in cases:
            with self.subTest(code=code):
                if revisions is not None:
                    with open(listed, "w") as f:
                        f.write(revisions)
                with open(prepared, "w") as f:
                    f.write(prepare)
                result = self.run_updater()
                self.assertEqual(result.code, 1, result.err)
                self.assertTrue(statuses_with(result, "Downloading", text("Fail")), result.out + result.err)
                self.assertIn("%s %s (%d)" % (missing, text("FailedDownLoadFile"), code), result.err)
                self.assertFalse(statuses_with(result, "Complete"))
                if revisions is not None:
                    # Nothing was applied; restore the real list for the next case.
                    self.assertEqual(self.assert_state(versions[0], 0), [])
                    with open(listed, "wb") as f:
                        f.write(original)
                else:
                    # The listed revisions were applied before the prefetch failed.
                    self.assertEqual(self.assert_state(versions[1], 1), [])
                    self.assertNotIn(first, os.listdir(self.install))

    def test_self_patch_hands_over_to_the_game_after_its_revision(self):
        versions = e2e.game_versions()
        versions[1]["files"]["release/patch/patch.ini"] = b"[SelfPatch]\r\nRun=1\r\n"
        server = self.serve(versions)
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err)
        started = os.path.join(self.install, "started.txt")
        self.wait_for(started)
        with open(started, "rb") as f:
            self.assertEqual(f.read(), b"-SERVICE -WINDOWMODE 0\n")
        self.assertFalse(statuses_with(result, "Complete"))
        self.assertEqual(self.assert_state(versions[1], 1), [])
        fetched = [r[0] for r in server.nginx.access_log()]
        self.assertFalse(any(v in r for v in server.volumes(2) + server.volumes(3) for r in fetched), fetched)

        # While the request stands, every start hands over after its first
        # volume, which stays for the next run; nothing more is recorded.
        os.remove(started)
        result = self.run_updater()
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(self.assert_state(versions[1], 1), [server.volumes(2)[0]])
        self.wait_for(started)

        # The game clears the request; the next start goes on to the end.
        versions[-1]["files"]["release/patch/patch.ini"] = b"[SelfPatch]\r\nRun=0\r\n"
        e2e.put(os.path.join(self.install, "release/patch/patch.ini"), b"[SelfPatch]\r\nRun=0\r\n")
        os.remove(started)
        result = self.run_updater()
        self.assert_complete(result)
        self.assertEqual(self.assert_state(versions[-1], 3), [])


class Terminal:
    """The updater on a pseudo-terminal, as a player runs it."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir("/")
            os.execve(argv[0], argv, env)
        self.output = b""

    def read_until(self, needle, start=0, timeout=60):
        needle = needle.encode()
        deadline = time.monotonic() + timeout
        while needle not in self.output[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                return -1
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return -1
                if not chunk:
                    return -1
                self.output += chunk
        return self.output.index(needle, start)

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def wait(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.read_until("\0", len(self.output), 0.1)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
        return None

    def close(self):
        if self.pid:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class Cancel(UpdateTest):
    def test_cancel_during_a_download_then_update_runs_the_whole_road(self):
        versions = e2e.game_versions()
        server = self.serve(versions, rate=100000)
        term = Terminal([os.path.join(self.install, "vhupdater"), "--console"], e2e.runtime_env(self.runtime))
        try:
            at = term.read_until("%s '%s'" % (text("Downloading"), server.volumes(1)[1]))
            self.assertGreaterEqual(at, 0, term.output[-3000:])
            term.type("\n")  # the main button reads Cancel
            question = term.read_until(text("CancelQuestion"), at)
            self.assertGreaterEqual(question, 0, term.output[-3000:])
            self.assertGreaterEqual(term.read_until("[y/n]", question), 0)
            term.type("y\n")
            update = term.read_until("< %s >" % text("Update"), question)
            self.assertGreaterEqual(update, 0, term.output[-3000:])
            time.sleep(0.5)

            # Stopped quietly: no box; the installation is still at revision
            # 0 with no working file; the downloaded volumes wait.
            self.assertNotIn(b"(855)", term.output)
            self.assertNotIn(b"(987)", term.output)
            self.assertEqual(self.assert_state(versions[0], 0)[:1], [server.volumes(1)[0]])
            with open(os.path.join(self.install, "updater.log"), encoding="utf-8", errors="replace") as f:
                self.assertIn("run stopped by the player", f.read())
            requests = len(server.nginx.access_log())

            term.type("\n")  # Update
            start = term.read_until("< %s >" % text("Start"), update, timeout=120)
            self.assertGreaterEqual(start, 0, term.output[-3000:])
            self.assertIn(text("Complete").encode(), term.output[update:])
            term.type("q\n")
            self.assertEqual(term.wait(), 0)
        finally:
            term.close()
        self.assertEqual(self.assert_state(versions[-1], 3), [])
        # The new run read the lists again and started from its own.
        later = [r[0] for r in server.nginx.access_log()[requests:]]
        self.assertEqual(later[:2], ["GET /patch/revisions_v2.txt HTTP/1.1", "GET /patch/prepare_revision_v2.txt HTTP/1.1"])


class CancelWhileApplying(UpdateTest):
    def test_cancel_during_an_extraction_leaves_what_the_recovery_rolls_back(self):
        v0 = e2e.game_versions()[0]
        v1 = e2e.clone(v0)
        # Files are put in place some thousands at a time: the key arrives
        # while large entries are written after the first thousands, which
        # have been handed on to be put in place.
        for i in range(3000):
            v0["files"]["many/f%04d.txt" % i] = b"old %d" % i
            v1["files"]["many/f%04d.txt" % i] = b"new %d" % i
        for i in range(100):
            v1["files"]["more/g%02d.bin" % i] = e2e.data(2 << 20, 700 + i)
        self.serve([v0, v1], volume_size="32m")
        term = Terminal([os.path.join(self.install, "vhupdater"), "--console"], e2e.runtime_env(self.runtime))
        try:
            at = term.read_until("%s.zip %s 'm" % (e2e.revision(1), text("Extracting")))
            self.assertGreaterEqual(at, 0, term.output[-3000:])
            first = os.path.join(self.install, "more", "g00.bin.copying")
            deadline = time.time() + 30
            while time.time() < deadline and not os.path.exists(first):
                time.sleep(0.001)
            term.type("\n")
            question = term.read_until(text("CancelQuestion"), at)
            self.assertGreaterEqual(question, 0, term.output[-3000:])
            self.assertGreaterEqual(term.read_until("[y/n]", question), 0)
            term.type("y\n")
            update = term.read_until("< %s >" % text("Update"), question)
            self.assertGreaterEqual(update, 0, term.output[-3000:])
            # The run ends once what was handed on is in place.
            log = os.path.join(self.install, "updater.log")
            deadline = time.time() + 30
            while time.time() < deadline:
                with open(log, encoding="utf-8", errors="replace") as f:
                    if "run stopped by the player" in f.read():
                        break
                time.sleep(0.01)

            # Stopped between two entries: no box, the revision not recorded,
            # no copy or released backup; what was replaced keeps its backup.
            self.assertNotIn(b"(987)", term.output)
            self.assertEqual(e2e.read_revision(self.install), b"0")
            working, _ = e2e.leftovers(self.install)
            self.assertTrue(all(name.endswith(".backup") for name in working), working[:10])
            self.assertGreater(len(working), 0)
            self.assertLess(len(e2e.tree_files(os.path.join(self.install, "more"))), 60, "stopped before the end")

            term.type("\n")  # Update: the recovery rolls back, the run applies all again
            start = term.read_until("< %s >" % text("Start"), update, timeout=120)
            self.assertGreaterEqual(start, 0, term.output[-3000:])
            term.type("q\n")
            self.assertEqual(term.wait(), 0)
        finally:
            term.close()
        self.assertEqual(self.assert_state(v1, 1), [])


class CrashSample(unittest.TestCase):
    """A bounded sample of the crash campaign (the whole one is
    crash_campaign.sh)."""

    def test_sampled_crash_points_recover(self):
        every = int(os.environ.get("VH_CRASH_EVERY", "15"))
        cap = int(os.environ.get("VH_CRASH_MAX", "24"))
        workdir = tempfile.mkdtemp(prefix="vhe2e-crash.")
        campaign = crash.Campaign(workdir)
        try:
            points, per_call = campaign.points()
            self.assertGreater(per_call.get("fsync", 0), 0, per_call)
            # The points spread over the whole run: evenly spaced, capped.
            chosen = points[::every]
            if len(chosen) > cap:
                chosen = chosen[::(len(chosen) + cap - 1) // cap]
            results = campaign.run(chosen, jobs=4, report=lambda line: None)
            fired, recovered, behind, failed = crash.summary(results)
            self.assertEqual(failed, [], "\n".join("%s:%d %s" % (r[0][0], r[0][1], r[2]) for r in failed))
            self.assertGreater(fired, 0)
            print("\n%d crash points, %d recovered" % (fired, recovered), file=sys.stderr)
        finally:
            campaign.close()
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--vhpatch", required=True)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    e2e.Paths.updater, e2e.Paths.vhpatch, e2e.Paths.source = args.updater, args.vhpatch, args.source
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
