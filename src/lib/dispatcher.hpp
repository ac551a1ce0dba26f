#pragma once
// The command boundary between page and core: the one path of every call from the page.
// One table names every command with its arguments; dispatch() checks the arguments against
// it before any handler runs and turns every outcome, including an exception, into a JSON
// result or an error text. Most commands answer at once; the few whose work must not hold
// up the event loop (an Argon2id derivation, the network) answer later, through the same
// reply.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crypto/crypto.hpp"
#include "desktop/app_handle.hpp"
#include "lib/app_state.hpp"
#include "settings_store/settings_store.hpp"

namespace quobe {

using Json = nlohmann::ordered_json;

// Sealed: the master password and secret values never cross the bridge as text, but as
// {"sealed": "<Base64 without padding>"}, sealed with the key the page agreed
// (crypto/bridge_seal.hpp) for this command and argument. The dispatcher opens it into
// wiping memory before the handler runs; a value that does not open refuses the call.
enum class ArgType { String, Bool, Index, OptString, Sealed };

struct ArgSpec {
  std::string_view name;  // lower camel case, as the page sends it
  ArgType type;
};

// How a command that answers later gives its one answer: from any thread, exactly once.
using Done = std::function<void(Result<Json>)>;

// The update checker, which the shell implements over the network. Each call answers once.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // Fetches the manifest: null when nothing newer is offered, otherwise
  // {version, current_version, date, body}.
  virtual void check(Done done) = 0;
  // Downloads the update the last check found, verifies its signature and installs it.
  virtual void install(Done done) = 0;
};

// What the platform commands keep for the life of the process, and the shell's services.
struct Platform {
  // The page's settings store, opened by the first call that manages to open it.
  std::optional<settings_store::SettingsStore> settings;
  bool first_frame_reported = false;
  UpdateService* updater = nullptr;  // none: update calls are refused
};

struct Context {
  AppHandle& app;
  AppState& state;
  Platform* platform = nullptr;  // none: the platform commands are refused
};

// The opened Sealed arguments of one call, by name; wiped when the call ends.
using OpenedArgs = std::vector<std::pair<std::string_view, crypto::SecureString>>;

// Arguments already checked against the command's ArgSpecs.
class Args {
 public:
  explicit Args(const Json& object, const OpenedArgs* opened = nullptr) : j_(object), opened_(opened) {}
  std::string str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::size_t index(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;
  // A Sealed argument, opened.
  const crypto::SecureString& sealed(std::string_view name) const;

 private:
  const Json& j_;
  const OpenedArgs* opened_;
};

using Handler = Result<Json> (*)(const Args&, Context&);

// A command whose answer is so large that it writes the JSON text itself rather than build
// a Json tree to dump. Never one that carries secrets.
using TextHandler = Result<std::string> (*)(const Args&, Context&);

// A command that answers later. It copies what it needs from the arguments and the context
// before it returns (both end with the call) and calls `done` exactly once, from another
// thread or from the event loop.
using AsyncHandler = void (*)(const Args&, Context&, Done done);

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  Handler handler;                       // null for an asynchronous or a text command
  AsyncHandler async_handler = nullptr;  // set for an asynchronous command
  // The result, a secret text, goes back sealed as {"sealed": ...} for (command, "").
  bool seals_result = false;
  TextHandler text_handler = nullptr;  // set for a command that writes its JSON text
};

// Page arguments are flat objects; anything nested this deep is hostile.
inline constexpr int kMaxArgDepth = 64;

struct Reply {
  bool ok = false;
  std::string body;  // JSON text of the result, or the error text
};

// Every command the page may call. Each group lives beside its handlers; the platform
// group ("shell:" names) is what the page asks of the desktop and the network.
std::span<const Command> shell_commands();
std::span<const Command> notes_commands();
std::span<const Command> vault_commands();
std::span<const Command> clipboard_commands();
std::span<const Command> platform_commands();
std::span<const Command> bridge_commands();
const std::vector<const Command*>& command_table();

// Gets the one answer to a call. Its body is wiped when the function returns: keep a copy
// to answer later.
using ReplyFn = std::function<void(Reply&)>;

// The bridge's form: `reply` is called at once for most commands, and later, on another
// thread, for an asynchronous one. False: no command of that name (nothing is called).
bool dispatch_async(std::string_view name, std::string_view args_json, Context& ctx, ReplyFn reply);

// The same, waiting for the answer. nullopt: no command of that name (the bridge rejects
// the call itself).
std::optional<Reply> dispatch(std::string_view name, std::string_view args_json, Context& ctx);

}  // namespace quobe
