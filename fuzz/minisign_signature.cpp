// The signature and public-key parsers on arbitrary text. Nothing the fuzzer writes may
// pass for a release signed by the real key.
#include "build_config.hpp"
#include "fuzz_support.hpp"
#include "update/update.hpp"

using namespace quobe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  static const update::PublicKey release_key = *update::parse_public_key_base64(build::kUpdatePublicKey);

  (void)update::parse_public_key(text);
  (void)update::parse_public_key_base64(text);
  (void)update::trusted_version(text);
  (void)update::trusted_file(text);

  auto signature = update::parse_signature(text);
  if (!signature) {
    FUZZ_CHECK(signature.error().starts_with("Invalid update signature: "));
    return 0;
  }
  const std::uint8_t package[] = {'p', 'k', 'g'};
  FUZZ_CHECK(!update::verify_signature(release_key, *signature, package).ok());
  const std::string version = update::trusted_version(signature->trusted_comment).value_or("99.0.0");
  FUZZ_CHECK(!update::verify_release(release_key, text, package, version, "0.0.1", update::platform_key()).ok());
  return 0;
}
