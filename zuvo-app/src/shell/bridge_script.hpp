#pragma once
// The script that the app injects into the top frame only, in a script world of its own. Only
// that world sees the command handler; it hands the page (and nothing else: not a frame, not
// another origin) one message port, through which replies come, and a key. Calls carrying the
// key come as a "zuvo-bridge:call" event on the window, which runs this world's listener at
// once: a message on the port is a task of its own, which can wait behind the page's work for
// long (a view being built), and a call waiting there is a request not yet on its way.

namespace zuvo::app::shell {

inline constexpr const char* bridge_world = "zuvo-bridge";
inline constexpr const char* bridge_handler = "zuvoInvoke";

inline constexpr const char* bridge_script = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvoInvoke;
  if (!handler) return;
  let handedOut = false;
  window.addEventListener('message', (event) => {
    // Only the page itself may ask, and only once per document.
    if (handedOut || event.source !== window || event.data !== 'zuvo-bridge:connect') return;
    handedOut = true;
    const channel = new MessageChannel();
    const port = channel.port1;
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    const key = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    const run = (call) => {
      const id = call.id;
      let sent;
      try {
        sent = handler.postMessage({ name: String(call.name), args: call.args === undefined ? {} : call.args,
          document: String(location.href) });
      } catch (error) {
        port.postMessage({ id, ok: false, error: String(error && error.message || error) });
        return;
      }
      sent.then(
        (value) => port.postMessage({ id, ok: true, value }),
        (error) => port.postMessage({ id, ok: false, error: String(error && error.message || error) }));
    };
    port.onmessage = (msg) => run(msg.data || {});
    window.addEventListener('zuvo-bridge:call', (event) => {
      let call = null;
      try {
        call = JSON.parse(String(event.detail));
      } catch (error) {
        return;
      }
      if (call && call.key === key) run(call);
    });
    window.postMessage({ type: 'zuvo-bridge:port', key }, '*', [channel.port2]);
  });
})();
)JS";

// Hands a batch of events (JSON text, and terminal output as plain text) to the page's
// bridge; false while the page has none yet.
inline constexpr const char* deliver_function =
    "return typeof window.__zuvoDeliver === 'function' "
    "? window.__zuvoDeliver(batch, meta, out) === true : false;";

} // namespace zuvo::app::shell
