// The UTF-8 decoder every module shares and Go's %q built on it.

#include "util/text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t code;
    size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE2\x80\x94", 0x2014, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\x80", 0x80, 1, false},                  // stray continuation byte
      {"\xC3", 0xC3, 1, false},                  // truncated at the end
      {"\xE2\x80(", 0xE2, 1, false},             // truncated before another character
      {"\xC0\xAF", 0xC0, 1, false},              // overlong "/"
      {"\xED\xA0\x80", 0xED, 1, false},          // surrogate U+D800
      {"\xF4\x90\x80\x80", 0xF4, 1, false},      // above U+10FFFF
      {"\xFF", 0xFF, 1, false},
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.Code, c.code) << Quote(c.in);
    EXPECT_EQ(r.Size, c.size) << Quote(c.in);
    EXPECT_EQ(r.Valid, c.valid) << Quote(c.in);
  }
  EXPECT_EQ(DecodeRune("").Size, 0u);
}

TEST(RuneCount, CharactersWithEachInvalidByteOnItsOwn) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("GL033  [error]  a \xE2\x80\x94 b"), 21u);
  EXPECT_EQ(RuneCount("\xE2\x80(\x80"), 4u);
}

// One character of every Unicode general category: Go's %q keeps letters,
// marks, numbers, punctuation, symbols and the ASCII space, and escapes the
// rest.
TEST(Quote, EveryGeneralCategory) {
  struct Case {
    const char* category;
    std::string in;
    std::string want;  // inside the quotes
  };
  const Case cases[] = {
      {"Lu", "A", "A"},
      {"Ll", "z", "z"},
      {"Lt", "\u01C5", "\u01C5"},
      {"Lm", "\u02B0", "\u02B0"},
      {"Lo", "\u05D0", "\u05D0"},
      {"Mn", "\u0301", "\u0301"},
      {"Mc", "\u0903", "\u0903"},
      {"Me", "\u20DD", "\u20DD"},
      {"Nd", "7", "7"},
      {"Nl", "\u2160", "\u2160"},
      {"No", "\u00B2", "\u00B2"},
      {"Pc", "_", "_"},
      {"Pd", "\u2014", "\u2014"},
      {"Ps", "(", "("},
      {"Pe", ")", ")"},
      {"Pi", "\u00AB", "\u00AB"},
      {"Pf", "\u00BB", "\u00BB"},
      {"Po", "!", "!"},
      {"Sm", "+", "+"},
      {"Sc", "\u20AC", "\u20AC"},
      {"Sk", "^", "^"},
      {"So", "\u00A9", "\u00A9"},
      {"Zs ASCII space", " ", " "},
      {"Zs no-break space", "\u00A0", "\\u00a0"},
      {"Zs ogham space", "\u1680", "\\u1680"},
      {"Zs en quad", "\u2000", "\\u2000"},
      {"Zs ideographic space", "\u3000", "\\u3000"},
      {"Zl", "\u2028", "\\u2028"},
      {"Zp", "\u2029", "\\u2029"},
      {"Cc escape", "\x1b", "\\x1b"},
      {"Cc delete", "\x7f", "\\x7f"},
      {"Cc next line", "\u0085", "\\u0085"},
      {"Cc newline", "\n", "\\n"},
      {"Cf zero width space", "\u200B", "\\u200b"},
      {"Cf language tag", "\U000E0001", "\\U000e0001"},
      {"Co", "\uE000", "\\ue000"},
      {"Co plane 15", "\U000F0000", "\\U000f0000"},
      {"Cs (not UTF-8)", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"Cn", "\u0378", "\\u0378"},
      {"Cn noncharacter", "\U0010FFFF", "\\U0010ffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), "\"" + c.want + "\"") << c.category;
}

TEST(Quote, QuotesBackslashesAndInvalidBytes) {
  EXPECT_EQ(Quote("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(Quote("a\xffz"), "\"a\\xffz\"");
}

TEST(QuoteIfNeeded, OnlyWhatQuoteWouldChange) {
  EXPECT_EQ(QuoteIfNeeded("ci/build \u2014 v2.yml"), "ci/build \u2014 v2.yml");
  EXPECT_EQ(QuoteIfNeeded(""), "");
  EXPECT_EQ(QuoteIfNeeded("ci/a\nb.yml"), "\"ci/a\\nb.yml\"");
  EXPECT_EQ(QuoteIfNeeded("\x1b[31mred"), "\"\\x1b[31mred\"");
  EXPECT_EQ(QuoteIfNeeded("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace util
