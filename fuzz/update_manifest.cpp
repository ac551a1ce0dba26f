// The update manifest parser and the version rules on arbitrary bytes: an accepted
// manifest announces a valid version and offers only https packages when it is taken as
// an update; a refusal is text the page can show; versions compare as a total order.
#include "base/utf8.hpp"
#include "build_config.hpp"
#include "crypto/crypto.hpp"
#include "fuzz_support.hpp"
#include "update/update.hpp"

using namespace quobe;
using update::compare_semver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  auto manifest = update::parse_manifest(text);
  if (manifest) {
    FUZZ_CHECK(update::parse_semver(manifest->version).ok());
  } else {
    FUZZ_CHECK(manifest.error().starts_with("Malformed update manifest: "));
    FUZZ_CHECK(base::is_valid_utf8(manifest.error()));
  }
  auto offer = update::check_manifest(text, build::kVersion, update::platform_key());
  if (!offer) FUZZ_CHECK(base::is_valid_utf8(offer.error()));
  if (offer && *offer) {
    auto package = update::package_for(**offer, update::platform_key());
    FUZZ_CHECK(package.ok());
    FUZZ_CHECK(compare_semver(*update::parse_semver((*offer)->version), *update::parse_semver(build::kVersion)) > 0);
  }

  // The text as a version, and its two halves as two versions.
  if (auto v = update::parse_semver(text)) {
    FUZZ_CHECK(compare_semver(*v, *v) == 0);
  }
  const std::size_t cut = size / 2;
  auto a = update::parse_semver(text.substr(0, cut));
  auto b = update::parse_semver(text.substr(cut));
  if (a && b) {
    FUZZ_CHECK(compare_semver(*a, *b) == (0 <=> compare_semver(*b, *a)));
    auto c = update::parse_semver(build::kVersion);
    if (compare_semver(*a, *b) < 0 && compare_semver(*b, *c) < 0) FUZZ_CHECK(compare_semver(*a, *c) < 0);
  }

  (void)update::package_manager_from_os_release(text);
  return 0;
}
