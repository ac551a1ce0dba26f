#pragma once
// The page's part of the bridge's sealing, for tests that call the dispatcher as the page
// does: a fixed key stands in for the agreed one, plain texts given for Sealed arguments
// are sealed, and a sealed result is opened. Every copy of a secret made here lives in
// wiping memory.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bridge_seal.hpp"
#include "crypto/secret_json.hpp"
#include "lib/dispatcher.hpp"
#include "vault_session/vault_session.hpp"

namespace quobe::test {

inline void install_bridge_key(AppState& state, std::uint8_t fill = 0x5a) {
  crypto::VaultKey key;
  for (auto& b : key.bytes()) b = fill;
  *state.bridge_key->lock() = std::move(key);
}

inline const Command* find_command(std::string_view name) {
  for (const Command* c : command_table()) {
    if (c->name == name) return c;
  }
  return nullptr;
}

// {"sealed": ...} of `plain` for the command's field, under the state's key.
inline std::string sealed_value(AppState& state, std::string_view command, std::string_view field,
                                std::string_view plain) {
  auto key = state.bridge_key->lock();
  auto sealed = crypto::seal((*key)->bytes(), crypto::seal_context(command, field), base::as_bytes(plain));
  return Json{{"sealed", crypto::b64_encode(*sealed)}}.dump();
}

// The arguments with every plain text of a Sealed argument sealed; unchanged when they are
// not a JSON object the dispatcher would read (its refusal is then what a test sees).
inline crypto::SecureString seal_args(AppState& state, std::string_view name, std::string_view args) {
  const Command* command = find_command(name);
  const auto* p = reinterpret_cast<const std::uint8_t*>(args.data());
  bool too_deep = false;
  auto limit = [&too_deep](int depth, auto, auto&) {
    if (depth > kMaxArgDepth) too_deep = true;
    return !too_deep;
  };
  auto parsed = crypto::SecretJson::parse(crypto::SecretByteIterator{p}, crypto::SecretByteIterator{p + args.size()},
                                          limit, /*allow_exceptions=*/false);
  const crypto::WipeStrings<crypto::SecretJson> wipe_parsed{parsed, true};
  bool changed = false;
  if (command != nullptr && !too_deep && parsed.is_object()) {
    for (const ArgSpec& spec : command->args) {
      auto it = parsed.find(crypto::SecretJson::string_t(spec.name.data(), spec.name.size()));
      if (spec.type != ArgType::Sealed || it == parsed.end() || !it->is_string()) continue;
      const auto& text = it->get_ref<const crypto::SecretJson::string_t&>();
      const std::string sealed = sealed_value(state, name, spec.name, std::string_view(text.data(), text.size()));
      crypto::wipe_strings(*it);
      *it = crypto::SecretJson::parse(sealed);
      changed = true;
    }
  }
  if (!changed) return crypto::SecureString(args);
  const crypto::SecretJson::string_t text = parsed.dump();
  return crypto::SecureString(std::string_view(text.data(), text.size()));
}

// A sealed result opened and given back as the JSON text the page would see.
inline void open_result(AppState& state, std::string_view name, std::optional<Reply>& reply) {
  const Command* command = find_command(name);
  if (!reply || !reply->ok || command == nullptr || !command->seals_result) return;
  const Json body = Json::parse(reply->body);
  auto sealed = crypto::b64_decode(body.at("sealed").get<std::string>());
  auto key = state.bridge_key->lock();
  auto plain = crypto::open_sealed((*key)->bytes(), crypto::seal_context(name, ""), *sealed);
  crypto::wipe(reply->body.data(), reply->body.capacity());
  reply->body.clear();
  if (!plain) {
    reply->ok = false;
    reply->body = plain.error();
    return;
  }
  auto quoted = quote_json_string(plain->view());
  reply->body.reserve(quoted->size());
  reply->body.append(quoted->view());
}

}  // namespace quobe::test
