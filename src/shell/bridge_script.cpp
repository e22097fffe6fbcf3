/*
 * Fills a JavaScript template with a window's label, the bridge key and the large-message route,
 * and wraps native events in a small script that calls into the object the template sets up. In
 * the page, an operation goes through call, which builds one JSON message around the key and hands
 * it to send; send picks the script-message channel or a POST by length. The reply text is parsed
 * and either settles the promise directly or names an address from which the value is read once.
 * Events come the other way: the dispatch script calls the hidden __dispatch, which passes the
 * payload to the handlers kept by listen. The template must therefore have run in a document
 * before an event script can have any effect there.
 */
#include "shell/bridge_script.hpp"

#include "app_context/parked_replies.hpp"
#include "core/json_text.hpp"

namespace vorlane::shell {

namespace {

// __LABEL__ is replaced by a JSON string literal, __KEY__TEXT__ by one holding the key's
// JSON literal. The key stays inside this
// closure: page scripts can call the bridge, but a frame of another origin, which does
// not get this script, cannot forge its messages. The functions the bridge relies on
// are taken before any page script can replace them.
constexpr std::string_view kTemplate = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vorlane;
  if (!channel || window.__VORLANE_SHELL__) return;
  const LABEL = __LABEL__;
  const postMessage = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const consoleError = console.error.bind(console);
  const fetchBytes = window.fetch.bind(window);
  const responseText = Function.prototype.call.bind(Response.prototype.text);
  const now = performance.now.bind(performance);
  const measure = performance.measure.bind(performance);
  const clearMeasures = performance.clearMeasures.bind(performance);

  // A large value is not in the reply itself: the shell keeps it for this page to read
  // once, at the address the reply names, as JSON text parsed here in one go. The read
  // and the parse show in the page's performance timeline.
  const readKept = (address) => {
    const asked = now();
    return fetchBytes(address, { cache: 'no-store' }).then((response) => {
      if (!response.ok) throw 'the shell no longer holds the reply';
      return responseText(response);
    }).then((text) => {
      const read = now();
      const value = parse(text);
      // Only the latest of each is kept, so the timeline does not grow with every reply.
      clearMeasures('vorlane:reply-read');
      clearMeasures('vorlane:reply-parse');
      measure('vorlane:reply-read', { start: asked, end: read });
      measure('vorlane:reply-parse', { start: read, end: now() });
      return value;
    });
  };
  // The message is written as text around the key's own literal: an object holding the
  // key would go through stringify, which calls a toJSON a page script may have put on
  // Object.prototype and so hands it the key. Only the arguments, the page's own data,
  // go through stringify; op is always one of the bridge's own names.
  const KEY_TEXT = __KEY__TEXT__;
  // A large message (a statement's rows) is posted to the shell's own address as a
  // request body, which the shell reads as the bytes that arrive; the response is the
  // reply, in the same form as a script message's.
  const CALL_ADDRESS = __CALL_ADDRESS__;
  const CALL_FROM = __CALL_FROM__;
  const send = (message) => {
    if (message.length < CALL_FROM) return postMessage(message);
    return fetchBytes(CALL_ADDRESS, { method: 'POST', body: message, cache: 'no-store' }).then((response) => {
      if (!response.ok) throw 'the shell did not take the message';
      return responseText(response);
    });
  };
  const call = (op, args) => {
    const argsText = stringify(args === undefined ? {} : args);
    if (typeof argsText !== 'string') return Promise.reject(new TypeError('the arguments are not JSON'));
    return send('{"key":' + KEY_TEXT + ',"op":' + stringify(String(op)) + ',"args":' + argsText + '}').then((text) => {
      const reply = parse(text);
      if (typeof reply.fetch === 'string') return readKept(reply.fetch);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  const nothing = () => undefined;

  const listeners = new Map();
  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      throw new TypeError('listen(event, handler) needs an event name and a function');
    }
    const entry = { handler };
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    };
  };
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        consoleError('event handler failed:', event, error);
      }
    }
  };

  const filters = (list) =>
    Array.isArray(list)
      ? list.map((f) => ({ name: String(f && f.name), extensions: Array.from((f && f.extensions) || [], String) }))
      : [];

  const shell = {
    label: LABEL,
    invoke: (cmd, args) => call('invoke', { cmd: String(cmd), args: args == null ? {} : args }),
    listen,
    ready: () => {
      call('ready').catch((error) => consoleError('shell ready failed:', error));
    },
    emit: (event, payload) => call('event:emit', { event: String(event), payload: payload === undefined ? null : payload }).then(nothing),
    window: freeze({
      minimize: () => call('window:minimize').then(nothing),
      toggleMaximize: () => call('window:toggle_maximize').then(nothing),
      close: () => call('window:close').then(nothing),
      isMaximized: () => call('window:is_maximized').then((v) => v === true),
      startDragging: () => call('window:start_dragging').then(nothing),
      hideTooltip: () => call('window:hide_tooltip').then(nothing),
    }),
    dialog: freeze({
      open: (options) => call('dialog:open', { multiple: false, filters: filters(options && options.filters) }),
      save: (options) =>
        call('dialog:save', {
          title: options && options.title != null ? String(options.title) : null,
          defaultPath: options && options.defaultPath != null ? String(options.defaultPath) : null,
          filters: filters(options && options.filters),
        }),
      message: (text) => call('dialog:message', { text: String(text) }).then(nothing),
      confirm: (text) => call('dialog:confirm', { text: String(text) }).then((v) => v === true),
    }),
    clipboard: freeze({
      readText: () => call('clipboard:read_text').then((v) => (typeof v === 'string' ? v : '')),
      readImage: () => call('clipboard:read_image'),
    }),
    app: freeze({
      getVersion: () => call('app:version'),
      storageNotice: () => call('app:storage_notice').then((v) => (typeof v === 'string' ? v : null)),
      dataDir: () => call('path:resolve_directory', { directory: 'appData' }),
    }),
    account: freeze({
      config: () => call('account:config'),
      signUp: (email, password, displayName) =>
        call('account:sign_up', { email: String(email), password: String(password), displayName: String(displayName == null ? '' : displayName) }),
      signIn: (email, password) => call('account:sign_in', { email: String(email), password: String(password) }),
      hashPassword: (password) => call('account:hash_password', { password: String(password) }),
      verifyPassword: (hash, password) =>
        call('account:verify_password', { hash: String(hash), password: String(password) }).then((v) => v === true),
    }),
    store: freeze({
      initialize: (snapshotPath) => call('store:initialize', { snapshotPath: String(snapshotPath) }),
      loadClient: (handle, client) => call('store:load_client', { handle, client }).then(nothing),
      createClient: (handle, client) => call('store:create_client', { handle, client }).then(nothing),
      getRecord: (handle, client, key) => call('store:get_store_record', { handle, client, key }),
      insertRecord: (handle, client, key, bytes) =>
        call('store:save_store_record', { handle, client, key, value: Array.from(bytes || [], Number) }).then(nothing),
      save: (handle) => call('store:save', { handle }).then(nothing),
    }),
  };
  defineProperty(shell, '__dispatch', { value: dispatch });
  defineProperty(window, '__VORLANE_SHELL__', { value: freeze(shell), enumerable: false, configurable: false, writable: false });

  // Native dialogs: alert returns at once, confirm is a promise of the answer.
  window.alert = (message) => {
    shell.dialog.message(message === undefined ? '' : String(message)).catch((error) => consoleError('alert failed:', error));
  };
  window.confirm = (message) => shell.dialog.confirm(message === undefined ? '' : String(message));
})();
)JS";

