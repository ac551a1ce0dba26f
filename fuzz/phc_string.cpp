// The PHC string parser on arbitrary text. Its fields are the text's own pieces, so
// writing them back must give the text again; verification of what it accepts must not
// crash (run only where the stored parameters keep Argon2 cheap).
#include <charconv>

#include "base/utf8.hpp"
#include "biometrics/biometrics.hpp"
#include "crypto/crypto.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quobe;

std::string format(const biometrics::PhcString& phc) {
  std::string s = "$" + phc.id;
  if (phc.version) s += "$v=" + std::to_string(*phc.version);
  if (!phc.params.empty()) {
    s += "$";
    for (std::size_t i = 0; i < phc.params.size(); ++i) {
      if (i > 0) s += ",";
      s += phc.params[i].first + "=" + phc.params[i].second;
    }
  }
  if (phc.salt) s += "$" + *phc.salt;
  if (phc.hash) s += "$" + *phc.hash;
  return s;
}

// Memory, passes and lanes small enough for thousands of verifications a second.
bool cheap(const biometrics::PhcString& phc) {
  for (const auto& [name, value] : phc.params) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size()) continue;  // refused before Argon2
    if ((name == "m" && v > 256) || (name == "t" && v > 3) || (name == "p" && v > 4)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto phc = biometrics::parse_phc(text);
  if (!phc) {
    FUZZ_CHECK(!phc.error().empty() && base::is_valid_utf8(phc.error()));
    return 0;
  }
  FUZZ_CHECK(format(*phc) == text);
  if (phc->salt) FUZZ_CHECK(phc->salt->size() >= 4 && phc->salt->size() <= 64);
  if (cheap(*phc)) (void)biometrics::verify_phc(*phc, "password");
  return 0;
}
