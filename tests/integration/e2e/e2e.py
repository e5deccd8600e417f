"""Shared pieces of the end-to-end tests: a small game in several versions,
a patch server built from it with vhpatch and served by nginx on a free
loopback port, a player's installation with the built updater, runs of
`vhupdater --console` and a snapshot of what the installation holds.

Everything lives in temporary folders; nothing here knows a fixed port.
"""

import errno
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

UPDATER_OWN = {
    "vhupdater", "vhupdater.exe", "updater.config.xml", "updater.option.xml", "updater.revision.txt",
    "updater.log", "revisions_v2.txt", "prepare_revision_v2.txt", "manifest_v2.txt", "manifest_v2.sig",
    "updater.serial.txt", "updater.download.txt",
}
WORKING_SUFFIXES = (".copying", ".backup", ".arrange", ".source")
VOLUME = re.compile(r"^\d+\.(zip|z\d\d)$", re.IGNORECASE)


class Paths:
    """Where the built programs and the sources are (set by the runner).
    With wine set, the programs are Windows ones run through it, and game
    is the game's stand-in, a Windows program of the tests."""
    updater = None
    vhpatch = None
    source = None
    wine = None
    game = None


def updater_name():
    return "vhupdater.exe" if Paths.wine else "vhupdater"


def windows_arg(arg):
    """An absolute Linux path as a Windows program under wine sees it (Z: is
    the Linux root); other words as they are."""
    return "Z:" + arg.replace("/", "\\") if Paths.wine and arg.startswith("/") else arg


def program(path, *args):
    """The command line that runs a built program with args."""
    if Paths.wine:
        return [Paths.wine, path, *(windows_arg(a) for a in args)]
    return [path, *args]


def updater_argv(install, *args):
    return program(os.path.join(install, updater_name()), "--console", *args)


def data(size, seed):
    """Bytes that do not compress, so that archives split into volumes."""
    return random.Random(seed).randbytes(size)


GAME_SCRIPT = b"#!/bin/sh\nprintf '%s\\n' \"$*\" > ../started.tmp\nmv ../started.tmp ../started.txt\n"


def game_program():
    """The game's release/vh.exe: a script that notes its arguments in
    ../started.txt, or the Windows stand-in that does the same."""
    if Paths.game:
        with open(Paths.game, "rb") as f:
            return f.read()
    return GAME_SCRIPT


def game_versions():
    """Four versions of a small game, as {path: bytes} for plain files and
    {path: {entry: bytes}} for packages. Version 0 is the fresh
    installation; each later one overwrites files, adds files, adds a
    package and changes or adds entries of installed packages."""
    v0 = {
        "files": {
            "readme.txt": b"version 0",
            "data/a.txt": data(5000, 1),
            "data/b.bin": data(90000, 2),
            "release/vh.exe": game_program(),
        },
        "packages": {
            "data/pack.ipf": {"x.xml": b"<x v='0'/>", "blob.bin": data(80000, 3), "keep.dat": data(10000, 4),
                              "sub/y.txt": b"y0"},
            "gfx/tex.ipf": {"t1": data(60000, 5), "t2": b"t2"},
        },
    }
    v1 = clone(v0)
    v1["files"]["readme.txt"] = b"version 1, a longer text"
    v1["files"]["data/a.txt"] = data(5000, 6)
    v1["files"]["data/new/c.bin"] = data(70000, 7)
    v1["packages"]["data/pack.ipf"]["x.xml"] = b"<x v='1'/>"
    v1["packages"]["data/pack.ipf"]["z/new.dat"] = data(70000, 8)
    v1["packages"]["new.ipf"] = {"n1": b"n1", "n2": data(50000, 9)}

    v2 = clone(v1)
    v2["files"]["readme.txt"] = b"version 2"
    v2["files"]["data/b.bin"] = data(90000, 10)
    v2["packages"]["data/pack.ipf"]["blob.bin"] = data(80000, 11)
    v2["packages"]["new.ipf"]["n1"] = b"n1, second edition"
    v2["packages"]["gfx/tex.ipf"]["t3"] = data(60000, 12)

    v3 = clone(v2)
    v3["files"]["readme.txt"] = b"version 3"
    v3["files"]["data/d.txt"] = b"new in 3"
    v3["files"]["data/new/e.bin"] = data(80000, 15)
    v3["packages"]["gfx/tex.ipf"]["t1"] = data(60000, 13)
    v3["packages"]["data/pack.ipf"]["keep.dat"] = data(10000, 14)
    v3["packages"]["data/pack.ipf"]["sub/y.txt"] = b"y3"
    return [v0, v1, v2, v3]


