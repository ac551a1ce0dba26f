#include "lib/dispatcher.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "crypto/bridge_seal.hpp"
#include "crypto/secret_json.hpp"
#include "logging/logging.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe {
namespace {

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
    case ArgType::Sealed:
      return "a sealed value";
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
    case ArgType::Sealed:
      return v.is_object() && v.size() == 1 && v.contains("sealed") && v["sealed"].is_string();
  }
  return false;
}

std::string arg_error(std::string_view command, std::string_view arg, std::string_view what) {
  std::string m = "invalid args `";
  m.append(arg).append("` for command `").append(command).append("`: ").append(what);
  return m;
}

// Vault commands carry the master password and secret values, both ways. Their arguments
// are parsed in memory that wipes itself and copied once, each string at its size, for the
// handler; those copies and the strings of the result are wiped when dispatch ends. The
// other commands (notes may be megabytes) take the plain path.
bool carries_secrets(const Command* command) {
  for (const Command& c : vault_commands()) {
    if (&c == command) return true;
  }
  return false;
}

// Strings are assigned in place, so no temporary (nor its inline buffer) holds them.
Json plain_copy(const crypto::SecretJson& s) {
  switch (s.type()) {
    case Json::value_t::object: {
      Json o = Json::object();
      for (auto it = s.begin(); it != s.end(); ++it) o[std::string(it.key().data(), it.key().size())] = plain_copy(*it);
      return o;
    }
    case Json::value_t::array: {
      Json a = Json::array();
      for (const auto& e : s) a.push_back(plain_copy(e));
      return a;
    }
    case Json::value_t::string: {
      Json j = Json::string_t();
      const auto& text = s.get_ref<const crypto::SecretJson::string_t&>();
      j.get_ref<Json::string_t&>().assign(text.data(), text.size());
      return j;
    }
    case Json::value_t::boolean:
      return s.get<bool>();
    case Json::value_t::number_integer:
      return s.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return s.get<std::uint64_t>();
    case Json::value_t::number_float:
      return s.get<double>();
    default:
      return nullptr;
  }
}

// A string a vault command returns is a secret value: quoted in wiping memory, then copied
// once into a body of its size.
std::string secret_body(const Json& result) {
  if (!result.is_string()) return result.dump();
  auto quoted = quote_json_string(result.get_ref<const Json::string_t&>());
  if (!quoted) throw std::runtime_error(quoted.error());
  std::string body;
  body.reserve(quoted->size());
  body.append(quoted->view());
  return body;
}

using BridgeKeySlot = std::shared_ptr<Locked<std::optional<crypto::VaultKey>>>;

