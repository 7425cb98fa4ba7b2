#include "vexa/base/unicode.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

TEST(Unicode, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // well-formed stays
      {"a\xE2\x82" "b", "a" + r + "b"},                                   // cut short: one
      {"\xF0\x9F\x98", r},                                                // cut short at the end
      {"\xFF\xFE", r + r},                                                // stray bytes: one each
      {"\xC0\xAF", r + r},                                                // overlong lead
      {"\xE0\x80\x80", r + r + r},                                        // E0 needs A0..BF next
      {"\xED\xA0\x80", r + r + r},                                        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                                // above U+10FFFF
      {"\x80x", r + "x"},                                                 // a lone continuation
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_valid_utf8(in), want) << in;
}

}  // namespace
}  // namespace vexa::base
