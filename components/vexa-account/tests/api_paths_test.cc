// The endpoints' queries: pairs in form encoding joined by "&", after a "?" that stands even
// before no pairs.
#include "vexa/account/api_paths.h"

#include <gtest/gtest.h>

namespace vexa::account::api {
namespace {

TEST(ApiPaths, QueriesAreFormEncodedPairs) {
  EXPECT_EQ(form_query({}), "");
  EXPECT_EQ(form_query({{"a b", "x/y&z"}, {"k", "*-._~"}}), "a+b=x%2Fy%26z&k=*-._%7E");
  EXPECT_EQ(form_query({{"exam", "a b&c/é*-._~"}}), "exam=a+b%26c%2F%C3%A9*-._%7E");
  EXPECT_EQ(path_with_query(kWebTutor, {}), "/v1/web-tutor?");
  EXPECT_EQ(path_with_query(kAppHandoutAudio, {{"id", "h 0"}, {"retry", "1"}}), "/v1/app-handout-audio?id=h+0&retry=1");
}

}  // namespace
}  // namespace vexa::account::api
