/*
 * Judges an address by its leading scheme alone; the rest is not parsed.
 */
#include "desktop/links.hpp"

#include "base/text.hpp"

namespace quobe {

bool is_external_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    // A bare "tel:" fails here, since 4 > 4 is false.
    if (url.size() > scheme.size() && base::starts_with_nocase(url, scheme)) return true;
  }
  return false;
}

}  // namespace quobe
