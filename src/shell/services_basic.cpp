// Small page services: the OS type, outside links, the window's own operations and the
// page's start-up report.
#include "lib/app.hpp"
#include "logging/logging.hpp"
#include "shell/page_services.hpp"
#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

using Json = nlohmann::ordered_json;

const PageServiceRegistration kOsType("os_type",
                                      [](Shell&, const Json&, PageReply reply) { reply(true, Json("linux").dump()); });

const PageServiceRegistration kOpenUrl("open_url", [](Shell& shell, const Json& args, PageReply reply) {
  if (!args.contains("url") || !args["url"].is_string()) return reply(false, "open_url needs a url");
  std::string url = args["url"].get<std::string>();
  if (!is_external_url(url)) return reply(false, "only http, https, mailto and tel links can be opened");
  Status s = shell.open_url(url);
  if (!s) return reply(false, s.error());
  reply(true, "null");
});

const PageServiceRegistration kBackground("set_background_color", [](Shell& shell, const Json& args, PageReply reply) {
  auto channel = [&](const char* k) -> int {
    return args.contains(k) && args[k].is_number_integer() ? args[k].get<int>() : -1;
  };
  int r = channel("r"), g = channel("g"), b = channel("b");
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return reply(false, "invalid colour");
  logging::get("shell").debug("window background #{:02x}{:02x}{:02x}", r, g, b);
  if (auto w = shell.get_window(MAIN_WINDOW)) {
    w->set_background_color(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  }
  reply(true, "null");
});

// The page calls this once, after the first frame showing the note list has been painted;
// the line marks the end of start-up for anyone timing it from outside.
const PageServiceRegistration kFirstFrame("first_frame", [](Shell&, const Json& args, PageReply reply) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    int notes = args.contains("notes") && args["notes"].is_number_integer() ? args["notes"].get<int>() : -1;
    logging::get("shell").info("page painted its first frame ({} notes listed)", notes);
  }
  reply(true, "null");
});

}  // namespace
}  // namespace quobe::shell
