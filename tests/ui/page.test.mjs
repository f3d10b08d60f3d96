// The launcher page in Debian's Chromium with a fake bridge in place of the window shell.
// Every request of the page is answered from the ui/ folder by the test itself; nothing
// leaves the browser.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageFolder = path.resolve(here, '../../ui');
const bridgeSource = path.resolve(here, '../../src/shell/gtk/bridge_script.cpp');
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const origin = 'http://launcher.invalid';
const waitLimit = 180_000;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// A bridge that records every call and answers like the launcher's core would.
function fakeBridge() {
  const calls = [];
  const listeners = new Map();
  window.__calls = calls;
  window.__appState = { critical_error: '', finished_loading: false, start_game: false };
  window.__fire = (event, payload) => (listeners.get(event) ?? []).forEach((callback) => callback({ event, payload }));
  window.__KESTOVANE__ = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (command === 'get_app_state') return { ...window.__appState };
      if (command === 'play') {
        window.__appState.start_game = true;
        // A test may hold the answer back to let an event come first.
        await window.__playAnswered;
        return null;
      }
      if (command === 'restart_or_exit') return false;
      return null;
    },
    async listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(callback);
      return () => {};
    },
    async emit(event, payload) {
      calls.push({ command: 'emit', args: { event, payload } });
      if (window.__refused === event) throw new Error(`${event} refused by the fake bridge`);
      return null;
    },
  };
}

let browser;
let page;

