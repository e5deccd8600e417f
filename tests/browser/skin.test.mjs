// Browser tests of the web skin: the real updater (--no-browser) in a
// temporary installation, a real nginx patch server, and the default skin
// in headless Chromium driven by playwright-core. Exits with 77 (skipped)
// when Chromium, nginx, zip or playwright-core are missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  missingPrerequisite, startNginx, makeServerRoot, makeInstall, startUpdater, launchChromium, openSkin,
  screenshot, waitFor, configText,
} from './harness.mjs';

const missing = missingPrerequisite();
if (missing) {
  console.log(`skipped: ${missing}`);
  process.exit(77);
}

const failures = new Set();
const failed = (t) => failures.has(t.name);
// A test body whose failure is remembered for the clean-up above.
const body = (fn) => async (t) => {
  try {
    await fn(t);
  } catch (e) {
    failures.add(t.name);
    throw e;
  }
};

// Everything a test starts ends with it, in reverse order.
async function setUp(t, { bigBytes = 0, rate = '64m', config = 'updater.config.xml' } = {}) {
  const cleanups = [];
  t.after(async () => {
    for (const clean of cleanups.reverse()) {
      try { await clean(); } catch (e) { /* already gone */ }
    }
  });
  const root = makeServerRoot({ bigBytes });
  cleanups.push(() => fs.rmSync(root, { recursive: true, force: true }));
  const server = await startNginx(root, rate);
  cleanups.push(() => server.stop());
  const install = makeInstall(server, config);
  cleanups.push(() => fs.rmSync(install, { recursive: true, force: true }));
  const updater = await startUpdater(install);
  cleanups.push(() => updater.stop());
  const browser = await launchChromium();
  cleanups.push(() => browser.close());
  const { page } = await openSkin(browser, updater.address);
  // What a failed test leaves for whoever reads its report.
  cleanups.push(async () => {
    if (!failed(t)) return;
    const name = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40);
    await screenshot(page, `failed-${name}.png`).catch(() => {});
    console.log(`# status: ${await text(page, '#status').catch(() => '?')}\n# updater output:\n` +
      updater.output().replace(/^/gm, '#   '));
  });
  return { server, install, updater, browser, page };
}

const text = (page, selector) => page.locator(selector).textContent();
const mainButton = (page) => text(page, '#Btn .label');
const readFile = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
const barWidth = (page, clip) => page.locator(`#${clip} .fill`).evaluate((el) => el.style.width);

