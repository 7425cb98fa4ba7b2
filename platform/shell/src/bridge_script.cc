/*
 * Supplies the page half of the bridge as one JavaScript text. In it, invoke posts a command to
 * the vexa message handler and settles a promise with the reply, while traffic the other way comes
 * in through deliver, which looks up a function by numeric id in the shared callbacks map. listen
 * and Channel both rest on that map: they register a callback and send its id to the native side,
 * for a channel as text such as __CHANNEL__:5. A delivery for an id no longer in the map is
 * ignored.
 */
#include "bridge_script.h"

namespace vexa::shell {

// Calls travel as JSON text, never as JS objects: WebKit's structured clone does not keep
// member order, and the native side's answers depend on it. Replies come back as JSON text
// too and are parsed here. A refusal rejects the promise with its text.
std::string_view bridge_script() {
  // The script leaves at once when the bridge object exists or the vexa handler is missing, so a
  // second run keeps the first callbacks map and its ids. A channel holds early messages back: if
  // index 1 arrives before index 0, it waits in held, and the arrival of 0 hands on 0 and then 1.
  // The literal has static storage, so the returned view stays valid for the whole run.
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__VEXA_SHELL__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexa;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var callbacks = new Map();
  var nextId = 1;

  function registerCallback(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function deliver(id, text) {
    var fn = callbacks.get(id);
    if (!fn) return;
    var value;
    try { value = JSON.parse(text); } catch (e) { return; }
    fn(value);
  }
  function refusalText(err) {
    if (err === undefined || err === null) return 'unknown error';
    if (typeof err === 'string') return err;
    if (typeof err.message === 'string') return err.message;
    return String(err);
  }
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(refusalText(e));
    }
    return post(text).then(function (reply) {
      return typeof reply === 'string' ? JSON.parse(reply) : reply;
    }, function (err) { throw refusalText(err); });
  }

  // A per-call ordered channel. Messages arrive as {index, message}, the last as
  // {index, end: true}; they are handed on in index order.
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    var held = new Map();
    this.onmessage = onmessage || function () {};
    this.id = registerCallback(function (m) {
      if (!m || typeof m.index !== 'number') return;
      held.set(m.index, m);
      while (held.has(next)) {
        var cur = held.get(next);
        held.delete(next);
        next++;
        if (cur.end) { unregisterCallback(self.id); return; }
        self.onmessage(cur.message);
      }
    });
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };

  function listen(event, fn) {
    var handlerId = registerCallback(function (d) { fn(d); });
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: handlerId })
      .then(function (eventId) {
        return function () {
          unregisterCallback(handlerId);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      });
  }

  Object.defineProperty(window, '__VEXA_SHELL__', {
    value: Object.freeze({
      invoke: invoke,
      registerCallback: registerCallback,
      unregisterCallback: unregisterCallback,
      deliver: deliver,
      Channel: Channel,
      listen: listen,
      version: function () { return invoke('plugin:app|version'); }
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();)JS";
  return kScript;
}

}  // namespace vexa::shell