before(async () => {
  if (!existsSync(browserPath)) throw new Error(`no Chromium at ${browserPath}`);
  // Playwright's limits (30 s) only end a wait for what never comes; a browser on a busy
  // machine may well take that long to start or to draw, so every wait here gets minutes.
  browser = await chromium.launch({
    executablePath: browserPath,
    timeout: waitLimit,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

async function openPage({ bridge = fakeBridge, appState } = {}) {
  page = await browser.newPage({ viewport: { width: 765, height: 460 } });
  page.setDefaultTimeout(waitLimit);
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const file = path.join(pageFolder, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!file.startsWith(pageFolder) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ body: await readFile(file), contentType: types[path.extname(file)] ?? 'application/octet-stream' });
  });
  await page.addInitScript(bridge);
  if (appState) await page.addInitScript((state) => { window.__appState = state; }, appState);
  await page.goto(`${origin}/index.html`);
  await untilMounted();
  return page;
}

// The page has mounted once it asks for the state.
const untilMounted = () => page.waitForFunction(() => window.__calls?.some((call) => call.command === 'get_app_state'));

// The window's Reload: a fresh page over a native side that goes on with what it was doing.
async function reloadPage() {
  await page.reload();
  await untilMounted();
}

beforeEach(async () => {
  await page?.close();
  page = undefined;
});

const calls = () => page.evaluate(() => window.__calls.map((call) => call.command === 'emit' ? `emit ${call.args.event}` : call.command));
const fire = (event, payload) => page.evaluate(([e, p]) => window.__fire(e, p), [event, payload]);
const fillWidth = (id) => page.evaluate((i) => document.getElementById(i).style.width, id);
const count = (command) => page.evaluate((c) => window.__calls.filter((call) => call.command === c).length, command);

const stoppingErrors = ['ServerVersionListFetchError', 'DirectoryCreationError', 'VersionListDecoding',
  'SettingsDecodingError', 'RuntimeDownloadError', 'RuntimeExtractError', 'RuntimeNotFoundError',
  'RuntimeLibraryNotFoundError', 'GamePackFetchError', 'GamePackDownloadError', 'JVMArgumentBuildError',
  'JVMStartupError', 'JVMInstantiateError', 'JVMBootstrapError', 'UnknownError', 'NoSuchError'];

test('progress moves the bar and the text; the bar stops at 100', async () => {
  await openPage();
  assert.equal(await page.textContent('#status'), 'Initializing...');
  for (const [progress, drawn] of [[0, '0%'], [42, '42%'], [100, '100%'], [250, '100%'], [4294967295, '100%']]) {
    await fire('progress', { progress, status: `Downloading game... ${progress}` });
    assert.equal(await page.textContent('#status'), `Downloading game... ${progress}`);
    assert.equal(await fillWidth('progress-fill'), drawn, `progress ${progress}`);
  }
});

test('the greeting holds on a first start as on every later one', async () => {
  await openPage();
  assert.equal(await page.textContent('#news h1'), 'Welcome, adventurer');
});

test('each loader-error name shows its own panel in place of the news', async () => {
  await openPage();
  const names = ['ServerVersionListFetchError', 'DirectoryCreationError', 'VersionListDecoding', 'SettingsFetchError',
    'SettingsDecodingError', 'RuntimeDownloadError', 'RuntimeExtractError', 'RuntimeNotFoundError',
    'RuntimeLibraryNotFoundError', 'GamePackFetchError', 'GamePackDownloadError', 'JVMArgumentBuildError',
    'JVMStartupError', 'JVMInstantiateError', 'JVMBootstrapError', 'UnknownError'];
  // Where the page once said more than the name's every road holds: the panel's own words.
  const expected = {
    // The VM was created; only attaching the launcher's thread to it failed.
    JVMInstantiateError: { title: 'Cannot connect to Java', text: 'Java started, but the launcher could not connect to it.' },
    // A break, a stall, or a pack refused from its announced size before any byte came.
    GamePackDownloadError: { title: 'Game download failed', text: 'The game download did not complete.' },
  };
  const texts = new Set();
  for (const name of names) {
    await fire('loader-error', { errorType: name });
    const panel = await page.evaluate(() => ({
      shown: !document.getElementById('error-panel').hidden,
      newsHidden: document.getElementById('news').hidden,
      error: document.getElementById('error-panel').dataset.error,
      title: document.getElementById('error-title').textContent,
      text: document.getElementById('error-text').textContent,
    }));
    assert.ok(panel.shown && panel.newsHidden, name);
    assert.equal(panel.error, name);
    assert.ok(panel.title.length > 0 && panel.text.length > 0, name);
    if (expected[name]) assert.deepEqual({ title: panel.title, text: panel.text }, expected[name], name);
    texts.add(panel.text);
  }
  assert.ok(texts.size >= 15, 'the names have texts of their own');

  for (const other of ['constructor', 'toString', 'NoSuchError', '']) {
    await fire('loader-error', { errorType: other });
    assert.equal(await page.evaluate(() => document.getElementById('error-panel').dataset.error), 'UnknownError', other);
  }
});

test('Play Now invokes play, then asks for the state and shows it', async () => {
  await openPage();
  await page.click('#play');
  await page.waitForFunction(() => window.__calls.filter((call) => call.command === 'get_app_state').length === 2);
  const sequence = await calls();
  assert.deepEqual(sequence.slice(sequence.indexOf('play')), ['play', 'get_app_state']);
  assert.equal(await page.textContent('#play'), 'Starting when ready...');
  assert.ok(await page.isDisabled('#play'));
});

test('after a stopping error Play Now is disabled and never promises a start', async () => {
  for (const name of stoppingErrors) {
    await page?.close();
    await openPage();
    // The Java step fails after "Loaded"; every other stopping error comes before it.
    const afterLoaded = name.startsWith('JVM');
    if (afterLoaded) {
      await page.evaluate(() => { window.__appState.finished_loading = true; });
      await fire('progress', { progress: 100, status: 'Loaded' });
    }
    // Pressed while loading runs; the error comes before the press is answered.
    await page.evaluate(() => { window.__playAnswered = new Promise((resolve) => { window.__answerPlay = resolve; }); });
    await page.click('#play');
    await page.waitForFunction(() => window.__calls.some((call) => call.command === 'play'));
    await fire('progress', { progress: 0, status: 'Failed...' });
    await fire('loader-error', { errorType: name });
    await page.evaluate(() => window.__answerPlay());
    await page.waitForFunction(() => window.__calls.filter((call) => call.command === 'get_app_state').length === 2);

    const play = () => page.evaluate(() => ({
      text: document.getElementById('play').textContent,
      disabled: document.getElementById('play').disabled,
      ready: document.getElementById('play').classList.contains('ready'),
    }));
    assert.deepEqual(await play(), { text: 'Play Now', disabled: true, ready: false }, name);
    assert.equal(await page.textContent('#status'), 'Failed...', name);

    // A press now, however it comes, asks for nothing and promises nothing.
    await page.click('#play', { force: true });
    await page.evaluate(() => document.getElementById('play').click());
    assert.equal(await count('play'), 1, name);
    assert.deepEqual(await play(), { text: 'Play Now', disabled: true, ready: false }, name);
  }
});

test('a missing list of game files is a warning that says the game may not run, and Play Now stays enabled', async () => {
  await openPage();
  await fire('loader-error', { errorType: 'SettingsFetchError' });
  const panel = await page.evaluate(() => ({
    level: document.getElementById('error-panel').dataset.level,
    title: document.getElementById('error-title').textContent,
    text: document.getElementById('error-text').textContent,
    all: document.getElementById('error-panel').innerText,
  }));
  assert.equal(panel.level, 'warning');
  assert.equal(panel.title, 'Game file list unavailable');
  // A failed connection, an error status or a list that cannot be read: without the list
  // nothing is checked, and the class path holds none of the libraries already on disk,
  // which stay there untouched.
  assert.equal(panel.text, 'The list of game files could not be fetched or read. Without it, no game file was checked '
    + "or downloaded, and the game's library files are not handed to the game, so it may not run. The game files "
    + 'already on this computer stay where they are, untouched.');
  assert.doesNotMatch(panel.all, /goes on with the files|already has|files you have|the game starts/);
  assert.doesNotMatch(panel.all, /connection|unreachable|busy|offline/i);
  assert.ok(await page.isEnabled('#play'));

  // Loading goes on, so a press before "Loaded" waits for it.
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Starting when ready...');
  assert.equal(await count('play'), 1);
});

test('each error panel says in one line what the player can do, with the error name as the code', async () => {
  await openPage();
  const supportLink = await page.getAttribute('a[title="Support"]', 'href');
  // Unreachable, busy (503) or missing (404): the advice holds for each.
  const connection = /^Check your connection, or try later: the server may be unavailable\.$/;
  const disk = /^Free some disk space, then restart the launcher\.$/;
  // A page served as the archive, a broken archive or a full disk.
  const unpack = /^Try again later; if it keeps failing, free disk space or contact support\.$/;
  const support = /^Contact support and quote the error code below\.$/;
  const cases = [
    ['ServerVersionListFetchError', connection], ['DirectoryCreationError', disk], ['VersionListDecoding', support],
    ['SettingsFetchError', /^Restart the launcher later to fetch the list, or try Play Now anyway\.$/],
    ['SettingsDecodingError', support], ['RuntimeDownloadError', connection], ['RuntimeExtractError', unpack],
    ['RuntimeNotFoundError', support], ['RuntimeLibraryNotFoundError', support], ['GamePackFetchError', connection],
    ['GamePackDownloadError', connection], ['JVMArgumentBuildError', support], ['JVMStartupError', support],
    ['JVMInstantiateError', support], ['JVMBootstrapError', support], ['UnknownError', support],
    ['NoSuchError', support],
  ];
  for (const [name, action] of cases) {
    await fire('loader-error', { errorType: name });
    const shown = await page.evaluate(() => {
      const line = document.getElementById('error-action');
      const code = document.getElementById('error-name');
      const link = line.querySelector('a');
      return {
        action: line.innerText,
        lines: Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight)),
        link: link && { href: link.getAttribute('href'), target: link.target },
        code: code.textContent,
        codeShown: code.getBoundingClientRect().height > 0 && getComputedStyle(code).visibility === 'visible',
      };
    });
    assert.match(shown.action, action, name);
    assert.equal(shown.lines, 1, `${name}: ${shown.action}`);
    assert.deepEqual(shown.link, action === support ? { href: supportLink, target: '_blank' } : null, name);
    assert.equal(shown.code, name);
    assert.ok(shown.codeShown, name);
  }
});

