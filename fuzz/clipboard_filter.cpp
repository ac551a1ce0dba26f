// The clipboard filter on arbitrary text. Besides not crashing: white space around a text
// changes nothing, and a telltale substring placed anywhere, in any letter case, makes any
// text sensitive (this walks the vectorised scan across every offset and block edge).
#include "clipboard_filter/clipboard_filter.hpp"

#include <string>

#include "fuzz_support.hpp"

namespace {

using namespace quobe;
using clipboard_filter::is_sensitive;
using clipboard_filter::kMaxExaminedBytes;

constexpr std::string_view kTelltales[] = {
    "-----BEGIN",   "private key", "ghp_",          "github_pat_",   "sk-proj-", "sk-live-",
    "sk-ant-",      "xoxb-",       "xoxp-",         "AKIA",          "ASIA",     "aws_secret_access_key",
    "DATABASE_URL", "mysql://",    "postgresql://", "postgres://",   "amqp://",  "mongodb+srv://",
    "mongodb://",   "redis://",    "secret_key",    "client_secret", "api_key",  "Bearer ",
    "Basic ",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const bool sensitive = is_sensitive(text);
  if (size > kMaxExaminedBytes) FUZZ_CHECK(sensitive);

  const std::string_view trimmed = clipboard_filter::trim_white_space(text);
  FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
  if (size + 4 <= kMaxExaminedBytes) {
    FUZZ_CHECK(is_sensitive(" \t" + std::string(text) + "\r\n") == sensitive);
  }

  if (size >= 2) {
    std::string_view telltale = kTelltales[data[0] % std::size(kTelltales)];
    std::string with(text.substr(2));
    std::string marked(telltale);
    // Letter case from the input's second byte: matching folds ASCII letters.
    for (std::size_t i = 0; i < marked.size(); ++i) {
      char& c = marked[i];
      if (((data[1] >> (i % 8)) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    marked.push_back('x');  // keeps a trailing space of the telltale from being trimmed
    with.insert(with.size() == 0 ? 0 : (data[0] * 131u + data[1]) % (with.size() + 1), marked);
    if (with.size() <= kMaxExaminedBytes) FUZZ_CHECK(is_sensitive(with));
  }
  return 0;
}