test('a whole update driven from the page: options, buttons, the cancel question, Update and Start', body(async (t) => {
  const { install, updater, page } = await setUp(t, { bigBytes: 12_000_000, rate: '700k' });
  const optionFile = path.join(install, 'updater.option.xml');

  // Set-up: texts from the configuration, the main button reads Cancel.
  await waitFor(async () => (await mainButton(page)) === 'Cancel', 'the main button to read Cancel');
  assert.equal(await text(page, '#startdirect .label'), 'Start the game when the update is done');
  assert.equal(await text(page, '#windowmode .label'), 'Window mode');
  assert.equal(await text(page, '#option .label'), 'Options');
  assert.equal(await text(page, '#close .label'), 'Close');
  // The notice page over its clip.
  const notice = page.frameLocator('#notice-frame iframe');
  await waitFor(async () => ((await notice.locator('#news').textContent({ timeout: 1000 }).catch(() => '')) || '')
    .includes('Ember Crown'), 'the notice page');
  await screenshot(page, 'skin-start.png');

  // Check boxes: each click changes the options file on disk.
  const before = readFile(optionFile);
  assert.match(before, /DirectlyRun="0" WindowMode="0"/);
  await page.click('#startdirect');
  await waitFor(() => /DirectlyRun="1"/.test(readFile(optionFile)), 'DirectlyRun=1 on disk');
  await waitFor(async () => (await page.getAttribute('#startdirect', 'aria-checked')) === 'true', 'the box ticked');
  await page.click('#startdirect');
  await waitFor(() => /DirectlyRun="0"/.test(readFile(optionFile)), 'DirectlyRun=0 on disk');
  await page.click('#windowmode');
  await waitFor(() => /WindowMode="1"/.test(readFile(optionFile)), 'WindowMode=1 on disk');
  await waitFor(async () => (await page.getAttribute('#windowmode', 'aria-checked')) === 'true', 'window mode ticked');

  // The option button starts the settings tool, the home button the Home address.
  await page.click('#option');
  await waitFor(() => fs.existsSync(path.join(install, 'release', 'config.ran')), 'the settings tool to start');
  await page.click('#home');
  await waitFor(() => readFile(path.join(install, 'home.opened')).includes('/home/'), 'the Home address to open');

  // The download: bars, byte counts, speed and time left computed in the page.
  await waitFor(async () => /KB\/.*KB$/.test(await text(page, '#p2')), 'byte counts in p2', 30000);
  await waitFor(async () => !(await page.locator('#rate').isHidden()), 'the speed display');
  assert.match(await text(page, '#rate .speed'), /^\d+(\.\d)? (KB|MB)\/s$/);
  assert.match(await text(page, '#rate .left'), /^\d+:\d\d$/);
  assert.match(await text(page, '#status'), /Downloading/);
  assert.match(await text(page, '#p1'), /^\d+%$/);
  assert.match(await barWidth(page, 'pm2'), /^\d+%$/);
  await screenshot(page, 'skin-update.png');

  // Cancel, answered No: the run goes on, the button still reads Cancel.
  await page.click('#Btn');
  await page.waitForSelector('#boxes:not([hidden])');
  assert.equal(await text(page, '.box-text'), 'Do you want to cancel the update?');
  // Modal: the page behind the box takes no input.
  assert.equal(await page.locator('#Btn').evaluate((el) => el.inert), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.answer), 'yes');
  await screenshot(page, 'skin-question.png');
  const p2Before = await text(page, '#p2');
  await page.click('.box-buttons button[data-answer="no"]');
  await page.waitForSelector('#boxes', { state: 'hidden' });
  await waitFor(async () => (await text(page, '#p2')) !== p2Before, 'the download to go on');
  assert.equal(await mainButton(page), 'Cancel');

  // Cancel, answered Yes: the button turns into Update.
  await page.click('#Btn');
  await page.waitForSelector('#boxes:not([hidden])');
  await page.click('.box-buttons button[data-answer="yes"]');
  await waitFor(async () => (await mainButton(page)) === 'Update', 'the button to read Update');

  // Update runs again (resuming the volume) to the end; Start starts the game.
  await page.click('#Btn');
  await waitFor(async () => (await mainButton(page)) === 'Cancel', 'the button to read Cancel again');
  await waitFor(async () => (await mainButton(page)) === 'Start', 'the run to complete', 60000);
  assert.equal(await text(page, '#status'), 'The game is up to date');
  assert.equal(await text(page, '#p1'), '100%');
  assert.equal(await barWidth(page, 'pm1'), '100%');
  assert.equal(fs.statSync(path.join(install, 'data', 'big.bin')).size, 12_000_000);
  await screenshot(page, 'skin-end.png');
  await page.click('#Btn');
  assert.equal(await updater.waitExit(), 0);
  // The game was started before the updater ended; it may not have written
  // its marker yet.
  const ran = path.join(install, 'release', 'game.ran');
  await waitFor(async () => fs.existsSync(ran) && readFile(ran).endsWith('\n'), 'the game to start');
  assert.equal(readFile(ran), '-SERVICE -WINDOWMODE 1\n');
}));

