// The notes folder's watch against real files: what other programs do comes out of flush()
// as added, changed and removed notes; what the app itself wrote does not.
#include "notes_watch/notes_watch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "base/files.hpp"

namespace quobe {
namespace {

namespace fs = std::filesystem;
using notes_watch::Changes;
using notes_watch::NotesWatch;

class Watch : public ::testing::Test {
 protected:
  Watch() {
    std::string pattern = fs::temp_directory_path().string() + "/quobe-watch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(notes());
  }
  ~Watch() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path notes() const { return root_ / "notes"; }
  void put(std::string_view name, std::string_view body) const {
    std::ofstream(notes() / std::string(name), std::ios::binary) << body;
  }
  // What the watch has gathered so far (the events are queued when the system calls return).
  Changes gathered() {
    watch_.read_events();
    return watch_.flush();
  }
  static std::vector<std::string> names(const std::vector<filesystem::Note>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.filename);
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  NotesWatch watch_;
};

TEST_F(Watch, OutsideChangesComeOutOnceAndOurOwnWritesNever) {
  put("vault_kept.md", "kept");
  put("vault_a.md", "a1");
  auto listed = filesystem::list_notes_in(notes());
  ASSERT_TRUE(listed);
  watch_.known_list(*listed);
  ASSERT_TRUE(watch_.start(notes())) << "inotify is available on these machines";

  put("vault_a.md", "a2");           // in place
  put("vault_new.md", "new");        // appears
  put("ignored.txt", "not a note");  // not a note at all
  put("vault_flip.md", "x"), put("vault_flip.md", "y");
  Changes c = gathered();
  EXPECT_EQ(names(c.added), (std::vector<std::string>{"vault_flip.md", "vault_new.md"}));
  ASSERT_EQ(c.changed.size(), 1u);
  EXPECT_EQ(c.changed[0].filename, "vault_a.md");
  EXPECT_EQ(c.changed[0].content, "a2");
  EXPECT_EQ(c.changed[0].version, base::content_version("a2"));
  EXPECT_TRUE(c.removed.empty());
  EXPECT_TRUE(gathered().empty()) << "each change is told once";

  // Our own write: the handler tells the watch the version it wrote.
  put("vault_a.md", "ours");
  watch_.known("vault_a.md", base::content_version("ours"));
  // Changed and changed back before anyone looked: nothing to tell.
  put("vault_kept.md", "other"), put("vault_kept.md", "kept");
  EXPECT_TRUE(gathered().empty());

  fs::rename(notes() / "vault_new.md", notes() / "vault_renamed.md");
  fs::remove(notes() / "vault_flip.md");
  c = gathered();
  EXPECT_EQ(names(c.added), std::vector<std::string>{"vault_renamed.md"});
  EXPECT_EQ(c.removed.size(), 2u);
  EXPECT_FALSE(c.folder_missing);
}

TEST_F(Watch, ABurstComesOutAsOneChangeSet) {
  ASSERT_TRUE(watch_.start(notes()));
  for (int i = 0; i < 500; ++i) put("vault_" + std::to_string(i) + ".md", "body " + std::to_string(i));
  Changes c = gathered();
  EXPECT_EQ(c.added.size(), 500u);
  EXPECT_TRUE(gathered().empty());
}

TEST_F(Watch, AFolderThatGoesAwayIsSaidOnceAndWatchedAgainWhenItIsBack) {
  put("vault_a.md", "a");
  watch_.known_list(*filesystem::list_notes_in(notes()));
  ASSERT_TRUE(watch_.start(notes()));
  fs::remove_all(notes());
  Changes c = gathered();
  EXPECT_TRUE(c.folder_missing);
  EXPECT_EQ(c.removed, std::vector<std::string>{"vault_a.md"});
  EXPECT_FALSE(fs::exists(notes())) << "the watch never creates the folder itself";
  EXPECT_TRUE(gathered().empty()) << "said once";

  // A write creates it again; the watch picks it up.
  fs::create_directories(notes());
  put("vault_b.md", "b");
  watch_.known("vault_b.md", base::content_version("b"));
  watch_.ensure_watching();
  EXPECT_TRUE(gathered().empty());
  put("vault_c.md", "c");
  c = gathered();
  EXPECT_EQ(names(c.added), std::vector<std::string>{"vault_c.md"});

  // Replaced by another folder of the same name: its notes are what the page must show.
  fs::path other = root_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "vault_d.md") << "d";
  fs::rename(notes(), root_ / "old");
  fs::rename(other, notes());
  c = gathered();
  EXPECT_FALSE(c.folder_missing);
  EXPECT_EQ(names(c.added), std::vector<std::string>{"vault_d.md"});
  EXPECT_EQ(c.removed.size(), 2u);
}

TEST_F(Watch, AFolderThatCannotBeWatchedIsAnError) {
  EXPECT_FALSE(watch_.start(root_ / "missing" / "notes"));
  EXPECT_FALSE(watch_.started());
  EXPECT_FALSE(watch_.read_events());
}

}  // namespace
}  // namespace quobe