test('on mount the page asks for the state and restores it, after a reload too', async () => {
  await openPage({ appState: { critical_error: '', finished_loading: true, start_game: true } });
  for (const round of ['mount', 'reload']) {
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Loaded');
    assert.equal(await fillWidth('progress-fill'), '100%', round);
    assert.equal(await page.textContent('#play'), 'Starting...', round);
    assert.ok(await page.isDisabled('#play'), round);
    if (round === 'mount') await reloadPage();
  }
});

// Where the updater stands, as it sends it: every key, null where the stage has none.
const standing = (stage, extra = {}) => ({
  stage, version: stage === 'none' ? null : '1.1.0', date: null, notes: stage === 'none' ? null : 'New launcher',
  progress: null, error: null, ...extra,
});
const fireState = (stage, extra) => fire('updater://state', standing(stage, extra));

// Brings the update overlay to one of the states it can show.
async function showOverlayIn(state) {
  if (state === 'offered') return fireState('offered');
  if (state === 'downloading') return fireState('downloading', { progress: 40 });
  if (state === 'installing') return fireState('installing', { progress: 100 });
  if (state === 'failed') return fireState('failed', { error: 'Operation timed out' });
  return fireState('installed');
}

const overlayStates = ['offered', 'downloading', 'installing', 'done', 'failed'];

