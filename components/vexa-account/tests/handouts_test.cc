// The handout document reply: its checks, the image links kept, and the error classes.
#include "vexa/account/handouts.h"

#include <gtest/gtest.h>

namespace vexa::account {
namespace {

json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(HandoutReply, ChecksEveryRequiredMember) {
  auto ok = read_handout_reply("h1", parse(R"({"id":"h1","hash":"","contentVersion":4,"doc":{"blocks":[]},
    "images":{"images/a.png":"https://s/a","images/x.json":"https://s/x","images/":"https://s/e",
              "other/x.png":"https://s/o","images/b.png":"http://s/b","images/c.png":5},
    "missing":["images/m.png",3]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->content_version, 4);
  EXPECT_EQ(ok->images, (std::vector<std::pair<std::string, std::string>>{{"images/a.png", "https://s/a"},
                                                                          {"images/x.json", "https://s/x"},
                                                                          {"images/", "https://s/e"}}));
  EXPECT_EQ(ok->missing, (std::vector<std::string>{"images/m.png"}));
  for (std::string_view bad : {R"({"id":"h2","hash":"","contentVersion":4,"doc":{"blocks":[]}})",
                               R"({"id":"h1","hash":"","contentVersion":3.5,"doc":{"blocks":[]}})",
                               R"({"id":"h1","hash":"","contentVersion":4,"doc":{"blocks":{}}})",
                               R"({"id":"h1","contentVersion":4,"doc":{"blocks":[]}})", "null"}) {
    auto r = read_handout_reply("h1", parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), (HandoutFetchError{HandoutFetchError::Kind::failed, "malformed"})) << bad;
  }
}

TEST(HandoutReply, ErrorClasses) {
  using K = HandoutFetchError::Kind;
  EXPECT_EQ(handout_reply_error({429, nullptr}).kind, K::busy);
  EXPECT_EQ(handout_reply_error({503, parse(R"({"error":"x"})")}).kind, K::busy);
  EXPECT_EQ(handout_reply_error({404, parse(R"({"error":"handout_gone"})")}).kind, K::gone);
  EXPECT_EQ(handout_reply_error({404, parse(R"({"error":""})")}), (HandoutFetchError{K::failed, ""}));
  EXPECT_EQ(handout_reply_error({500, nullptr}), (HandoutFetchError{K::failed, "http_500"}));
}

}  // namespace
}  // namespace vexa::account
