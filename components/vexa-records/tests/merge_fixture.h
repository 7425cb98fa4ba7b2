// Helpers of the merge tests: records written as JSON text, merged results read back as text
// (member order visible).
#pragma once

#include "vexa/base/json.h"
#include "vexa/records/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexa::records::merge_testing {

// The object written in `text`; a failed expectation (and an empty object) if it is not one.
inline json::object obj(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->get_object() : json::object();
}

// The merged record of `a` and `b` as compact JSON; a failed expectation (and "") on an error.
inline std::string merged(std::string_view kind, std::string_view a, std::string_view b) {
  auto r = merge_row(kind, obj(a), obj(b));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? json::write_json(*r) : std::string();
}

}  // namespace vexa::records::merge_testing