test('reload shows the state at once; no context menu; Enter does nothing; Escape closes', body(async (t) => {
  const { updater, page } = await setUp(t);
  await waitFor(async () => (await mainButton(page)) === 'Start', 'the run to complete');

  // No context menu.
  const menuAllowed = await page.evaluate(() => document.getElementById('Btn')
    .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 })));
  assert.equal(menuAllowed, false);

  // A reload gets the current state at once.
  await page.reload();
  await waitFor(async () => (await mainButton(page)) === 'Start', 'the state after reload', 5000);
  assert.equal(await text(page, '#status'), 'The game is up to date');

  // Enter does nothing; Escape is the close command: the updater ends.
  await page.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(updater.exitCode(), null);
  await page.keyboard.press('Escape');
  assert.equal(await updater.waitExit(), 0);
}));

test('closing the browser window closes the updater', body(async (t) => {
  const { updater, page } = await setUp(t);
  await waitFor(async () => (await mainButton(page)) === 'Start', 'the run to complete');
  await page.close();
  assert.equal(await updater.waitExit(20000), 0);
}));

test('texts of a code-page configuration reach the page in their own script', body(async (t) => {
  const config = 'updater.config.ko.xml';
  const { page } = await setUp(t, { bigBytes: 3_000_000, rate: '500k', config });
  const ko = (key) => configText(config, key, 'euc-kr');
  assert.match(ko('Cancel'), /^[\uAC00-\uD7A3 ]+$/);
  await waitFor(async () => (await mainButton(page)) === ko('Cancel'), 'the Korean Cancel text');
  assert.equal(await text(page, '#startdirect .label'), ko('DirectlyRun'));
  assert.equal(await text(page, '#windowmode .label'), ko('WindowMode'));
  assert.equal(await text(page, '#close .label'), ko('Close'));
  // Boxes too: the cancel question, answered No.
  await page.click('#Btn');
  await page.waitForSelector('#boxes:not([hidden])');
  assert.equal(await text(page, '.box-text'), ko('CancelQuestion'));
  // Its buttons in Korean too, as the configuration names them.
  assert.equal(ko('ButtonYes'), '\uC608');
  assert.equal(await text(page, '.box-buttons button[data-answer="yes"]'), ko('ButtonYes'));
  assert.equal(await text(page, '.box-buttons button[data-answer="no"]'), ko('ButtonNo'));
  await screenshot(page, 'skin-korean.png');
  await page.click('.box-buttons button[data-answer="no"]');
  await page.waitForSelector('#boxes', { state: 'hidden' });
}));

test('the notice page lies over its clip and cannot reach the updater', body(async (t) => {
  const { server, updater, page } = await setUp(t);
  const notice = page.frameLocator('#notice-frame iframe');
  await waitFor(async () => ((await notice.locator('#news').textContent({ timeout: 1000 }).catch(() => '')) || '')
    .includes('Ember Crown'), 'the notice page');
  assert.deepEqual(await page.locator('#notice-frame').boundingBox(), await page.locator('#notice').boundingBox());

  const skinOrigin = new URL(updater.address).origin;
  const frame = page.frames().find((f) => f.url().startsWith(server.url('notice/')));
  const probe = await frame.evaluate(async (origin) => {
    const result = { referrer: document.referrer };
    try { result.parentUrl = window.parent.location.href; } catch (e) { result.parentUrl = 'blocked'; }
    try {
      const answer = await fetch(origin + '/command', { method: 'POST', body: new URLSearchParams({ c: 'close' }) });
      result.status = answer.status;
    } catch (e) {
      result.status = 'blocked';
    }
    return result;
  }, skinOrigin);
  assert.equal(probe.referrer, '');
  assert.equal(probe.parentUrl, 'blocked');
  assert.ok(probe.status === 'blocked' || probe.status === 403, `the notice reached the skin host: ${probe.status}`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(updater.exitCode(), null, 'the updater ended');
  // Escape inside the notice does nothing.
  await page.locator('#notice-frame iframe').click();
  await page.keyboard.press('Escape');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(updater.exitCode(), null, 'Escape in the notice ended the updater');
}));
