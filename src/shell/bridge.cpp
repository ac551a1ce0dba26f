// Page -> core calls, every one through the dispatcher. The message handler lives in an
// isolated script world; only the bridge script, injected into the top frame of app://
// documents, can reach it. The page talks to that script through DOM events carrying JSON
// text, so a remote page or a foreign iframe never sees a handler at all.
#include <cstring>
#include <memory>
#include <string>

#include "crypto/secret_json.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"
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

// One pending answer to the page. It answers exactly once: the first answer stands, and
// one dropped without an answer (a lost callback) still answers, so the page's promise
// never hangs. It lives and ends on the event loop, wherever its last holder lets go.
class PendingReply {
 public:
  static std::shared_ptr<PendingReply> make(WebKitScriptMessageReply* reply, JSCContext* js) {
    return std::shared_ptr<PendingReply>(new PendingReply(reply, js), [](PendingReply* p) {
      if (g_main_context_is_owner(g_main_context_default())) {
        delete p;
      } else {
        on_main_thread([p] { delete p; });
      }
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    answer(false, "Internal error: the call ended without an answer");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  // Event loop only.
  void answer(bool ok, const std::string& body) {
    if (answered_) return;
    answered_ = true;
    finish(js_, reply_, ok, body);
  }

 private:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  bool answered_ = false;
};

// Parses the call and hands it to the dispatcher; `pending` answers it.
void handle_call(Shell& shell, JSCValue* message, const std::shared_ptr<PendingReply>& pending) {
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
    return pending->answer(false, "malformed call");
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

  Context ctx{shell, shell.state(), &shell.platform()};
  const bool found =
      dispatch_async(name, std::string_view(args_text.data(), args_text.size()), ctx, [pending](Reply& answer) {
        if (g_main_context_is_owner(g_main_context_default())) {
          pending->answer(answer.ok, answer.body);
          return;
        }
        // A late answer from a worker thread goes back to the loop.
        auto late = std::make_shared<Reply>(answer);
        on_main_thread([pending, late] {
          pending->answer(late->ok, late->body);
          crypto::wipe(late->body.data(), late->body.capacity());
        });
      });
  if (!found) pending->answer(false, "command " + name + " not found");
}

// The one way in for every call from the page, and its catch-all: whatever happens, the
// call is answered, with an error text when anything threw.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  auto pending = PendingReply::make(reply, jsc_value_get_context(message));
  try {
    WebKitWebView* view = shell.web_view();
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr || !is_app_url(uri) || !jsc_value_is_string(message)) {
      pending->answer(false, "call refused");
    } else {
      handle_call(shell, message, pending);
    }
  } catch (const std::exception& e) {
    logging::get("bridge").error("a page call failed: {}", e.what());
    pending->answer(false, std::string("Internal error: ") + e.what());
  } catch (...) {
    logging::get("bridge").error("a page call failed");
    pending->answer(false, "Internal error");
  }
  return TRUE;
}

}  // namespace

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