// What the update card shows the player.
const updateCard = () => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !$(id).hidden && $(id).getBoundingClientRect().height > 0;
  return {
    title: $('update-title').textContent,
    status: $('update-status').textContent,
    bar: shown('update-progress'),
    fill: $('update-progress-fill').style.width,
    install: shown('update-install'),
    restart: shown('update-restart'),
    later: $('update-later').textContent,
  };
});
const cardText = () => page.evaluate(() => document.querySelector('.update-card').innerText);

const offerTitle = 'A new launcher is available';
const offerCard = { title: offerTitle, status: '', bar: false, fill: '0%', install: true, restart: false, later: 'Later' };
const failedCard = {
  title: 'Update not installed',
  status: 'The update could not be downloaded or installed. Your launcher keeps working as before and offers the '
    + 'update again the next time it starts, if it is still available.',
  bar: false, fill: '0%', install: false, restart: false, later: 'Close',
};
const restartCard = {
  title: 'The new launcher is installed', status: 'The update is installed. Restart the launcher to use it.',
  bar: false, fill: '0%', install: false, restart: true, later: 'Later',
};
const workingCard = (status, fill) => ({
  title: 'Updating the launcher', status, bar: true, fill, install: false, restart: false, later: 'Later',
});
// What the updater reports when a download stalls or runs past its deadline.
const timedOut = 'error reading response body from url (https://updates.kestovane.example/Kestovane_1.1.0.zip): '
  + 'Operation timed out after 1800000 milliseconds with 35980 out of 266338304 bytes received';

// Every console line the page writes, to see the raw error kept there.
function consoleLines() {
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  return lines;
}

// Whether a line holding `text` comes among `lines`. A console line reaches the test on a road
// of its own, which a busy machine may hold back behind the calls that follow it.
async function untilLogged(lines, text) {
  const logged = () => lines.some((line) => line.includes(text));
  for (const until = Date.now() + waitLimit; !logged() && Date.now() < until;) await page.waitForTimeout(20);
  return logged();
}

