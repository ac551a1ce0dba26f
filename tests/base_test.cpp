// The ground floor's text helpers: one UTF-8 decoder behind every check.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quobe::base
