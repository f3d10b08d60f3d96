'use strict';

// The launcher page. It speaks to the native side only through window.__KESTOVANE__:
// invoke(command, args) → Promise, listen(event, callback) → Promise<unlisten>, emit(event, payload).

// What the player can do about an error, in one line; "support" also links to support.
// The page knows only the error's name, so each line must fit every cause behind that name:
// a download fails as well when the server is busy or gone as when the connection is down.
const ACTIONS = {
  connection: 'Check your connection, or try later: the server may be unavailable.',
  disk: 'Free some disk space, then restart the launcher.',
  unpack: 'Try again later; if it keeps failing, free disk space or contact support.',
  support: ' and quote the error code below.',
  refetch: 'Restart the launcher later to fetch the list, or try Play Now anyway.',
};

// Each loader-error name: its title, what happened, and what the player can do.
const ERRORS = {
  ServerVersionListFetchError: ['Game files unavailable', 'The list of game files could not be fetched from the server.', 'connection'],
  DirectoryCreationError: ['Cannot write game files', 'The launcher could not create its folder for the game files.', 'disk'],
  VersionListDecoding: ['Unreadable file list', 'The server sent a list of game files that the launcher could not read.', 'support'],
  // Without the list the class path stays empty, so the libraries already on disk go unused,
  // though the asset step leaves every file on disk as it was.
  SettingsFetchError: ['Game file list unavailable', "The list of game files could not be fetched or read. Without it, no game file was checked or downloaded, and the game's library files are not handed to the game, so it may not run. The game files already on this computer stay where they are, untouched.", 'refetch'],
  SettingsDecodingError: ['Unreadable settings', 'The launcher settings from the server could not be read.', 'support'],
  RuntimeDownloadError: ['Java download failed', 'The Java runtime that the game needs could not be downloaded.', 'connection'],
  RuntimeExtractError: ['Java could not be unpacked', 'The downloaded Java runtime could not be unpacked.', 'unpack'],
  RuntimeNotFoundError: ['Java not found', 'No Java 8 runtime was found on this computer and none could be prepared.', 'support'],
  RuntimeLibraryNotFoundError: ['Java is incomplete', 'A Java runtime was found, but its virtual machine library is missing.', 'support'],
  GamePackFetchError: ['Game unavailable', 'The game could not be fetched from the server.', 'connection'],
  // Also a pack that the launcher refuses as larger than it can hold: it never began.
  GamePackDownloadError: ['Game download failed', 'The game download did not complete.', 'connection'],
  JVMArgumentBuildError: ['Bad Java options', 'The options for starting Java could not be prepared.', 'support'],
  JVMStartupError: ['Java did not start', 'The Java virtual machine could not be started.', 'support'],
  // The VM exists by then; the launcher's thread could not attach to it.
  JVMInstantiateError: ['Cannot connect to Java', 'Java started, but the launcher could not connect to it.', 'support'],
  JVMBootstrapError: ['The game did not start', 'Java started, but the game could not be launched inside it.', 'support'],
  UnknownError: ['Something went wrong', 'An unexpected error stopped the launcher.', 'support'],
};

// The one error after which loading goes on and the game can still start.
const WARNING = 'SettingsFetchError';


const $ = (id) => document.getElementById(id);

// The stopping error that ended loading, if one did: from then on no start can come.
let stoppedBy = null;

// The core may report more than 100 (an estimated size); the bar never draws past full.
function capped(percentage) {
  const value = Number(percentage);
  if (!Number.isFinite(value) || value < 0) return 0;
  return Math.min(100, value);
}

function showProgress({ status, progress }) {
  $('status').textContent = status;
  const shown = capped(progress);
  $('progress-fill').style.width = `${shown}%`;
  $('progress').setAttribute('aria-valuenow', String(shown));
  if (status === 'Loaded' && !stoppedBy) $('play').classList.add('ready');
}

function showAction(action) {
  const line = $('error-action');
  if (action !== 'support') {
    line.textContent = ACTIONS[action];
    return;
  }
  // The same support address as the header's link, so the line is a way to reach it.
  const link = document.createElement('a');
  link.href = document.querySelector('a[title="Support"]').href;
  link.target = '_blank';
  link.textContent = 'Contact support';
  line.replaceChildren(link, ACTIONS.support);
}

function stopLoading(name) {
  stoppedBy = name;
  const play = $('play');
  play.disabled = true;
  play.textContent = 'Play Now';
  play.classList.remove('ready');
  play.classList.add('stopped');
}

function showError(name) {
  const known = Object.prototype.hasOwnProperty.call(ERRORS, name) ? name : 'UnknownError';
  const [title, text, action] = ERRORS[known];
  $('error-title').textContent = title;
  $('error-text').textContent = text;
  showAction(action);
  $('error-name').textContent = String(name);
  $('error-panel').dataset.error = known;
  $('error-panel').dataset.level = name === WARNING ? 'warning' : 'error';
  $('error-panel').hidden = false;
  $('news').hidden = true;
  if (name !== WARNING) stopLoading(String(name));
}

function applyAppState(state) {
  if (!state || typeof state !== 'object' || stoppedBy) return;
  if (state.finished_loading) showProgress({ status: 'Loaded', progress: 100 });
  if (state.start_game) {
    $('play').disabled = true;
    $('play').textContent = state.finished_loading ? 'Starting...' : 'Starting when ready...';
  }
  if (state.critical_error) {
    showError('UnknownError');
    $('error-text').textContent = state.critical_error;
  }
}

