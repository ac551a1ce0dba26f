#pragma once
// The command boundary between page and core: the one path of every call from the page.
// One table names every command with its arguments; dispatch() checks the arguments against
// it before any handler runs and turns every outcome, including an exception, into a JSON
// result or an error text. Most commands answer at once; the few that wait on the network
// answer later, through the same reply.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "lib/app_state.hpp"
#include "settings_store/settings_store.hpp"

namespace quobe {

using Json = nlohmann::ordered_json;

struct Reply {
  bool ok = false;
  std::string body;  // JSON text of the result, or the error text
};

// Receives a command's one reply (which it may wipe: a vault command's reply holds secrets).
using Respond = std::function<void(Reply&&)>;

// The update checker, which the shell implements over the network. Each call answers once.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // Fetches the manifest: null when nothing newer is offered, otherwise
  // {version, current_version, date, body}.
  virtual void check(Respond respond) = 0;
  // Downloads the update the last check found, verifies its signature and installs it.
  virtual void install(Respond respond) = 0;
};

// What the platform commands keep for the life of the process, and the shell's services.
struct Platform {
  // The page's settings store, opened by the first call that manages to open it.
  std::optional<settings_store::SettingsStore> settings;
  bool first_frame_reported = false;
  UpdateService* updater = nullptr;  // none: update calls are refused
};

enum class ArgType { String, Bool, Index, OptString };

struct ArgSpec {
  std::string_view name;  // lower camel case, as the page sends it
  ArgType type;
};

struct Context {
  AppHandle& app;
  AppState& state;
  Platform* platform = nullptr;  // none: the platform commands are refused
};

// Arguments already checked against the command's ArgSpecs.
class Args {
 public:
  explicit Args(const Json& object) : j_(object) {}
  std::string str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::size_t index(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;

 private:
  const Json& j_;
};

using Handler = Result<Json> (*)(const Args&, Context&);
// A command that answers later: it calls `respond` exactly once, now or from the event loop.
using LaterHandler = void (*)(const Args&, Context&, Respond respond);

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  Handler handler = nullptr;
  LaterHandler later = nullptr;  // set instead of `handler`
};

// Page arguments are flat objects; anything nested this deep is hostile.
inline constexpr int kMaxArgDepth = 64;

// Every command the page may call. Each group lives beside its handlers; the platform
// group ("shell:" names) is what the page asks of the desktop and the network.
std::span<const Command> shell_commands();
std::span<const Command> notes_commands();
std::span<const Command> vault_commands();
std::span<const Command> clipboard_commands();
std::span<const Command> platform_commands();
const std::vector<const Command*>& command_table();

// Runs the named command and calls `respond` exactly once: before returning, or later for
// a command that waits. False, without a reply, when no command has that name.
bool dispatch(std::string_view name, std::string_view args_json, Context& ctx, const Respond& respond);
// The reply of a command that answers at once; nullopt when no command has that name.
std::optional<Reply> dispatch(std::string_view name, std::string_view args_json, Context& ctx);

}  // namespace quobe