test('the update card: check on mount, install, progress capped at 100, restart', async () => {
  await openPage();
  assert.ok((await calls()).includes('emit updater://check'));
  assert.ok(await page.isHidden('#update-overlay'));

  await fireState('none');
  assert.ok(await page.isHidden('#update-overlay'));

  await fireState('offered', { version: '1.0.7', date: '2024-03-01T10:00:00Z', notes: 'Faster start' });
  assert.ok(await page.isVisible('#update-overlay'));
  assert.equal(await page.textContent('#update-version'), 'Version 1.0.7 — 1 March 2024');
  assert.equal(await page.textContent('#update-notes'), 'Faster start');
  assert.deepEqual(await updateCard(), offerCard);

  await page.click('#update-install');
  assert.ok((await calls()).includes('emit updater://install'));
  await fireState('downloading', { version: '1.0.7' });
  assert.deepEqual(await updateCard(), workingCard('Downloading the update...', '0%'));
  await fireState('downloading', { version: '1.0.7', progress: 40 });
  assert.equal(await fillWidth('update-progress-fill'), '40%');
  await fireState('downloading', { version: '1.0.7', progress: 130 });
  assert.equal(await fillWidth('update-progress-fill'), '100%');
  await fireState('installing', { version: '1.0.7', progress: 100 });
  assert.deepEqual(await updateCard(), workingCard('Installing the update...', '100%'));
  await fireState('installed', { version: '1.0.7' });
  assert.deepEqual(await updateCard(), restartCard);
  assert.equal(await page.textContent('#update-notes'), '');

  await page.click('#update-restart');
  await page.waitForFunction(() => window.__calls.some((call) => call.command === 'restart_or_exit'));
  // The fake answers false: the launcher could not restart itself.
  await page.waitForFunction(() => document.getElementById('update-status').textContent.includes('start it again'));
});

// Each order in which the window was seen to go wrong: the card follows the last state.
test('the card shows where the update stands, whatever the order of what came before', async () => {
  const roads = [
    ['the check of a reloaded page queued behind an install that fails', false, async () => {
      await fireState('offered');
      await page.click('#update-install');
      await fireState('downloading', { progress: 40 });
      await fireState('failed', { error: timedOut });
    }, failedCard],
    ['a reload while the install downloads, ending in a failure', false, async () => {
      await fireState('downloading', { progress: 40 });
      await reloadPage();
      await fireState('downloading', { progress: 60 });
      assert.deepEqual(await updateCard(), workingCard('Downloading the update...', '60%'));
      await fireState('failed', { error: timedOut });
    }, failedCard],
    ['a failure, then a new offer', false, async () => {
      await fireState('downloading', { progress: 100 });
      await fireState('failed', { error: timedOut });
      await fireState('offered');
    }, offerCard],
    ['the old roads\' progress and statuses after an offer', false, async () => {
      await fireState('offered');
      await fire('update-progress', { progress: 100 });
      await fire('updater://status', { status: 'PENDING' });
      await fire('updater://download-progress', { chunkLength: 10, contentLength: 10 });
      await fire('updater://available', { version: '1.1.0', date: null, body: 'New launcher' });
    }, offerCard],
    ['a reload after the install: the fresh page\'s first state', true, async () => {
      await fireState('installed');
    }, restartCard],
    ['a reload during the unpacking', true, async () => {
      await fireState('installing', { progress: 100 });
    }, workingCard('Installing the update...', '100%')],
  ];
  for (const [road, reloaded, happen, card] of roads) {
    await page?.close();
    await openPage();
    if (reloaded) await reloadPage();
    await happen();
    assert.ok(await page.isVisible('#update-overlay'), road);
    assert.deepEqual(await updateCard(), card, road);
  }
});

test('the restart card works from a reloaded page', async () => {
  await openPage();
  await fireState('downloading', { progress: 70 });
  await reloadPage();
  await fireState('installed');
  assert.deepEqual(await updateCard(), restartCard);
  await page.click('#update-restart');
  await page.waitForFunction(() => window.__calls.some((call) => call.command === 'restart_or_exit'));
});

