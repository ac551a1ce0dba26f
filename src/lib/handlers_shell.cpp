/*
 * Serves the page's two quit steps and its questions about the summon shortcut and the build. One
 * step locks the vault and returns; the other hands over to confirm_quit, which may not come back.
 * The remaining handlers only report values and take no arguments.
 */
#include "build_config.hpp"
#include "desktop/shortcut.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/summon.hpp"
#include "lib/vault_guard.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {
namespace {

Result<Json> cmd_confirm_quit(const Args&, Context& ctx) {
  confirm_quit(ctx.app, ctx.state);  // returns only when a quit is already under way
  return Json(nullptr);
}

Result<Json> cmd_prepare_for_quit(const Args&, Context& ctx) {
  // Unlike the lock_vault command, which leaves the last argument at its default, this passes
  // TellPage::No.
  lock_vault(ctx.app, ctx.state, "quitting", TellPage::No);
  return Json(nullptr);
}

Result<Json> cmd_get_summon_shortcut_label(const Args&, Context&) {
  return Json(summon_shortcut_label());
}

Result<Json> cmd_take_summon_notice(const Args&, Context&) {
  std::optional<std::string> notice = take_summon_notice();
  // No notice becomes JSON null, which the page can tell apart from an empty text.
  return notice ? Json(*notice) : Json(nullptr);
}

Result<Json> cmd_get_app_version_info(const Args&, Context&) {
  Json info = Json::object();
  info["version"] = build::kVersion;
  info["channel"] = build::kChannel;
  // A version of 1.2.3 is shown as v1.2.3.
  info["display_version"] = std::string("v") + build::kVersion;
  return info;
}

constexpr Command kShellCommands[] = {
    {"confirm_quit", {}, cmd_confirm_quit},
    {"prepare_for_quit", {}, cmd_prepare_for_quit},
    {"get_summon_shortcut_label", {}, cmd_get_summon_shortcut_label},
    {"take_summon_notice", {}, cmd_take_summon_notice},
    {"get_app_version_info", {}, cmd_get_app_version_info},
};

}  // namespace

std::span<const Command> shell_commands() {
  return kShellCommands;
}

}  // namespace quobe
