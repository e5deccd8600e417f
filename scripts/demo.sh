#!/usr/bin/env bash
# The demo: the whole road of an update on this machine.
#
# Builds the programs, makes a small sample game (revision 0) and two newer
# revisions of it with vhpatch, serves them with nginx on a free loopback
# port, lays out an installation folder at revision 0 and runs vhupdater in
# it: in the web skin when a display and a browser are there, else in the
# console skin. At the end it shows where the installation is and what the
# update changed.
#
# Options: --console forces the console skin; DEMO_DIR=... chooses the
# working folder (default build-demo/demo, made anew on every run). The demo
# builds in its own folder, build-demo/, so that it never changes the options
# of the test command's build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
force_console=0
[[ "${1:-}" == "--console" ]] && force_console=1

if [[ $(id -u) == 0 ]]; then
  bash scripts/install-deps.sh
fi

echo "== building"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_TESTS=OFF -DVH_BENCH=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target vhupdater vhpatch >/dev/null
bin=$root/build-demo/bin

demo=${DEMO_DIR:-$root/build-demo/demo}
rm -rf "$demo"
mkdir -p "$demo"
trees=$demo/trees server=$demo/server/patch install=$demo/installation
mkdir -p "$trees" "$server" "$install"

echo "== making a sample game and two revisions"
python3 - "$trees" <<'PY'
import os, random, sys
base = sys.argv[1]
rnd = random.Random(1234)

