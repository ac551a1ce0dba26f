// The page's settings store: "shell:settings_get" {key} answers the stored value or null,
// "shell:settings_set" {key, value} stores a text and saves the file at once. The store is
// opened by the first call that succeeds in opening it and stays open for the process.
#include <optional>

#include "logging/logging.hpp"
#include "settings_store/settings_store.hpp"
#include "shell/page_services.hpp"

namespace quobe::shell {
namespace {

using Json = nlohmann::ordered_json;

std::optional<settings_store::SettingsStore>& the_store() {
  static std::optional<settings_store::SettingsStore> store;
  return store;
}

Result<settings_store::SettingsStore*> store() {
  auto& slot = the_store();
  if (!slot) {
    auto opened = settings_store::open_store(settings_store::settings_dir() / settings_store::kFileName);
    if (!opened) {
      logging::get("settings_store").warn("{}", opened.error());
      return make_error(opened.error());
    }
    slot = std::move(*opened);
    logging::get("settings_store").debug("opened {}", slot->file.string());
  }
  return &*slot;
}

std::optional<std::string> text_arg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) return std::nullopt;
  return args[name].get<std::string>();
}

const PageServiceRegistration kGet("settings_get", [](Shell&, const Json& args, PageReply reply) {
  auto key = text_arg(args, "key");
  if (!key) return reply(false, "settings_get needs a text key");
  auto s = store();
  if (!s) return reply(false, s.error());
  auto value = (*s)->get(*key);
  logging::get("settings_store").debug("read {}", *key);
  reply(true, value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : "null");
});

const PageServiceRegistration kSet("settings_set", [](Shell&, const Json& args, PageReply reply) {
  auto key = text_arg(args, "key");
  auto value = text_arg(args, "value");
  if (!key || !value) return reply(false, "settings_set needs a text key and a text value");
  auto s = store();
  if (!s) return reply(false, s.error());
  if (Status saved = (*s)->set(*key, *value); !saved) {
    logging::get("settings_store").warn("{}", saved.error());
    return reply(false, saved.error());
  }
  logging::get("settings_store").debug("wrote {}", *key);
  reply(true, "null");
});

}  // namespace
}  // namespace quobe::shell