def clone(version):
    return {"files": dict(version["files"]),
            "packages": {name: dict(entries) for name, entries in version["packages"].items()}}


def put(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def tool(*args, check=True):
    run = subprocess.run(program(Paths.vhpatch, *args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if check and run.returncode != 0:
        raise RuntimeError("vhpatch %s: %s" % (" ".join(args), run.stdout.decode(errors="replace")))
    return run


def make_tree(root, version):
    for name, content in version["files"].items():
        put(os.path.join(root, name), content)
    for name, entries in version["packages"].items():
        with tempfile.TemporaryDirectory() as folder:
            for entry, content in entries.items():
                put(os.path.join(folder, entry), content)
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            tool("ipf", "pack", folder, os.path.join(root, name))
    os.chmod(os.path.join(root, "release/vh.exe"), 0o755)


def package_entries(path):
    """The entries of a package, {name: bytes}, read with vhpatch."""
    with tempfile.TemporaryDirectory() as folder:
        tool("ipf", "extract", path, folder)
        return tree_files(folder)


def tree_files(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def expected_state(version):
    state = {"files": dict(version["files"]), "packages": version["packages"]}
    return state


def game_state(install):
    """What the game sees: plain files and package entries, without the
    updater's own files and the downloaded volumes."""
    files, packages = {}, {}
    for name, content in tree_files(install).items():
        if name in UPDATER_OWN or name == "started.txt" or VOLUME.match(name):
            continue
        if name.endswith(".ipf"):
            packages[name] = package_entries(os.path.join(install, name))
        else:
            files[name] = content
    return {"files": files, "packages": packages}


def leftovers(install):
    """Working files and volume files anywhere in the installation."""
    working, volumes = [], []
    for folder, dirs, files in os.walk(install):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), install)
            if any(s in name.lower() for s in WORKING_SUFFIXES) or (name.startswith("updater.") and name.endswith(".new")):
                working.append(rel)
            elif VOLUME.match(name):
                volumes.append(rel)
    return sorted(working), sorted(volumes)


# Revision i + FIRST - 1 takes version i - 1 to version i. (The lists cannot
# name numbered volumes of every revision; these numbers can have several.)
FIRST = 101


def revision(i):
    """The revision number that brings version i."""
    return FIRST + i - 1


def build_server(workdir, versions, volume_size="64k"):
    """Trees of every version and a server folder (web/patch) holding the
    revisions that take each version to the next."""
    trees = []
    for i, version in enumerate(versions):
        tree = os.path.join(workdir, "v%d" % i)
        make_tree(tree, version)
        trees.append(tree)
    server = os.path.join(workdir, "web", "patch")
    for i in range(1, len(versions)):
        tool("build", "--old", trees[i - 1], "--new", trees[i], "--revision", str(revision(i)), "--out", server,
             "--volume-size", volume_size, "--quiet")
    return trees, server


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on a free loopback port serving root; volumes may be served
    slowly (bytes per second) so that a download can be cut off."""

    def __init__(self, root, rate=None):
        self.dir = tempfile.mkdtemp(prefix="vhe2e-nginx.")
        self.proc = None
        for _ in range(5):
            self.port = free_port()
            limit = "    location ~ \\.z(ip|\\d\\d)$ { limit_rate %d; }\n" % rate if rate else ""
            conf = (
                "master_process off;\ndaemon off;\nworker_processes 1;\n"
                "error_log {d}/error.log warn;\npid {d}/nginx.pid;\n"
                "events {{ worker_connections 64; }}\n"
                "http {{\n"
                "  log_format vh '$request\\t$http_range\\t$status\\t$body_bytes_sent\\t$http_if_range';\n"
                "  access_log {d}/access.log vh;\n"
                "  client_body_temp_path {d}/body;\n  proxy_temp_path {d}/proxy;\n"
                "  fastcgi_temp_path {d}/fastcgi;\n  uwsgi_temp_path {d}/uwsgi;\n  scgi_temp_path {d}/scgi;\n"
                "  keepalive_requests 10000;\n  keepalive_timeout 60s;\n"
                "  default_type application/octet-stream;\n"
                "  server {{\n    listen 127.0.0.1:{p};\n    root {r};\n{l}  }}\n}}\n"
            ).format(d=self.dir, p=self.port, r=root, l=limit)
            with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
                f.write(conf)
            proc = subprocess.Popen(["nginx", "-p", self.dir + "/", "-e", self.dir + "/error.log",
                                     "-c", self.dir + "/nginx.conf"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    self.proc = proc
                    break
                except OSError:
                    time.sleep(0.01)
            if self.proc:
                break
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        if not self.proc:
            raise RuntimeError("nginx did not start")

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def access_log(self):
        """(request, range, status, bytes, If-Range) of every request so far."""
        time.sleep(0.05)  # nginx writes the line after the answer
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)


def config_text(key):
    with open(os.path.join(Paths.source, "res", "updater.config.xml"), encoding="utf-8") as f:
        m = re.search(r'Key="%s"\s+Value="([^"]*)"' % re.escape(key), f.read())
    return m.group(1) if m else ""


def make_installation(install, tree, address, revision=0):
    """A player's installation: the game at a version, the updater, its
    configuration pointing at address, options and revision record."""
    shutil.copytree(tree, install, symlinks=True)
    shutil.copy2(Paths.updater, os.path.join(install, updater_name()))
    os.chmod(os.path.join(install, updater_name()), 0o755)
    with open(os.path.join(Paths.source, "res", "updater.config.xml"), encoding="utf-8") as f:
        config = f.read()
    config = re.sub(r'(Key="Revisions"\s+Value=")[^"]*"', lambda m: m.group(1) + address + '"', config)
    with open(os.path.join(install, "updater.config.xml"), "w", encoding="utf-8") as f:
        f.write(config)
    put(os.path.join(install, "updater.option.xml"), b'\r\r\n<Option DirectlyRun="0" WindowMode="0" />')
    put(os.path.join(install, "updater.revision.txt"), str(revision).encode())


def runtime_env(runtime):
    env = dict(os.environ)
    env.update({"XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "DISPLAY": "",
                "WAYLAND_DISPLAY": "", "TERM": "dumb"})
    return env


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def statuses(self):
        return [line[len("status: "):] for line in self.out.splitlines() if line.startswith("status: ")]


def run_updater(install, runtime, prefix=(), timeout=180, args=()):
    """Runs the installation's updater with the console skin, input closed;
    prefix is put before the program (strace)."""
    argv = [*prefix, *updater_argv(install, *args)]
    for attempt in range(50):
        try:
            proc = subprocess.run(argv, cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=runtime_env(runtime), timeout=timeout)
            if prefix and b"Text file busy" in proc.stderr and attempt < 49:
                time.sleep(0.1)
                continue
            break
        except OSError as error:
            # A program copied while another thread forks is briefly held
            # open for writing by the forked child.
            if error.errno != errno.ETXTBSY or attempt == 49:
                raise
            time.sleep(0.1)
    out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
    if Paths.wine:
        # Windows programs end their lines with CR LF.
        out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
    return Result(proc.returncode, out, err)


def kill_during_download(install, runtime, volume, at_least=70000):
    """Starts the installation's updater and kills it once at least
    at_least bytes of volume are on disk; the size left there."""
    partial = os.path.join(install, volume)
    proc = subprocess.Popen(updater_argv(install), cwd="/",
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=runtime_env(runtime), start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(partial) and os.path.getsize(partial) >= at_least:
                break
            time.sleep(0.02)
    finally:
        kill_group(proc)
        proc.wait()
    return os.path.getsize(partial) if os.path.exists(partial) else 0


def read_revision(install):
    with open(os.path.join(install, "updater.revision.txt"), "rb") as f:
        return f.read()


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
