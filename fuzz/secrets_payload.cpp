// The secrets payload reader on arbitrary bytes, checked against the general JSON reader:
// whatever it accepts is a JSON array of secrets with the same strings, and what it
// accepts survives the writer and a second read unchanged.
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "fuzz_support.hpp"
#include "vault_session/vault_session.hpp"

namespace {

using namespace quobe;

bool same_items(const std::vector<SecretItem>& a, const std::vector<SecretItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name.view() != b[i].name.view() || a[i].path.view() != b[i].path.view() ||
        a[i].value.view() != b[i].value.view()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  auto items = parse_secrets(payload);
  if (!items) {
    FUZZ_CHECK(items.error().starts_with("Invalid secrets JSON: "));
    // The refusal reaches the page as an unlock error: text, and no quote of the payload.
    FUZZ_CHECK(base::is_valid_utf8(items.error()));
    FUZZ_CHECK(items.error().find("last read") == std::string::npos);
    return 0;
  }

  const std::string_view text = fuzz::text_of(data, size);
  if (!text.empty()) {
    const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!doc.is_discarded() && doc.is_array() && doc.size() == items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto& secret = doc[i];
      FUZZ_CHECK(secret.is_object());
      FUZZ_CHECK(secret.value("name", std::string("\x01")) == (*items)[i].name.view());
      FUZZ_CHECK(secret.value("path", std::string("\x01")) == (*items)[i].path.view());
      FUZZ_CHECK(secret.value("value", std::string("\x01")) == (*items)[i].value.view());
    }
  }

  auto written = serialize_secrets(*items);
  FUZZ_CHECK(written.ok());
  auto again = parse_secrets(written->bytes());
  FUZZ_CHECK(again.ok() && same_items(*items, *again));
  return 0;
}