test('the offer\'s date reads as a date, and as nothing when it is none', async () => {
  const dates = [
    ['2026-12-01T10:00:00Z', 'Version 1.1.0 — 1 December 2026'],
    // The day in UTC, as the manifest's time zone may be any.
    ['2026-12-01T23:30:00-02:00', 'Version 1.1.0 — 2 December 2026'],
    ['2024-02-29T00:00:00+00:00', 'Version 1.1.0 — 29 February 2024'],
    [null, 'Version 1.1.0'],
    ['', 'Version 1.1.0'],
    ['soon', 'Version 1.1.0'],
    [20261201, 'Version 1.1.0'],
  ];
  await openPage();
  for (const [date, line] of dates) {
    await fireState('offered', { date });
    assert.equal(await page.textContent('#update-version'), line, String(date));
  }
});

test('whatever the update overlay shows, the window can be closed, minimized and dragged', async () => {
  for (const state of overlayStates) {
    await page?.close();
    await openPage();
    await showOverlayIn(state);
    assert.ok(await page.isVisible('#update-overlay'), state);

    // Where the pointer is, not where the script could reach.
    for (const [button, command] of [['#minimize', 'plugin:window|minimize'], ['#close', 'plugin:window|close']]) {
      const box = await page.locator(button).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await count(command), 1, `${state}: ${button}`);
    }
    const dragged = await page.evaluate(() => {
      const header = document.querySelector('.header').getBoundingClientRect();
      const title = document.querySelector('.title').getBoundingClientRect();
      return [[header.left + 3, header.top + header.height / 2], [title.left + title.width / 2, title.top + title.height / 2]]
        .map(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest('[data-kestovane-drag-region]')));
    });
    assert.deepEqual(dragged, [true, true], `${state}: the header's drag strip`);
  }
});

test('the player can leave the update overlay in every state and play', async () => {
  for (const state of overlayStates) {
    await page?.close();
    await openPage();
    await showOverlayIn(state);
    assert.ok(await page.isVisible('#update-later'), state);
    await page.click('#update-later');
    assert.ok(await page.isHidden('#update-overlay'), state);
    await page.click('#play');
    await page.waitForFunction(() => window.__calls.some((call) => call.command === 'play'));
    assert.equal(await count('play'), 1, state);
  }
});

test('a card the player left stays away while the install goes on, and its end brings it back', async () => {
  for (const [end, card] of [['installed', restartCard], ['failed', failedCard]]) {
    await page?.close();
    await openPage();
    await fireState('downloading', { progress: 40 });
    await page.click('#update-later');
    await fireState('downloading', { progress: 60 });
    await fireState('installing', { progress: 100 });
    assert.ok(await page.isHidden('#update-overlay'), `${end}: still working`);
    await fireState(end, { error: end === 'failed' ? 'signature mismatch' : null });
    assert.ok(await page.isVisible('#update-overlay'), end);
    assert.deepEqual(await updateCard(), card, end);
    assert.doesNotMatch(await cardText(), /signature/, end);
  }
  // An offer told again (a reload's check) does not bring back the offer the player left.
  await fireState('none');
  await fireState('offered');
  await page.click('#update-later');
  await fireState('offered');
  assert.ok(await page.isHidden('#update-overlay'));
});

test('a failed check is no news: nothing offered keeps the overlay hidden, an offer on screen stays', async () => {
  await openPage();
  const logged = consoleLines();
  await fire('updater://status', { status: 'ERROR', error: 'no usable update manifest' });
  assert.ok(await page.isHidden('#update-overlay'));
  assert.ok(await untilLogged(logged, 'no usable update manifest'), 'a console line');

  await fireState('offered');
  await fire('updater://status', { status: 'ERROR', error: 'no usable update manifest' });
  assert.ok(await page.isVisible('#update-overlay'));
  assert.deepEqual(await updateCard(), offerCard);
});

