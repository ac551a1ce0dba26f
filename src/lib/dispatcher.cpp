#include "lib/dispatcher.hpp"

#include <exception>
#include <vector>

#include "logging/logging.hpp"

namespace quobe {
namespace {

// Page arguments are flat objects; anything nested this deep is hostile.
constexpr int kMaxArgDepth = 64;

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::String:
      return "a string";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::Index:
      return "a non-negative integer";
    case ArgType::OptString:
      return "a string or null";
  }
  return "?";
}

bool matches(const Json& v, ArgType t) {
  switch (t) {
    case ArgType::String:
      return v.is_string();
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::Index:
      return v.is_number_unsigned();
    case ArgType::OptString:
      return v.is_string() || v.is_null();
  }
  return false;
}

std::string arg_error(std::string_view command, std::string_view arg, std::string_view what) {
  std::string m = "invalid args `";
  m.append(arg).append("` for command `").append(command).append("`: ").append(what);
  return m;
}

}  // namespace

std::string Args::str(std::string_view name) const {
  return j_.at(std::string(name)).get<std::string>();
}
bool Args::boolean(std::string_view name) const {
  return j_.at(std::string(name)).get<bool>();
}
std::size_t Args::index(std::string_view name) const {
  return j_.at(std::string(name)).get<std::size_t>();
}
std::optional<std::string> Args::opt_str(std::string_view name) const {
  auto it = j_.find(std::string(name));
  if (it == j_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

const std::vector<const Command*>& command_table() {
  static const std::vector<const Command*> table = [] {
    std::vector<const Command*> t;
    for (auto group : {shell_commands(), notes_commands(), vault_commands(), clipboard_commands()}) {
      for (const Command& c : group) t.push_back(&c);
    }
    return t;
  }();
  return table;
}

std::optional<Reply> dispatch(std::string_view name, std::string_view args_json, Context& ctx) {
  const Command* command = nullptr;
  for (const Command* c : command_table()) {
    if (c->name == name) {
      command = c;
      break;
    }
  }
  if (command == nullptr) return std::nullopt;

  try {
    Json args;
    if (!args_json.empty()) {
      bool too_deep = false;
      auto limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxArgDepth) too_deep = true;
        return !too_deep;
      };
      args = Json::parse(args_json, limit, /*allow_exceptions=*/false);
      if (too_deep) return Reply{false, arg_error(name, "*", "arguments nested too deeply")};
      if (args.is_discarded()) return Reply{false, arg_error(name, "*", "arguments are not valid JSON")};
    }
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return Reply{false, arg_error(name, "*", "arguments must be a JSON object")};

    for (const ArgSpec& spec : command->args) {
      auto it = args.find(std::string(spec.name));
      if (it == args.end()) {
        if (spec.type == ArgType::OptString) continue;
        return Reply{false, arg_error(name, spec.name, "missing required key")};
      }
      if (!matches(*it, spec.type)) {
        return Reply{false, arg_error(name, spec.name, std::string("expected ") + type_name(spec.type))};
      }
    }

    Result<Json> result = command->handler(Args(args), ctx);
    if (!result) return Reply{false, result.error()};
    return Reply{true, result->dump()};
  } catch (const std::exception& e) {
    logging::get("dispatcher").error("command {} failed unexpectedly: {}", name, e.what());
    return Reply{false, std::string("Internal error: ") + e.what()};
  } catch (...) {
    logging::get("dispatcher").error("command {} failed unexpectedly", name);
    return Reply{false, "Internal error"};
  }
}

}  // namespace quobe
