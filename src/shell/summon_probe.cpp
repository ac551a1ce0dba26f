// The summon benchmark's view into the page, in automation builds only: a script given by
// TOVRIN_QUOBE_SUMMON_PROBE (a file) runs in a world of its own and reports what it sees
// (the first painted frame with the focus in the editor after the window is shown, the page
// going hidden); each report is printed with the monotonic clock's time of its arrival, so
// that the benchmark can set it against the moment it sent the key.
#include <cstdio>
#include <cstdlib>

#include "shell/shell.hpp"

namespace quobe::shell {

#ifdef QUOBE_AUTOMATION
namespace {

constexpr const char* kProbeWorld = "quobe-summon-probe";

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const gint64 now_us = g_get_monotonic_time();
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("summon-probe %lld %s\n", static_cast<long long>(now_us) * 1000, text != nullptr ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

void install_summon_probe(WebKitUserContentManager* manager) {
  const char* file = std::getenv("TOVRIN_QUOBE_SUMMON_PROBE");
  if (file == nullptr || *file == '\0') return;
  gchar* source = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(file, &source, nullptr, &error)) {
    std::fprintf(stderr, "summon probe not installed: %s\n", error->message);
    g_clear_error(&error);
    return;
  }
  static const char* const kAllow[] = {"app://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProbeWorld, kAllow, nullptr);
  g_free(source);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::summonProbe", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, "summonProbe", kProbeWorld);
}
#else
void install_summon_probe(WebKitUserContentManager*) {}
#endif

}  // namespace quobe::shell
