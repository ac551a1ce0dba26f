// What the page asks of the desktop and the network beside the application's own commands:
// the operating system, outside links, the window's background, the start-up report, the
// page's settings, the maker's addresses, updates and the restart after one. Their names
// carry the "shell:" prefix; the update checker is the shell's and answers later.
#include "build_config.hpp"
#include "desktop/links.hpp"
#include "desktop/window.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

constexpr std::string_view kUnavailable = "Platform services are not available";

Result<Json> cmd_os_type(const Args&, Context&) {
  return Json("linux");
}

Result<Json> cmd_open_url(const Args& args, Context& ctx) {
  const std::string url = args.str("url");
  if (!is_external_url(url)) return make_error("only http, https, mailto and tel links can be opened");
  if (Status s = ctx.app.open_url(url); !s) return make_error(s.error());
  return Json(nullptr);
}

Result<Json> cmd_set_background_color(const Args& args, Context& ctx) {
  const std::size_t r = args.index("r"), g = args.index("g"), b = args.index("b");
  if (r > 255 || g > 255 || b > 255) return make_error("invalid colour");
  logging::get("shell").debug("window background #{:02x}{:02x}{:02x}", r, g, b);
  if (auto w = ctx.app.get_window(MAIN_WINDOW)) {
    w->set_background_color(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  }
  return Json(nullptr);
}

// The page calls this once, after the first frame showing the note list has been painted;
// the line marks the end of start-up for anyone timing it from outside.
Result<Json> cmd_first_frame(const Args& args, Context& ctx) {
  if (ctx.platform == nullptr) return make_error(std::string(kUnavailable));
  if (!ctx.platform->first_frame_reported) {
    ctx.platform->first_frame_reported = true;
    logging::get("shell").info("page painted its first frame ({} notes listed)", args.index("notes"));
  }
  return Json(nullptr);
}

// The store stays open for the process once a call managed to open it.
Result<settings_store::SettingsStore*> settings(Context& ctx) {
  if (ctx.platform == nullptr) return make_error(std::string(kUnavailable));
  auto& slot = ctx.platform->settings;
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

Result<Json> cmd_settings_get(const Args& args, Context& ctx) {
  const std::string key = args.str("key");
  auto store = settings(ctx);
  if (!store) return make_error(store.error());
  std::optional<Json> value = (*store)->get(key);
  logging::get("settings_store").debug("read {}", key);
  return value ? std::move(*value) : Json(nullptr);
}

Result<Json> cmd_settings_set(const Args& args, Context& ctx) {
  const std::string key = args.str("key");
  auto store = settings(ctx);
  if (!store) return make_error(store.error());
  if (Status saved = (*store)->set(key, args.str("value")); !saved) {
    logging::get("settings_store").warn("{}", saved.error());
    return make_error(saved.error());
  }
  logging::get("settings_store").debug("wrote {}", key);
  return Json(nullptr);
}

// The maker's web address and the support e-mail address are build settings; the page
// asks for them instead of carrying its own copy.
Result<Json> cmd_app_links(const Args&, Context&) {
  Json links = Json::object();
  links["support_email"] = build::kSupportEmail;
  links["maker_url"] = build::kMakerUrl;
  return links;
}

UpdateService* updater(Context& ctx) {
  return ctx.platform != nullptr ? ctx.platform->updater : nullptr;
}

void cmd_update_check(const Args&, Context& ctx, Done done) {
  if (UpdateService* u = updater(ctx)) return u->check(std::move(done));
  done(make_error(std::string(kUnavailable)));
}

void cmd_update_install(const Args&, Context& ctx, Done done) {
  if (UpdateService* u = updater(ctx)) return u->install(std::move(done));
  done(make_error(std::string(kUnavailable)));
}

// A restart is a quit: the page saves and confirms, and the next start runs the new build.
// The page hears the answer before the quit request.
void cmd_process_restart(const Args&, Context& ctx, Done done) {
  done(Json(nullptr));
  ctx.app.request_exit(0);
}

constexpr ArgSpec kUrlArg[] = {{"url", ArgType::String}};
constexpr ArgSpec kColourArgs[] = {{"r", ArgType::Index}, {"g", ArgType::Index}, {"b", ArgType::Index}};
constexpr ArgSpec kNotesArg[] = {{"notes", ArgType::Index}};
constexpr ArgSpec kKeyArg[] = {{"key", ArgType::String}};
constexpr ArgSpec kKeyValueArgs[] = {{"key", ArgType::String}, {"value", ArgType::String}};

constexpr Command kPlatformCommands[] = {
    {"shell:os_type", {}, cmd_os_type},
    {"shell:open_url", kUrlArg, cmd_open_url},
    {"shell:set_background_color", kColourArgs, cmd_set_background_color},
    {"shell:first_frame", kNotesArg, cmd_first_frame},
    {"shell:settings_get", kKeyArg, cmd_settings_get},
    {"shell:settings_set", kKeyValueArgs, cmd_settings_set},
    {"shell:app_links", {}, cmd_app_links},
    {"shell:update_check", {}, nullptr, cmd_update_check},
    {"shell:update_install", {}, nullptr, cmd_update_install},
    {"shell:process_restart", {}, nullptr, cmd_process_restart},
};

}  // namespace

std::span<const Command> platform_commands() {
  return kPlatformCommands;
}

}  // namespace quobe