test('a failed update says so in the player\'s words, Close tells the updater, and a later offer is an offer again', async () => {
  const roads = [
    ['a stalled download', timedOut, async () => {
      await page.click('#update-install');
      await fireState('downloading', { version: '2.0.0', progress: 40 });
      await fireState('failed', { version: '2.0.0', error: timedOut });
    }],
    ['an install request that the bridge refuses', 'updater://install refused by the fake bridge', async () => {
      await page.evaluate(() => { window.__refused = 'updater://install'; });
      await page.click('#update-install');
      await page.waitForFunction(() => document.getElementById('update-later').textContent === 'Close');
    }],
  ];
  for (const [road, raw, fail] of roads) {
    await page?.close();
    await openPage();
    const logged = consoleLines();
    await fireState('offered', { version: '2.0.0' });
    await fail();

    assert.deepEqual(await updateCard(), failedCard, road);
    const text = await cardText();
    for (const part of [raw, 'failed:', 'milliseconds', 'refused']) assert.ok(!text.includes(part), `${road}: ${part}`);
    assert.ok(await untilLogged(logged, raw), `${road}: the raw error stays in the console`);

    await page.click('#update-later');
    assert.ok(await page.isHidden('#update-overlay'), road);
    assert.ok((await calls()).includes('emit updater://dismiss'), road);

    await fireState('none');
    await fireState('offered', { version: '2.0.1' });
    assert.ok(await page.isVisible('#update-overlay'), road);
    assert.deepEqual(await updateCard(), offerCard, road);
  }
});

test('only Close on a failure tells the updater; Later on any other card does not', async () => {
  for (const state of ['offered', 'downloading', 'installing', 'done']) {
    await page?.close();
    await openPage();
    await showOverlayIn(state);
    await page.click('#update-later');
    assert.ok(!(await calls()).includes('emit updater://dismiss'), state);
  }
});

// The real bridge script of the shell, over a fake message handler.
test('the shell bridge: listeners, promises, events as JSON, new-window links and the drag region', async () => {
  const source = await readFile(bridgeSource, 'utf8');
  const script = source.slice(source.indexOf('R"js(') + 5, source.indexOf(')js"'));
  await openPage({
    bridge: new Function(`
      window.__calls = [];
      window.webkit = { messageHandlers: { kestovane: { postMessage(message) {
        window.__calls.push(message);
        // The shell sends what it kept for an event as soon as it hears of the listener.
        if (message.command === 'plugin:event|listen' && message.args.event === 'progress') {
          window.__KESTOVANE_DISPATCH__('progress', JSON.stringify({ progress: 0, status: 'Kept for the page' }));
        }
        if (message.command === 'get_app_state') return Promise.resolve({ critical_error: '', finished_loading: false, start_game: false });
        if (message.command === 'plugin:window|set_title') return Promise.reject(new Error('window.set_title not allowed'));
        return Promise.resolve(null);
      } } } };
      ${script}
    `),
  });

  assert.equal(await page.textContent('#status'), 'Kept for the page');

  const rejection = await page.evaluate(() => window.__KESTOVANE__.invoke('plugin:window|set_title', { title: 'x' }).catch((e) => e));
  assert.equal(rejection, 'window.set_title not allowed');

  await page.evaluate(() => window.__KESTOVANE_DISPATCH__('progress', JSON.stringify({ progress: 7, status: '</script>"\'' })));
  assert.equal(await page.textContent('#status'), '</script>"\'');

  const commands = () => page.evaluate(() => window.__calls.map((c) => c.command));
  await page.click('a[title="Discord"]');
  const open = await page.evaluate(() => window.__calls.find((c) => c.command === 'plugin:shell|open'));
  assert.deepEqual(open.args, { path: 'https://kestovane.example/discord' });
  assert.equal(page.url(), `${origin}/index.html`);

  await page.mouse.click(200, 20);
  assert.ok((await commands()).includes('plugin:window|start_dragging'));
  await page.mouse.dblclick(200, 20);
  assert.ok((await commands()).includes('plugin:window|internal_toggle_maximize'));

  const before = (await commands()).length;
  await page.click('#minimize');
  const after = (await commands()).slice(before);
  assert.deepEqual(after, ['plugin:window|minimize'], 'a button in the strip is a button, not a drag');
});
