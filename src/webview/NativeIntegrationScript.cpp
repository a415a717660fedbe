/*
 * Builds the two JavaScript texts the page runs: the start script, made by splicing the page root
 * and the native function names into a fixed template as JSON literals, and a short script per
 * native-to-page event. The template returns at once if window.__JUCE__ already exists, posts page
 * events as JSON text to the quarvel WebKit message handler, and keeps listeners in a map per
 * event id keyed by a rising token. It also listens in the capture phase for clicks and form
 * submits, so navigations outside root are stopped before other handlers see them.
 */
#include "webview/NativeIntegrationScript.h"
#include "services/JsonText.h"

namespace quarvel
{
namespace
{
// Kept apart from the values spliced into it; "%FUNCTIONS%" and "%ROOT%" are JSON literals.
constexpr const char* scriptTemplate = R"js((function () {
  "use strict";
  if (window.__JUCE__ !== undefined) return;

  var root = %ROOT%;
  var handler = window.webkit && window.webkit.messageHandlers
                  ? window.webkit.messageHandlers.quarvel : undefined;

  function post (eventId, payload) {
    if (handler === undefined) return;
    try {
      handler.postMessage (JSON.stringify ({ eventId: String (eventId),
                                             payload: payload === undefined ? null : payload }));
    } catch (e) {
      console.error ("native call failed", e);
    }
  }

  var listeners = new Map ();
  var nextToken = 1;

  var backend = Object.freeze ({
    emitEvent: function (eventId, object) { post (eventId, object); },
    addEventListener: function (eventId, fn) {
      var id = String (eventId);
      if (! listeners.has (id)) listeners.set (id, new Map ());
      var token = nextToken++;
      listeners.get (id).set (token, fn);
      return [id, token];
    },
    removeEventListener: function (token) {
      if (! Array.isArray (token) || token.length !== 2) return;
      var forEvent = listeners.get (token[0]);
      if (forEvent !== undefined) forEvent.delete (token[1]);
    },
    emitByBackend: function (eventId, payloadText) {
      var forEvent = listeners.get (String (eventId));
      if (forEvent === undefined) return;
      var payload = JSON.parse (payloadText);
      Array.from (forEvent.values ()).forEach (function (fn) {
        try { fn (payload); } catch (e) { console.error (e); }
      });
    }
  });

  Object.defineProperty (window, "__JUCE__", {
    value: Object.freeze ({
      backend: backend,
      initialisationData: Object.freeze ({ __juce__functions: Object.freeze (%FUNCTIONS%) })
    }),
    writable: false, configurable: false, enumerable: false
  });

  // Links that leave the embedded UI are stopped here, before WebKit resolves their host, and
  // reported so the native side decides; an allowed one is then loaded by the native side.
  function opensNewWindow (element) {
    var t = (element.getAttribute ("target") || "").toLowerCase ();
    return t !== "" && t !== "_self" && t !== "_top" && t !== "_parent";
  }

  function intercept (event, href, newWindow) {
    if (! newWindow && href.slice (0, root.length) === root) return;
    event.preventDefault ();
    event.stopImmediatePropagation ();
    post ("__quarvel__navigate", { url: href, newWindow: newWindow });
  }

  function onClick (event) {
    if (event.defaultPrevented || ! (event.target instanceof Element)) return;
    var link = event.target.closest ("a[href], area[href]");
    if (link === null) return;
    var href = String (link.href);
    if (href.slice (0, 11).toLowerCase () === "javascript:") return;
    var newWindow = opensNewWindow (link) || event.button === 1 || event.ctrlKey || event.metaKey
                      || event.shiftKey;
    intercept (event, href, newWindow);
  }

  function onSubmit (event) {
    var form = event.target;
    if (! (form instanceof HTMLFormElement)) return;
    var submitter = event.submitter;
    var action = submitter && submitter.hasAttribute ("formaction") ? submitter.formAction : form.action;
    intercept (event, String (action), opensNewWindow (form));
  }

  window.addEventListener ("click", onClick, true);
  window.addEventListener ("auxclick", onClick, true);
  window.addEventListener ("submit", onSubmit, true);
}) ();
)js";
} // namespace

juce::String nativeIntegrationScript (const juce::StringArray& functionNames, const juce::String& root)
{
    // Wrapping each name in a var lets writeJson emit a JSON array of strings, so the names "a"
    // and "b" become ["a","b"] inside Object.freeze.
    juce::Array<juce::var> names;
    for (const auto& n : functionNames)
        names.add (n);

    // writeJson turns root into a quoted, escaped JSON string, so the page compares link prefixes
    // against the exact text given here.
    return juce::String (scriptTemplate)
        .replace ("%ROOT%", writeJson (juce::var (root)))
        .replace ("%FUNCTIONS%", writeJson (juce::var (names)));
}

// Only runs usefully after the start script: the leading window.__JUCE__ test makes the script a
// no-op on a document where that object was never defined.
juce::String eventDeliveryScript (const juce::String& eventId, const juce::var& payload)
{
    // The payload is written as JSON and then that text is written again as a JSON string, so the
    // page gets one string literal that emitByBackend parses once; a payload {"x":1} arrives as
    // "{\"x\":1}".
    const auto payloadText = writeJson (payload);
    return "window.__JUCE__ && window.__JUCE__.backend.emitByBackend("
           + writeJson (juce::var (eventId)) + ", "
           + writeJson (juce::var (payloadText)) + ");";
}
} // namespace quarvel
