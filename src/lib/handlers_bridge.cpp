// The page's half of the bridge key: every page load sends its ECDH public key here and
// gets ours and the salt back; the key both derive replaces the one before.
#include "crypto/bridge_seal.hpp"
#include "lib/dispatcher.hpp"
#include "logging/logging.hpp"

namespace quobe {
namespace {

Result<Json> cmd_agree_bridge_key(const Args& args, Context& ctx) {
  auto page_key = crypto::b64_decode(args.str("publicKey"));
  if (!page_key) return make_error("Invalid public key");
  auto agreed = crypto::agree_bridge_key(*page_key);
  if (!agreed) return make_error(agreed.error());
  {
    auto slot = ctx.state.bridge_key->lock();
    if (slot.poisoned()) return make_error("Bridge key lock poisoned");
    *slot = std::move(agreed->key);
  }
  logging::get("bridge").debug("bridge key agreed");
  Json out = Json::object();
  out["public_key"] = crypto::b64_encode(agreed->public_key);
  out["salt"] = crypto::b64_encode(agreed->salt);
  return out;
}

constexpr ArgSpec kPublicKeyArg[] = {{"publicKey", ArgType::String}};

constexpr Command kBridgeCommands[] = {
    {"agree_bridge_key", kPublicKeyArg, cmd_agree_bridge_key},
};

}  // namespace

std::span<const Command> bridge_commands() {
  return kBridgeCommands;
}

}  // namespace quobe
