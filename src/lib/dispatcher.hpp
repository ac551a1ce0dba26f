#pragma once
// The command boundary between page and core. One table names every command with its
// arguments; dispatch() checks the arguments against it before any handler runs and turns
// every outcome, including an exception, into a JSON result or an error text.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace quobe {

using Json = nlohmann::ordered_json;

enum class ArgType { String, Bool, Index, OptString };

struct ArgSpec {
  std::string_view name;  // lower camel case, as the page sends it
  ArgType type;
};

struct Context {
  AppHandle& app;
  AppState& state;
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

// A command whose work must not hold up the event loop (an Argon2id derivation). It copies
// what it needs from the arguments and the context before it returns (both end with the
// call), does the rest on another thread, and calls `done` there exactly once.
using Done = std::function<void(Result<Json>)>;
using AsyncHandler = void (*)(const Args&, Context&, Done done);

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  Handler handler;                       // null for an asynchronous command
  AsyncHandler async_handler = nullptr;  // set for an asynchronous command
};

// Page arguments are flat objects; anything nested this deep is hostile.
inline constexpr int kMaxArgDepth = 64;

struct Reply {
  bool ok = false;
  std::string body;  // JSON text of the result, or the error text
};

// Every command the page may call. Each group lives beside its handlers.
std::span<const Command> shell_commands();
std::span<const Command> notes_commands();
std::span<const Command> vault_commands();
std::span<const Command> clipboard_commands();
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