// Replaces every occurrence of a marker in place, from left to right. The marker must not be
// empty: an empty one matches at every position and the loop would never end. Neither view may
// point into the string being edited, because a replacement can move or overwrite its storage
// while both are still needed.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own marker is not
  // expanded again without end. For example, in "const LABEL = __LABEL__;" the marker is found at
  // 14; with the six characters "main", quotes included, put in, the next search starts at 20, on
  // the semicolon.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Turns raw text into a quoted, escaped JSON string, which is also a valid JavaScript string
// literal, so the templates add no quotes of their own. Applied twice it yields a literal whose
// value is itself JSON text: abc becomes "abc", then "\"abc\"", which the page evaluates back to
// "abc" with its quotes, ready to be joined into a message.
std::string js_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

// Builds the script for one window by filling the template's markers in turn. Each pass scans the
// whole script, values from earlier passes included, so the key and the label must not contain the
// text of a marker that is replaced later. A marker renamed in the template but not here would
// stay in the script as an undefined identifier.
std::string bridge_script(std::string_view window_label, std::string_view invoke_key) {
  std::string script(kTemplate);
  // The key as the JSON text the message holds, itself written as a JS string literal.
  replace_all(script, "__KEY__TEXT__", js_string(js_string(invoke_key)));
  // The label only tells the page which window it is in. The shell takes the label it checks
  // permissions against from the window that sent the message, not from this value.
  replace_all(script, "__LABEL__", js_string(window_label));
  // The scheme handler recognises a posted call by comparing the whole request address with this
  // same constant, so the page must use it exactly, with no query added.
  replace_all(script, "__CALL_ADDRESS__", js_string(kBridgeCallUri));
  // Inserted as bare digits, since the page compares it as a number with message.length, which
  // counts UTF-16 units rather than bytes. A message of exactly this length is already posted; one
  // unit shorter goes through the script-message channel.
  replace_all(script, "__CALL_FROM__", std::to_string(kBridgeCallMinChars));
  return script;
}

// Wraps one event as a self-contained statement, which the shell may run at once or queue until
// the page reports ready. The event name is escaped here, but the payload is pasted in as source,
// so the caller must pass complete, valid JSON. Event tick with payload {"n":1} ends up as
// s.__dispatch("tick", {"n":1}), and the handler receives an object without any parsing in the
// page.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
  // The function scope keeps s out of the page's globals. The test on s makes the script do
  // nothing in a document where the bridge was not set up, instead of throwing.
  std::string s = "(() => { const s = window.__VORLANE_SHELL__; if (s) s.__dispatch(";
  s += js_string(event);
  s += ", ";
  // An empty payload becomes null, so handlers see the same value as for an event emitted without
  // one. Left empty, the call would still parse, with a trailing comma, and the payload would be
  // undefined.
  s += payload_json.empty() ? std::string_view("null") : payload_json;
  s += "); })();";
  return s;
}

}  // namespace vorlane::shell