// A secret text result, sealed for the page: {"sealed": ...}.
std::string sealed_body(const BridgeKeySlot& slot, std::string_view command, const Json& result) {
  if (!result.is_string()) throw std::runtime_error("a sealed result must be a text");
  const auto& text = result.get_ref<const Json::string_t&>();
  auto key = slot->lock();
  if (key.poisoned() || !key->has_value()) throw std::runtime_error("no bridge key agreed with the page");
  auto sealed = crypto::seal((*key)->bytes(), crypto::seal_context(command, ""), base::as_bytes(text));
  if (!sealed) throw std::runtime_error(sealed.error());
  return Json{{"sealed", crypto::b64_encode(*sealed)}}.dump();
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
const crypto::SecureString& Args::sealed(std::string_view name) const {
  if (opened_ != nullptr) {
    for (const auto& [n, value] : *opened_) {
      if (n == name) return value;
    }
  }
  throw std::out_of_range("no sealed argument " + std::string(name));
}
std::optional<std::string> Args::opt_str(std::string_view name) const {
  auto it = j_.find(std::string(name));
  if (it == j_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

const std::vector<const Command*>& command_table() {
  static const std::vector<const Command*> table = [] {
    std::vector<const Command*> t;
    // New groups go last: fuzzing seeds pick commands by their place here.
    for (auto group : {shell_commands(), notes_commands(), vault_commands(), clipboard_commands(), platform_commands(),
                       bridge_commands()}) {
      for (const Command& c : group) t.push_back(&c);
    }
    return t;
  }();
  return table;
}

namespace {

const Command* find_command(std::string_view name) {
  for (const Command* c : command_table()) {
    if (c->name == name) return c;
  }
  return nullptr;
}

// A handler that throws answers "Internal error" with what it said, and the log keeps it.
template <typename Produce>
Reply unless_thrown(std::string_view name, Produce&& produce) {
  try {
    return produce();
  } catch (const std::exception& e) {
    logging::get("dispatcher").error("command {} failed unexpectedly: {}", name, e.what());
    return Reply{false, std::string("Internal error: ") + e.what()};
  } catch (...) {
    logging::get("dispatcher").error("command {} failed unexpectedly", name);
    return Reply{false, "Internal error"};
  }
}

// Every outcome of a handler, an exception included, becomes one reply. `seal_with`: the
// bridge key's slot, for a command whose result goes back sealed.
Reply to_reply(std::string_view name, bool secret, const BridgeKeySlot& seal_with,
               const std::function<Result<Json>()>& produce) {
  return unless_thrown(name, [&]() -> Reply {
    Result<Json> result = produce();
    if (!result) return Reply{false, result.error()};
    const crypto::WipeStrings<Json> wipe_result{*result, secret || seal_with};
    if (seal_with) return Reply{true, sealed_body(seal_with, name, *result)};
    if (!secret) return Reply{true, result->dump()};
    return Reply{true, secret_body(*result)};
  });
}

// The reply of a command that writes its own JSON text; like to_reply, for every outcome.
Reply text_reply(std::string_view name, const Command* command, const Args& args, Context& ctx) {
  return unless_thrown(name, [&]() -> Reply {
    Result<std::string> text = command->text_handler(args, ctx);
    if (!text) return Reply{false, text.error()};
    return Reply{true, std::move(*text)};
  });
}

void answer(const ReplyFn& reply, Reply r) {
  reply(r);
  crypto::wipe(r.body.data(), r.body.capacity());
}

// One Sealed argument, opened with the bridge key into wiping memory.
Result<crypto::SecureString> open_arg(AppState& state, std::string_view command, std::string_view field,
                                      std::string_view text) {
  auto sealed = crypto::b64_decode(text);
  if (!sealed) return make_error("sealed value is not Base64");
  auto key = state.bridge_key->lock();
  if (key.poisoned() || !key->has_value()) {
    return make_error(std::string(crypto::kSealedOpenFailed) + ": no key agreed with the page");
  }
  auto opened = crypto::open_sealed((*key)->bytes(), crypto::seal_context(command, field), *sealed);
  if (!opened) return make_error(opened.error());
  // A text like any other argument: JSON would not have carried anything else.
  if (!base::is_valid_utf8(opened->view())) return make_error("sealed value is not UTF-8 text");
  return opened;
}

// Parses `args_json` into `args` and checks it against the command's table, opening its
// Sealed arguments into `opened`; the refusal when it does not fit.
std::optional<Reply> read_args(const Command* command, std::string_view name, std::string_view args_json, bool secret,
                               AppState& state, Json& args, OpenedArgs& opened) {
  if (!args_json.empty()) {
    bool too_deep = false;
    auto limit = [&too_deep](int depth, auto, auto&) {
      if (depth > kMaxArgDepth) too_deep = true;
      return !too_deep;
    };
    bool discarded = false;
    if (secret) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(args_json.data());
      auto parsed = crypto::SecretJson::parse(crypto::SecretByteIterator{p},
                                              crypto::SecretByteIterator{p + args_json.size()}, limit,
                                              /*allow_exceptions=*/false);
      const crypto::WipeStrings<crypto::SecretJson> wipe_parsed{parsed, true};
      discarded = parsed.is_discarded();
      if (!too_deep && !discarded) args = plain_copy(parsed);
    } else {
      args = Json::parse(args_json, limit, /*allow_exceptions=*/false);
      discarded = args.is_discarded();
    }
    if (too_deep) return Reply{false, arg_error(name, "*", "arguments nested too deeply")};
    if (discarded) return Reply{false, arg_error(name, "*", "arguments are not valid JSON")};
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
    if (spec.type == ArgType::Sealed) {
      auto value = open_arg(state, name, spec.name, it->at("sealed").get_ref<const Json::string_t&>());
      if (!value) return Reply{false, arg_error(name, spec.name, value.error())};
      opened.emplace_back(spec.name, std::move(*value));
    }
  }
  return std::nullopt;
}

void run_command(const Command* command, std::string_view name, std::string_view args_json, Context& ctx,
                 const ReplyFn& reply) {
  const bool secret = carries_secrets(command);
  Json args;
  const crypto::WipeStrings<Json> wipe_args{args, secret};
  OpenedArgs opened;
  const BridgeKeySlot seal_with = command->seals_result ? ctx.state.bridge_key : nullptr;
  std::optional<Reply> refused;
  try {
    refused = read_args(command, name, args_json, secret, ctx.state, args, opened);
  } catch (const std::exception& e) {
    logging::get("dispatcher").error("command {} failed unexpectedly: {}", name, e.what());
    refused = Reply{false, std::string("Internal error: ") + e.what()};
  } catch (...) {
    logging::get("dispatcher").error("command {} failed unexpectedly", name);
    refused = Reply{false, "Internal error"};
  }
  if (refused) return answer(reply, std::move(*refused));

  if (command->text_handler != nullptr) return answer(reply, text_reply(name, command, Args(args, &opened), ctx));
  if (command->async_handler == nullptr) {
    return answer(reply, to_reply(name, secret, seal_with, [&] { return command->handler(Args(args, &opened), ctx); }));
  }
  // Exactly one answer, whether the handler fails before it hands its work on or later.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  Done done = [reply, replied, secret, seal_with, name = std::string(name)](Result<Json> result) {
    if (replied->exchange(true)) return;
    answer(reply, to_reply(name, secret, seal_with, [&] { return std::move(result); }));
  };
  try {
    command->async_handler(Args(args, &opened), ctx, done);
  } catch (const std::exception& e) {
    logging::get("dispatcher").error("command {} failed unexpectedly: {}", name, e.what());
    done(make_error(std::string("Internal error: ") + e.what()));
  } catch (...) {
    logging::get("dispatcher").error("command {} failed unexpectedly", name);
    done(make_error("Internal error"));
  }
}

}  // namespace

bool dispatch_async(std::string_view name, std::string_view args_json, Context& ctx, ReplyFn reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  run_command(command, name, args_json, ctx, reply);
  return true;
}

std::optional<Reply> dispatch(std::string_view name, std::string_view args_json, Context& ctx) {
  // A reply given at once goes straight into `out` (a secret value makes no other copy);
  // a late one, from another thread, is waited for.
  struct Late {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Reply> reply;
  };
  std::optional<Reply> out;
  auto late = std::make_shared<Late>();
  const std::thread::id caller = std::this_thread::get_id();
  const bool found = dispatch_async(name, args_json, ctx, [&out, late, caller](Reply& r) {
    if (std::this_thread::get_id() == caller) {
      out.emplace(std::move(r));
      return;
    }
    std::lock_guard lock(late->mutex);
    late->reply.emplace(std::move(r));
    late->ready.notify_all();
  });
  if (!found) return std::nullopt;
  if (out) return out;
  std::unique_lock lock(late->mutex);
  late->ready.wait(lock, [&] { return late->reply.has_value(); });
  out.emplace(std::move(*late->reply));
  crypto::wipe(late->reply->body.data(), late->reply->body.capacity());
  return out;
}

}  // namespace quobe
