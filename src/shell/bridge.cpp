// Page -> core calls. The message handler lives in an isolated script world; only the
// bridge script, injected into the top frame of app:// documents, can reach it. The page
// talks to that script through DOM events carrying JSON text, so a remote page or a
// foreign iframe never sees a handler at all.
#include <cstring>
#include <map>
#include <string>

#include "crypto/secret_json.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"
#include "shell/page_services.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

// Everything the script uses from the document is taken here, before the document has any
// content: an element named after a document member (<img name="dispatchEvent">) would stand
// in for that member in this world too. The shell's events come in through quobeEmit.
constexpr const char* kBridgeScript = R"JS((() => {
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const {parse, stringify} = JSON;
  const handler = window.webkit.messageHandlers.quobe;
  const post = (text) => handler.postMessage(text);
  const send = (type, detail) => dispatch.call(doc, new Custom(type, {detail}));
  const reply = (id, ok, value) => send('quobe-reply', stringify({id, ok, value}));
  listen.call(doc, 'quobe-invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try { id = parse(event.detail).id; } catch (e) { return; }
    post(event.detail).then(
        (value) => reply(id, true, value),
        (error) => reply(id, false, error && error.message !== undefined ? error.message : String(error)));
  });
  Object.defineProperty(window, 'quobeEmit', {
    value: (name, payload) => send('quobe-event', stringify({event: name, payload: parse(payload)})),
  });
})();)JS";

std::map<std::string, PageService, std::less<>>& services() {
  static std::map<std::string, PageService, std::less<>> map;
  return map;
}

// Replies are built in the message's own JS context: a fresh context per reply would
// cost a whole VM each time.
void finish(JSCContext* ctx, WebKitScriptMessageReply* reply, bool ok, const std::string& body) {
  if (ok) {
    JSCValue* value = jsc_value_new_string(ctx, body.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, body.c_str());
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  WebKitWebView* view = shell.web_view();
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !is_app_url(uri) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "call refused");
    return TRUE;
  }
  // A call may carry the master password or a secret: every copy made here is parsed into
  // and kept in memory that is wiped before it is released, whatever the command.
  char* text = jsc_value_to_string(message);
  const std::size_t text_size = text != nullptr ? std::strlen(text) : 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  // The call wraps its arguments one level deeper than the dispatcher allows them.
  bool too_deep = false;
  auto limit = [&too_deep](int depth, auto, auto&) {
    if (depth > kMaxArgDepth + 1) too_deep = true;
    return !too_deep;
  };
  crypto::SecretJson request =
      text != nullptr ? crypto::SecretJson::parse(crypto::SecretByteIterator{bytes},
                                                  crypto::SecretByteIterator{bytes + text_size}, limit, false)
                      : crypto::SecretJson();
  if (text != nullptr) crypto::wipe(text, text_size);
  g_free(text);
  const crypto::WipeStrings<crypto::SecretJson> wipe_request{request, true};
  if (too_deep || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  const auto& cmd = request["cmd"].get_ref<const crypto::SecretJson::string_t&>();
  const std::string name(cmd.data(), cmd.size());
  static bool first_call = true;
  if (first_call) {
    first_call = false;
    logging::get("bridge").debug("first page call: {}", name);
  }
  const crypto::SecureString::Buffer args_text =
      request.contains("args") ? request["args"].dump() : crypto::SecureString::Buffer("{}");
  logging::get("bridge").debug("call {}", name);

  if (name.rfind("shell:", 0) == 0) {
    const PageService* service = find_page_service(name);
    if (service == nullptr) {
      webkit_script_message_reply_return_error_message(reply, ("unknown service " + name).c_str());
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    try {
      const Json args = Json::parse(args_text.begin(), args_text.end(), nullptr, false);
      (*service)(shell, args.is_object() ? args : Json::object(), [reply, js](bool ok, std::string body) {
        finish(js, reply, ok, body);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    } catch (const std::exception& e) {
      logging::get("bridge").error("service {} failed: {}", name, e.what());
    }
    return TRUE;
  }

  Context ctx{shell, shell.state()};
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  auto done = [reply, js](bool ok, const std::string& body) {
    finish(js, reply, ok, body);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  const bool found =
      dispatch_async(name, std::string_view(args_text.data(), args_text.size()), ctx, [done](Reply& answer) {
        if (g_main_context_is_owner(g_main_context_default())) {
          done(answer.ok, answer.body);
          return;
        }
        // A late answer from a worker thread goes back to the loop.
        auto late = std::make_shared<Reply>(answer);
        on_main_thread([done, late] {
          done(late->ok, late->body);
          crypto::wipe(late->body.data(), late->body.capacity());
        });
      });
  if (!found) {
    done(false, "command " + name + " not found");
  }
  return TRUE;
}

}  // namespace

PageServiceRegistration::PageServiceRegistration(std::string_view name, PageService service) {
  services().emplace(std::string("shell:") + std::string(name), std::move(service));
}

const PageService* find_page_service(std::string_view name) {
  auto it = services().find(name);
  return it == services().end() ? nullptr : &it->second;
}

void install_bridge(WebKitUserContentManager* manager, Shell& shell) {
  static const char* const kAllow[] = {"app://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAllow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::quobe", G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
}

}  // namespace quobe::shell