async function playNow(bridge) {
  if (stoppedBy) return;
  $('play').disabled = true;
  try {
    await bridge.invoke('play');
    applyAppState(await bridge.invoke('get_app_state'));
  } catch (error) {
    console.error(error);
    $('play').disabled = Boolean(stoppedBy);
  }
}

// The card's title for each stage where the updater stands.
const UPDATE_TITLES = {
  offered: 'A new launcher is available',
  downloading: 'Updating the launcher',
  installing: 'Updating the launcher',
  failed: 'Update not installed',
  installed: 'The new launcher is installed',
};

// The card's status line for each stage; an offer has none.
const UPDATE_STATUS = {
  downloading: 'Downloading the update...',
  installing: 'Installing the update...',
  // Nothing is replaced before an install succeeds, and every start checks again.
  failed: 'The update could not be downloaded or installed. Your launcher keeps working as before and offers the update again the next time it starts, if it is still available.',
  installed: 'The update is installed. Restart the launcher to use it.',
};

const offerDate = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });

// "1 December 2026" for the manifest's "2026-12-01T10:00:00Z"; nothing for what is no date.
function dateText(value) {
  if (typeof value !== 'string' || value === '') return '';
  const time = Date.parse(value);
  return Number.isNaN(time) ? '' : offerDate.format(time);
}

// What the card is about, for showing it again: an install under way is one matter from
// its first byte to its unpacking, and its end is another.
function cardMatter(stage) {
  return stage === 'downloading' || stage === 'installing' ? 'install' : stage;
}

// The whole card from where the update stands, whatever it showed before.
function drawUpdateCard(state) {
  const stage = Object.prototype.hasOwnProperty.call(UPDATE_TITLES, state.stage) ? state.stage : 'none';
  const overlay = $('update-overlay');
  overlay.dataset.stage = stage;
  if (stage === 'none') {
    overlay.hidden = true;
    return;
  }
  const working = cardMatter(stage) === 'install';
  $('update-title').textContent = UPDATE_TITLES[stage];
  const date = stage === 'offered' ? dateText(state.date) : '';
  $('update-version').textContent = state.version ? `Version ${state.version}` + (date ? ` — ${date}` : '') : '';
  $('update-notes').textContent = stage === 'offered' ? (state.notes || '') : '';
  $('update-progress').hidden = !working;
  $('update-progress-fill').style.width = `${working ? capped(state.progress ?? 0) : 0}%`;
  $('update-status').textContent = UPDATE_STATUS[stage] ?? '';
  $('update-install').hidden = stage !== 'offered';
  $('update-install').disabled = false;
  $('update-restart').hidden = stage !== 'installed';
  $('update-later').textContent = stage === 'failed' ? 'Close' : 'Later';
}

async function mountUpdater(bridge) {
  const overlay = $('update-overlay');
  let matter = 'none';
  const show = (state) => {
    // A card the player left stays away until the update comes to another matter, such
    // as the end of the install that the player left running.
    const next = cardMatter(state.stage);
    if (next !== matter) overlay.hidden = false;
    matter = next;
    // The updater's own text is for the log: the native side has already written it there whole.
    if (state.stage === 'failed') console.warn('update failed:', state.error);
    drawUpdateCard(state);
  };
  const listening = [
    bridge.listen('updater://state', ({ payload }) => show(payload ?? {})),
    // A failed check is no news for the player.
    bridge.listen('updater://status', ({ payload }) => {
      if (payload?.status === 'ERROR' && matter !== 'install') console.warn('updater:', payload.error);
    }),
  ];

  $('update-install').addEventListener('click', () => {
    $('update-install').disabled = true;
    bridge.emit('updater://install').catch((error) => show({ stage: 'failed', error: String(error) }));
  });
  // The overlay never keeps the player from the game: "Later" stays in every state.
  $('update-later').addEventListener('click', () => {
    overlay.hidden = true;
    if (overlay.dataset.stage !== 'failed') return;
    bridge.emit('updater://dismiss').catch((error) => console.warn(error));
  });
  $('update-restart').addEventListener('click', async () => {
    const restarted = await bridge.invoke('restart_or_exit').catch(() => false);
    if (restarted === false) $('update-status').textContent = 'Please close the launcher and start it again.';
  });
  return Promise.all(listening);
}

async function mount() {
  const bridge = window.__KESTOVANE__;
  if (!bridge) {
    $('status').textContent = 'This page runs inside the Kestovane launcher.';
    return;
  }
  $('minimize').addEventListener('click', () => bridge.invoke('plugin:window|minimize'));
  $('close').addEventListener('click', () => bridge.invoke('plugin:window|close'));
  $('play').addEventListener('click', () => playNow(bridge));

  await Promise.all([
    bridge.listen('progress', ({ payload }) => showProgress(payload)),
    bridge.listen('loader-error', ({ payload }) => showError(payload.errorType)),
  ]);
  await mountUpdater(bridge);
  try {
    applyAppState(await bridge.invoke('get_app_state'));
  } catch (error) {
    console.error(error);
  }
  bridge.emit('updater://check').catch((error) => console.warn(error));
}

document.addEventListener('DOMContentLoaded', mount);
