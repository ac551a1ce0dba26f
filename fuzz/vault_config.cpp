// The vault configuration reader on arbitrary text: what it accepts is a JSON object whose
// password_hash member it returns, and the writer's text reads back to the same hash. Its
// refusal of a UTF-8 text (the only kind the file reader passes on) is UTF-8 text too: it
// reaches the page as an unlock error.
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "biometrics/biometrics.hpp"
#include "crypto/crypto.hpp"
#include "fuzz_support.hpp"

using namespace quobe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto hash = biometrics::parse_vault_config(text);
  if (!hash) {
    FUZZ_CHECK(!hash.error().empty());
    if (base::is_valid_utf8(text)) FUZZ_CHECK(base::is_valid_utf8(hash.error()));
    return 0;
  }
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
  const auto member = doc.find("password_hash");
  FUZZ_CHECK(member != doc.end() && member->is_string() && member->get<std::string>() == *hash);

  auto again = biometrics::parse_vault_config(biometrics::serialize_vault_config(*hash));
  FUZZ_CHECK(again.ok() && *again == *hash);
  return 0;
}
