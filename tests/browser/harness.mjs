// What the browser tests of the skin need around them: a temporary
// installation with the built updater and the default skin, a real nginx
// patch server on a free loopback port, the updater started with
// --no-browser, and a headless Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

export const sourceDir = process.env.VH_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const buildDir = process.env.VH_BUILD_DIR || path.join(sourceDir, 'build');
export const updaterBinary = process.env.VH_UPDATER || path.join(buildDir, 'bin', 'vhupdater');
// With VH_WINE (scripts/wine-run.sh) the updater is the Windows program, run
// under wine, and the game and its settings tool are the Windows stand-in
// VH_GAME_STANDIN, which appends its arguments to the file its .mark names.
export const wine = process.env.VH_WINE || '';
export const gameStandIn = process.env.VH_GAME_STANDIN || '';
const updaterName = wine ? 'vhupdater.exe' : 'vhupdater';
export const chromiumBinary = process.env.VH_CHROMIUM || '/usr/bin/chromium';
export const screenshotDir = path.join(buildDir, 'browser-screenshots');

// Why the tests cannot run here, or '' when they can.
export function missingPrerequisite() {
  if (!fs.existsSync(chromiumBinary)) return `no Chromium at ${chromiumBinary}`;
  if (!fs.existsSync(updaterBinary)) return `no updater at ${updaterBinary}`;
  if (!nginxBinary()) return 'no nginx';
  if (!findProgram('zip')) return 'no Info-ZIP zip';
  try {
    createRequire(import.meta.url).resolve('playwright-core');
  } catch (e) {
    return 'playwright-core is not installed (npm ci in tests/browser)';
  }
  return '';
}

function findProgram(name) {
  for (const dir of (process.env.PATH || '/usr/bin:/bin').split(':').concat(['/usr/sbin', '/sbin'])) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) { /* next */ }
  }
  return '';
}

