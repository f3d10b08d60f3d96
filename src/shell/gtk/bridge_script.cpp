/*
 * Holds, as one raw string, the page-side script that lets the page talk to the native side
 * through the "kestovane" message handler. It defines invoke, listen and emit for the page, and a
 * dispatch function that the native side calls with an event name and JSON text. It also routes
 * new-window links to the desktop's handler and turns presses on marked elements into window
 * drags.
 */
#include "shell/gtk/bridge_script.hpp"

namespace kestovane::shell_gtk {

// The script returns early when window.__KESTOVANE__ already exists, so running it twice adds no
// second set of listeners. invoke rethrows any failure as a plain message string. Listeners are
// keyed by event name and then by id, so one callback can be removed without touching the others.
// dispatch copies the callbacks before calling them, so a callback that unsubscribes does not
// upset the loop. The click handler runs in the capture phase, and a press with detail 2, a double
// press, toggles maximize instead of starting a drag.
const std::string_view bridge_script = R"js(
(() => {
  if (window.__KESTOVANE__) return;
  const handler = window.webkit.messageHandlers.kestovane;
  const listeners = new Map();
  let nextId = 1;

  async function invoke(command, args = {}) {
    try {
      return await handler.postMessage({ command, args });
    } catch (error) {
      throw error && typeof error.message === 'string' ? error.message : String(error);
    }
  }

  async function listen(event, callback) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    // The native side sends the events it kept for this name as soon as it hears of the
    // listener, so the listener is in place first. Its acknowledgement is not waited for:
    // start-up need not pay a round trip per listener.
    invoke('plugin:event|listen', { event }).catch((error) => console.warn(error));
    return () => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
      invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  // The native side hands every event over as its name and its JSON text.
  function dispatch(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadText);
    for (const callback of [...forEvent.values()]) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__KESTOVANE__', { value: Object.freeze({ invoke, listen, emit }) });
  Object.defineProperty(window, '__KESTOVANE_DISPATCH__', { value: dispatch });

  // New-window links of the four schemes open in the desktop's handler, never in this view.
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(link.href)) return;
    event.preventDefault();
    invoke('plugin:shell|open', { path: link.href }).catch((error) => console.warn(error));
  }, true);

  // Only the marked element itself drags, so buttons inside the strip stay buttons.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    if (!(event.target instanceof Element) || !event.target.hasAttribute('data-kestovane-drag-region')) return;
    event.preventDefault();
    const operation = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke('plugin:window|' + operation).catch((error) => console.warn(error));
  });
})();
)js";

}  // namespace kestovane::shell_gtk
