/*
 * Builds the two scripts that carry commands between a page and the native side. A call made in
 * the page script becomes a request event, the relay posts its text to the native handler, and the
 * answer returns as a reply event that settles the promise stored under the same id. Native event
 * batches skip the relay and go straight to the page script's callbacks.
 */
#include "shell/channel_scripts.h"

#include "shell/js_text.h"

namespace zendrik::shell {

std::string_view channel_relay_script() {
  // The relay reads the id with a pattern instead of parsing the text, so "id" must stay the first
  // key the page writes; otherwise the request is dropped and its promise never settles. The
  // answer is pasted in as JSON text: id 7 with {"ok":true} gives {"id":7,"reply":{"ok":true}}. A
  // rejected post is turned into an ok:false reply, so the caller still hears back.
  return R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zendrikShell;
  if (!handler) return;
  const reply = (id, text) =>
    document.dispatchEvent(new CustomEvent("zendrik:shell-reply", {
      detail: '{"id":' + id + ',"reply":' + text + "}",
    }));
  document.addEventListener("zendrik:shell-request", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const match = /^\{"id":(\d+),/.exec(text.slice(0, 40));
    if (!match) return;
    const id = match[1];
    handler.postMessage(text).then(
      (answer) => reply(id, answer),
      (error) => reply(id, JSON.stringify({ ok: false, error: String(error && error.message || error) })),
    );
  });
})();
)js";
}

std::string channel_page_script(const std::vector<std::string>& bound_commands,
                                std::string_view site_origin) {
  std::string names;
  for (const auto& name : bound_commands) {
    if (!names.empty()) names += ", ";
    // Each name is escaped as a literal, since it becomes part of the script's source; no names
    // give an empty array.
    names += js_string_literal(name);
  }
  return "(() => {\n  const commands = Object.freeze([" + names + "]);\n" +
         "  const siteOrigin = " + js_string_literal(site_origin) + ";\n" +
         std::string(R"js(  if (window.__zendrikShell) return;
  let nextId = 1;
  const pending = new Map();
  const callbacks = new Map();
  document.addEventListener("zendrik:shell-reply", (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    const reply = message.reply || {};
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  document.addEventListener("zendrik:shell-events", (event) => {
    let batch;
    try { batch = JSON.parse(event.detail); } catch { return; }
    for (const item of batch) {
      const fn = callbacks.get(item.handler);
      if (!fn) continue;
      try { fn({ event: item.event, id: item.id, payload: item.payload }); }
      catch (error) { console.error(error); }
    }
  });
  const shell = Object.freeze({
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        const text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        document.dispatchEvent(new CustomEvent("zendrik:shell-request", { detail: text }));
      });
    },
    callback(fn, once) {
      const id = nextId++;
      callbacks.set(id, once ? (value) => { callbacks.delete(id); fn(value); } : fn);
      return id;
    },
    dropCallback(id) { callbacks.delete(id); },
    commands,
    siteOrigin,
  });
  Object.defineProperty(window, "__zendrikShell", { value: shell, enumerable: false });
})();
)js");
}

}  // namespace zendrik::shell
