// Note file names from arbitrary bytes: what validation lets through cannot leave the
// notes directory, resolution only ever answers with a file inside it (the fixture holds
// links that point out), and every title gives a file name that validation accepts.
#include <unistd.h>

#include <fstream>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "filesystem/filesystem.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quobe;
namespace fs = std::filesystem;

fs::path g_canonical_notes;

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path home = fuzz::private_home();
  const fs::path notes = filesystem::get_notes_dir();
  std::ofstream(notes / "a.md") << "a";
  std::ofstream(notes / "vault_b.md") << "b";
  std::ofstream(home / "outside.md") << "outside";
  std::ofstream(fuzz::data_dir() / "beside.md") << "beside";
  fs::create_directory(notes / "dir.md");
  std::ofstream(notes / "dir.md" / "inner.md") << "inner";
  fs::create_symlink(home / "outside.md", notes / "out_abs.md");
  fs::create_symlink("../beside.md", notes / "out_rel.md");
  fs::create_symlink("a.md", notes / "in_link.md");
  fs::create_symlink("missing.md", notes / "dangling.md");
  fs::create_symlink("..", notes / "up.md");
  g_canonical_notes = fs::canonical(notes);
  // The fixture means something only if it shows both answers.
  FUZZ_CHECK(filesystem::resolve_note_path("a.md").ok());
  FUZZ_CHECK(!filesystem::resolve_note_path("out_abs.md").ok());
  FUZZ_CHECK(!filesystem::resolve_note_path("out_rel.md").ok());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = fuzz::text_of(data, size);

  const bool valid = filesystem::validate_note_filename(name).ok();
  if (valid) {
    FUZZ_CHECK(!name.empty() && name.ends_with(".md"));
    FUZZ_CHECK(name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
    FUZZ_CHECK(name.find("..") == std::string_view::npos);
  }

  auto resolved = filesystem::resolve_note_path(name);
  if (resolved) {
    FUZZ_CHECK(valid);
    FUZZ_CHECK(within(*resolved, g_canonical_notes) && *resolved != g_canonical_notes);
    FUZZ_CHECK(::access(resolved->c_str(), F_OK) == 0);
  } else {
    FUZZ_CHECK(!resolved.error().empty());
    // Names come from the page as JSON strings, so UTF-8; the refusal goes back as text.
    if (base::is_valid_utf8(name)) {
      FUZZ_CHECK(base::is_valid_utf8(resolved.error()));
    }
  }

  const std::string part = filesystem::title_part(name);
  if (!part.empty()) {
    for (const char* prefix : {"temp_", "vault_"}) {
      const std::string file = prefix + part + ".md";
      FUZZ_CHECK(filesystem::validate_note_filename(file).ok());
      FUZZ_CHECK(file.find('.') == file.size() - 3);
    }
  }
  return 0;
}