function nginxBinary() {
  return findProgram('nginx');
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, what, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// nginx serving root on a free port; downloads below /patch/ limited to
// ratePerSecond so that a volume takes a few seconds.
export async function startNginx(root, ratePerSecond) {
  const dir = tempDir('vhskin-nginx-');
  const port = await freePort();
  for (const sub of ['client', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) fs.mkdirSync(path.join(dir, sub));
  const conf = `master_process off;
daemon off;
worker_processes 1;
error_log ${dir}/error.log warn;
pid ${dir}/nginx.pid;
events { worker_connections 64; }
http {
  access_log ${dir}/access.log;
  client_body_temp_path ${dir}/client;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  types { text/html html; text/plain txt; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${port};
    root ${root};
    location /patch/ { limit_rate ${ratePerSecond}; }
  }
}
`;
  fs.writeFileSync(path.join(dir, 'nginx.conf'), conf);
  const proc = spawn(nginxBinary(), ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', path.join(dir, 'nginx.conf')],
    { stdio: 'ignore' });
  await waitFor(() => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  }), 'nginx to listen', 10000);
  return {
    port,
    url: (p = '') => `http://127.0.0.1:${port}/${p}`,
    stop() {
      proc.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A patch server folder: revision 2 (one volume 2.zip whose entries sit under
// the folder "2/") with a file of bigBytes random bytes, a notice page, and
// the lists.
export function makeServerRoot({ bigBytes = 0 } = {}) {
  const root = tempDir('vhskin-www-');
  const patch = path.join(root, 'patch');
  fs.mkdirSync(patch);
  fs.mkdirSync(path.join(root, 'notice'));
  fs.writeFileSync(path.join(root, 'notice', 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>News</title>' +
    '<body style="font:14px sans-serif;margin:12px;background:#f7f3ea;color:#222">' +
    '<h3 style="margin:0 0 8px">Server news</h3><p id="news">Season of the Ember Crown starts today.</p></body>');
  if (bigBytes > 0) {
    const work = tempDir('vhskin-rev-');
    fs.mkdirSync(path.join(work, '2', 'data'), { recursive: true });
    fs.writeFileSync(path.join(work, '2', 'data', 'big.bin'), crypto.randomBytes(bigBytes));
    fs.writeFileSync(path.join(work, '2', 'readme.txt'), 'revision 2\n');
    execFileSync('zip', ['-q', '-0', '-r', '-D', path.join(patch, '2.zip'), '2'], { cwd: work });
    fs.rmSync(work, { recursive: true, force: true });
    fs.writeFileSync(path.join(patch, 'revisions_v2.txt'), '2.zip\n');
  } else {
    fs.writeFileSync(path.join(patch, 'revisions_v2.txt'), '');
  }
  fs.writeFileSync(path.join(patch, 'prepare_revision_v2.txt'), '');
  return root;
}

const programScript = (marker) => `#!/bin/sh
printf '%s\\n' "$*" >> "$(dirname "$0")/${marker}"
`;

// An installation at revision 1 with the built updater, the default skin,
// a configuration naming server, notice and home, and stand-ins for the
// game and its settings tool that write their arguments to a file.
export function makeInstall(server, configName = 'updater.config.xml') {
  const dir = tempDir('vhskin-install-');
  fs.copyFileSync(updaterBinary, path.join(dir, updaterName));
  fs.chmodSync(path.join(dir, updaterName), 0o755);
  fs.cpSync(path.join(sourceDir, 'res', 'skin'), dir, { recursive: true });
  // The addresses are ASCII in every code page: edit the bytes as they are.
  const config = fs.readFileSync(path.join(sourceDir, 'res', configName), 'latin1')
    .replace(/Key="Revisions" Value="[^"]*"/, `Key="Revisions" Value="${server.url('patch/')}"`)
    .replace(/Key="Notice" Value="[^"]*"/, `Key="Notice" Value="${server.url('notice/index.html')}"`)
    .replace(/Key="Home" Value="[^"]*"/, `Key="Home" Value="${server.url('home/')}"`);
  fs.writeFileSync(path.join(dir, 'updater.config.xml'), config, 'latin1');
  fs.writeFileSync(path.join(dir, 'updater.revision.txt'), '1');
  fs.mkdirSync(path.join(dir, 'release'));
  for (const [name, marker] of [['vh.exe', 'game.ran'], ['vhConfig.exe', 'config.ran']]) {
    if (wine) {
      fs.copyFileSync(gameStandIn, path.join(dir, 'release', name));
      fs.writeFileSync(path.join(dir, 'release', `${name}.mark`), marker);
    } else {
      fs.writeFileSync(path.join(dir, 'release', name), programScript(marker));
    }
    fs.chmodSync(path.join(dir, 'release', name), 0o755);
  }
  // The desktop's opener hands addresses to $BROWSER: record them instead.
  const opener = path.join(dir, 'record-browser.sh');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${dir}/home.opened"\n`);
  fs.chmodSync(opener, 0o755);
  return dir;
}

// Starts the updater in dir with --no-browser and waits for its address.
export async function startUpdater(dir) {
  const program = path.join(dir, updaterName);
  const proc = spawn(wine || program, wine ? [program, '--no-browser'] : ['--no-browser'], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      BROWSER: path.join(dir, 'record-browser.sh'),
      // The single-instance lock lives here: parallel tests must not meet.
      XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(dir, 'run-')),
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
      XDG_CURRENT_DESKTOP: '',
    },
  });
  let out = '';
  let err = '';
  let exitCode = null;
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
    exitCode = code === null ? signal : code;
    resolve(exitCode);
  }));
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { err += d; });
  const address = await waitFor(() => {
    if (exitCode !== null) throw new Error(`updater ended (${exitCode}) before its address:\n${out}\n${err}`);
    const m = /http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/updater\.skin\.html/.exec(out);
    return m && m[0];
  }, 'the skin address', 20000);
  return {
    proc,
    address,
    output: () => out + err,
    exitCode: () => exitCode,
    async waitExit(timeoutMs = 20000) {
      return Promise.race([exited, new Promise((_, reject) => setTimeout(
        () => reject(new Error(`updater still running after ${timeoutMs} ms:\n${out}\n${err}`)), timeoutMs))]);
    },
    stop() {
      if (exitCode === null) proc.kill('SIGKILL');
    },
  };
}

export async function launchChromium() {
  const { chromium } = createRequire(import.meta.url)('playwright-core');
  return chromium.launch({
    executablePath: chromiumBinary,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export async function openSkin(browser, address) {
  const context = await browser.newContext({ viewport: { width: 900, height: 560 } });
  const page = await context.newPage();
  await page.goto(address);
  return { context, page };
}

// The configured text of key in a configuration file of the given encoding.
export function configText(configName, key, encoding) {
  const bytes = fs.readFileSync(path.join(sourceDir, 'res', configName));
  const text = new TextDecoder(encoding).decode(bytes);
  const m = new RegExp(`Key="${key}" Value="([^"]*)"`).exec(text);
  return m ? m[1] : '';
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, name);
  await page.screenshot({ path: file });
  return file;
}
