// The ground floor's text helpers: one UTF-8 decoder behind every check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace quobe::base {
namespace {

TEST(Utf8, FirstInvalidByteIsFound) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> bad;
  };
  const Case cases[] = {
      {"plain", std::nullopt},
      {"\xc3\xa9\xf0\x9f\x94\x91", std::nullopt},
      {"a\xff", 1},
      {"a\xc0\xaf", 1},
      {"\xed\xa0\x80", 0},
      {"\xf4\x90\x80\x80", 0},
      {"ab\xc3", 2},
      {"\xe2\x82x", 2},
      {"\x80", 0},
      {"eight ascii bytes then \xff", 23},
  };
  for (const auto& c : cases) EXPECT_EQ(find_invalid_utf8(c.bytes), c.bad) << c.bytes;
}

TEST(Utf8, LossyTextReplacesEachMaximalSubpartOnce) {
  EXPECT_EQ(utf8_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonText, StringsAreWrittenAsTheJsonLibraryDumpsThem) {
  const auto written = [](std::string_view s) {
    std::string out = "x";
    append_json_string(out, s);
    return out.substr(1);
  };
  const auto dumped = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
  // Every ASCII byte at every place of a text longer than one word, next to a second byte
  // to escape, so both the word-at-a-time scan and the byte tail see each of them.
  for (int c = 0; c < 0x80; ++c) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string s(19, 'a');
      s[at] = static_cast<char>(c);
      s[(at + 5) % s.size()] = '\\';
      ASSERT_EQ(written(s), dumped(s)) << "byte " << c << " at " << at;
    }
  }
  for (std::string_view s :
       {"", "\xc3\xa9", "caf\xc3\xa9 \xf0\x9f\x98\x80 and \xe2\x82\xac\n at a word's edge \xf0\x9f\x94\x91",
        "1234567\xc3\xa9", "</script>\x7f", "\"\"\"\"\"\"\"\"\""}) {
    EXPECT_EQ(written(s), dumped(s)) << s;
  }
}

TEST(JsonText, TextThatIsNotUtf8IsRefusedAndNothingIsAppended) {
  for (std::string_view s : {"\xff", "caf\xe9", "eight ascii bytes then \xc3", "\xed\xa0\x80", "ok \xc0\xaf"}) {
    std::string out = "[";
    EXPECT_THROW(append_json_string(out, s), std::invalid_argument) << s;
    EXPECT_EQ(out, "[");
  }
  std::string out;
  append_json_uint(out, 18446744073709551615ULL);
  EXPECT_EQ(out, "18446744073709551615");
}

}  // namespace
}  // namespace quobe::base