def write(tree, rel, data):
    path = os.path.join(base, tree, "files", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

def table(n, seed):
    r = random.Random(seed)
    return "\n".join(f"<item id=\"{i}\" name=\"item{i}\" power=\"{r.randint(1, 999)}\"/>" for i in range(n))

game = """#!/bin/sh
# Stand-in for the game program: it records how it was started.
echo "$(date '+%F %T') vh.exe $*" >> "$(dirname "$0")/started.log"
echo "Varnholt would start now with: $*"
"""
tool = """#!/bin/sh
echo "$(date '+%F %T') vhConfig.exe" >> "$(dirname "$0")/started.log"
"""
rev = {}
# revision 0: what the player installed
rev[0] = {
    "release/vh.exe": game, "release/vhConfig.exe": tool,
    "release/readme.txt": "Varnholt\nRevision 0\n",
    "data/ui/layout.xml": "<layout version=\"0\"/>\n",
    "pkg/xml.ipf/items.xml": table(200, 1), "pkg/xml.ipf/skills.xml": table(100, 2),
    "pkg/xml.ipf/maps/world.xml": table(50, 3),
    "pkg/sound.ipf/bgm/town.ogg": bytes(rnd.getrandbits(8) for _ in range(300000)),
    "pkg/sound.ipf/bgm/field.ogg": bytes(rnd.getrandbits(8) for _ in range(200000)),
}
# revision 1: a changed text, a new file, changed and new package entries
rev[1] = dict(rev[0])
rev[1].update({
    "release/readme.txt": "Varnholt\nRevision 1: the harbour opens\n",
    "data/ui/harbour.xml": "<layout name=\"harbour\"/>\n",
    "pkg/xml.ipf/items.xml": table(220, 11),
    "pkg/xml.ipf/maps/harbour.xml": table(40, 12),
})
# revision 2: a new package, another merge, a larger file
rev[2] = dict(rev[1])
rev[2].update({
    "release/readme.txt": "Varnholt\nRevision 2: winter event\n",
    "pkg/event.ipf/winter.xml": table(80, 21),
    "pkg/sound.ipf/bgm/winter.ogg": bytes(rnd.getrandbits(8) for _ in range(400000)),
    "data/movie/intro.bin": bytes(rnd.getrandbits(8) for _ in range(500000)),
})
for r, files in rev.items():
    for rel, data in files.items():
        write(f"rev{r}", rel, data)
PY
# Package folders (pkg/NAME.ipf/...) become .ipf packages in data/ of each tree.
for r in 0 1 2; do
  t=$trees/rev$r
  chmod +x "$t/files/release/"*.exe
  mkdir -p "$t/game/data"
  for p in "$t"/files/pkg/*.ipf; do
    "$bin/vhpatch" ipf pack "$p" "$t/game/data/$(basename "$p")" >/dev/null
  done
  cp -r "$t/files/release" "$t/files/data" "$t/game/" 2>/dev/null || true
  cp -r "$t/files/data/." "$t/game/data/"
done
"$bin/vhpatch" build --old "$trees/rev0/game" --new "$trees/rev1/game" --revision 1 --out "$server" --volume-size 64k --quiet
"$bin/vhpatch" build --old "$trees/rev1/game" --new "$trees/rev2/game" --revision 2 --out "$server" --volume-size 64k --quiet
: > "$server/prepare_revision_v2.txt"
"$bin/vhpatch" verify "$server"
echo "server folder: $server"
sed 's/^/  revisions_v2.txt: /' "$server/revisions_v2.txt"

echo "== serving the patches with nginx"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$demo/nginx"
cat > "$demo/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon on;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log;
$( [[ $(id -u) == 0 ]] && echo "user root;" )
events { worker_connections 64; }
http {
  access_log $demo/nginx/access.log;
  client_body_temp_path $demo/nginx/body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $demo/server;
    location / { }
  }
}
EOF
nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf"
trap 'nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf" -s stop 2>/dev/null || true' EXIT
echo "patch server: http://127.0.0.1:$port/patch/"

echo "== laying out the installation at revision 0"
cp -r "$trees/rev0/game/." "$install/"
cp "$bin/vhupdater" "$install/"
sed "s#<URL Key=\"Revisions\" Value=\"[^\"]*\"#<URL Key=\"Revisions\" Value=\"http://127.0.0.1:$port/patch/\"#" \
    res/updater.config.xml > "$install/updater.config.xml"
cp -r res/skin/. "$install/" 2>/dev/null || true
printf 0 > "$install/updater.revision.txt"
(cd "$install" && find . -type f | sort) > "$demo/before.txt"

echo "== running the update"
skin=(--console)
if [[ $force_console == 0 && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] &&
   command -v chromium >/dev/null && [[ -f "$install/updater.skin.html" ]]; then
  skin=()
fi
set +e
(cd / && "$install/vhupdater" "${skin[@]}")
status=$?
set -e

echo
echo "== result"
echo "installation: $install"
echo "exit status: $status"
echo "installed revision: $(cat "$install/updater.revision.txt")"
echo "compared with revision 2 of the sample game:"
same=1
while IFS= read -r rel; do
  a=$trees/rev2/game/$rel b=$install/$rel
  if [[ ! -f "$b" ]]; then echo "  missing: $rel"; same=0
  elif [[ "$rel" == *.ipf ]]; then
    if ! diff <("$bin/vhpatch" ipf list "$a" | sort) <("$bin/vhpatch" ipf list "$b" | sort) >/dev/null; then
      echo "  package entries differ: $rel"; same=0
    fi
  elif ! cmp -s "$a" "$b"; then echo "  differs: $rel"; same=0
  fi
done < <(cd "$trees/rev2/game" && find . -type f | sed 's#^\./##' | sort)
[[ $same == 1 ]] && echo "  every file and package entry is as in revision 2"
echo "what the update changed:"
(cd "$install" && find . -type f | sort) > "$demo/after.txt"
{ diff "$demo/before.txt" "$demo/after.txt" || true; } | sed -n 's#^> \./#  new file: #p'
for rel in release/readme.txt data/xml.ipf data/sound.ipf; do
  cmp -s "$trees/rev0/game/$rel" "$install/$rel" || echo "  updated: $rel"
done
echo "package entries after the update:"
for p in "$install"/data/*.ipf; do
  echo "  $(basename "$p"):"
  "$bin/vhpatch" ipf list "$p" | sed 's/^/    /'
done
if [[ -f "$install/release/started.log" ]]; then
  echo "game started:"; sed 's/^/  /' "$install/release/started.log"
fi
exit "$status"
