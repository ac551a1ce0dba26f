#pragma once
// The command boundary between page and core. One table names every command with its
// arguments; dispatch() checks the arguments against it before any handler runs and turns
// every outcome, including an exception, into a JSON result or an error text.
#include <cstddef>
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

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  Handler handler;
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

// nullopt: no command of that name (the bridge rejects the call itself).
std::optional<Reply> dispatch(std::string_view name, std::string_view args_json, Context& ctx);

}  // namespace quobe
