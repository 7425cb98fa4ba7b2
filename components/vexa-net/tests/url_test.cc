/*
 * Checks URL parsing and form encoding against fixed strings, including the malformed input that
 * parse_url must refuse and the query decoder must let through.
 */
#include "vexa/net/url.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

TEST(Url, ParsesTheFormsTheAccountSideMeets) {
  // The scheme is lower-cased, while the query stays encoded until first_query_value reads it:
  // "x%2By+z" becomes "x+y z".
  auto cb = parse_url("VEXA://auth/callback?s=abc&code=x%2By+z#frag");
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->scheme, "vexa");
  EXPECT_EQ(cb->authority, "auth");
  EXPECT_EQ(cb->path, "/callback");
  EXPECT_EQ(cb->query, "s=abc&code=x%2By+z");
  EXPECT_EQ(cb->fragment, "frag");
  EXPECT_EQ(first_query_value(*cb->query, "code"), "x+y z");
  EXPECT_EQ(first_query_value(*cb->query, "error"), std::nullopt);

  auto page = parse_url("https://www.example.test/auth/desktop");
  ASSERT_TRUE(page);
  append_query_pair(*page, "s", "st/ate=");
  EXPECT_EQ(page->text(), "https://www.example.test/auth/desktop?s=st%2Fate%3D");

  // Among the reasons for refusal: no colon, nothing before it, a scheme starting with a digit, an
  // https URL without a host, and bytes outside printable ASCII.
  for (const char* bad : {"", "no scheme", "://x", "1ab://x", "https:///path", "http://a b/", "vexa://auth/\x01",
                          "https://h\xc3\xa9/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(Url, FormEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("a b?c=d:e/f&~\xff"), "a+b%3Fc%3Dd%3Ae%2Ff%26%7E%FF");
  // Four pairs from five pieces: the empty one between the two '&' is skipped, and the repeated
  // "a" is kept in its place.
  const auto pairs = query_pairs("a=1&&b&c=%zz&a=%41+%42");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", "%zz"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"a", "A B"}));
  EXPECT_EQ(without_trailing_slashes("https://x//"), "https://x");
  EXPECT_EQ(without_trailing_slashes("https://x"), "https://x");
}

}  // namespace
}  // namespace vexa::net
