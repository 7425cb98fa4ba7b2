/*
 * Pins down how loosely typed bundle JSON is turned into typed values. Optional fields with a
 * wrong type fall back to a default or no value, while required ones yield a `BundleError` naming
 * the field. The later tests build on these rules to cover image references, handout records,
 * question types and the subtopic map. Most cases are tables of JSON snippets, with the input
 * printed on failure.
 */
#include "vexa/content/bundle_data.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::content {
namespace {

// The result is used unchecked, so the snippets passed in must be valid JSON.
json::value parse(std::string_view text) { return *json::parse_json(text); }

TEST(BundleData, TextFieldsArePresentOnlyAsStrings) {
  const json::value record = parse(R"({"a":"x","b":null,"c":1,"d":true,"e":[],"f":{}})");
  EXPECT_EQ(json_text(record, "a"), std::optional<std::string_view>("x"));
  for (const char* key : {"b", "c", "d", "e", "f", "missing"}) EXPECT_FALSE(json_text(record, key)) << key;
  EXPECT_FALSE(json_text(parse("[1]"), "a"));  // not an object: no fields

  EXPECT_EQ(required_text(record, "a", "subject").value(), "x");
  // The third argument serves only as a prefix in the error: "option" and "b" give "option.b". A
  // null value is reported just like a wrong type.
  EXPECT_EQ(required_text(record, "b", "option").error(), BundleError::invalid("option.b"));
  EXPECT_EQ(required_text(parse("7"), "id", "subject").error(), BundleError::invalid("subject.id"));
}

// Fractions are cut toward zero, so -2.9 gives -2 and not -3. Values outside the 64-bit range stop
// at its ends. 9007199254740993 is 2^53 + 1, which a double can't hold, hence the expected result
// one lower.
TEST(BundleData, NumbersTruncateAndSaturate) {
  struct Case {
    const char* json;
    std::int64_t want;
  } cases[] = {
      {"2.9", 2},
      {"-2.9", -2},
      {"17", 17},
      {"1e300", std::numeric_limits<std::int64_t>::max()},
      {"-1e300", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},
      {"9007199254740993", 9007199254740992},  // through a 64-bit float
      {"\"2\"", 0},
      {"null", 0},
      {"true", 0},
  };
  for (const Case& c : cases) {
    const json::value record = parse(std::string(R"({"display_order":)") + c.json + "}");
    EXPECT_EQ(json_display_order(record), c.want) << c.json;
  }
  // Unlike the display order, which falls back to 0, `json_number` reports a wrong type as no
  // value.
  EXPECT_EQ(json_number(parse(R"({"select_count":"2"})"), "select_count"), std::nullopt);
  EXPECT_EQ(json_number(parse(R"({"select_count":2.9})"), "select_count"), 2);
}

// Stricter than `json_number`: "3.0" is refused although it is whole, and 9223372036854775808, one
// above the signed maximum, gives no value instead of being clamped.
TEST(BundleData, IntegersAcceptOnlyJsonIntegersThatFit) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"3", 3},
      {"-4", -4},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"3.0", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::value record = parse(std::string(R"({"version":)") + c.json + "}");
    EXPECT_EQ(json_integer(record, "version"), c.want) << c.json;
  }
}

// There is no truthiness: 1 and the string "true" both count as false.
TEST(BundleData, FlagsAreTrueOnlyForTrue) {
  EXPECT_TRUE(json_flag(parse(R"({"is_correct":true})"), "is_correct"));
  for (const char* v : {"1", "\"true\"", "false", "null"}) {
    EXPECT_FALSE(json_flag(parse(std::string(R"({"is_correct":)") + v + "}"), "is_correct")) << v;
  }
}

// An empty array satisfies the requirement. A wrong type and an absent field give the same
// "missing" error.
TEST(BundleData, RequiredArrays) {
  const json::value data = parse(R"({"subjects":[],"topics":{}})");
  EXPECT_TRUE(required_array(data, "subjects"));
  EXPECT_EQ(required_array(data, "topics").error(), BundleError::invalid("topics missing"));
  EXPECT_EQ(required_array(data, "questions").error(), BundleError::invalid("questions missing"));
}

TEST(BundleData, ImageReferencesBecomeAssetPaths) {
  const ImageMap images{{"a/b/c.png", "c.png"}, {"x.png", "x.png"}};
  struct Case {
    const char* record;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"stem_image_paths":["a/b/c.png","x.png"]})", {"ABC/v7/c.png", "ABC/v7/x.png"}},
      // Not a kept member: its own last component.
      {R"({"stem_image_paths":["../../evil.png","d/e.png","plain"]})", {"ABC/v7/evil.png", "ABC/v7/e.png", "ABC/v7/plain"}},
      // ... but only when that is a safe name: others are dropped, never stored as paths.
      {R"({"stem_image_paths":["a/..","a b.png","d/.hidden.png","x/","ok.png"]})", {"ABC/v7/ok.png"}},
      {R"({"stem_image_path":"d/%2e%2e"})", {}},
      {R"({"stem_image_paths":["x.png",3,null]})", {"ABC/v7/x.png"}},
      // The array wins even when empty.
      {R"({"stem_image_paths":[],"stem_image_path":"x.png"})", {}},
      {R"({"stem_image_paths":"x.png","stem_image_path":"a/b/c.png"})", {"ABC/v7/c.png"}},
      {R"({"stem_image_path":5})", {}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_image_refs(parse(c.record), "stem_image_paths", "stem_image_path", images, "ABC", 7), c.want)
        << c.record;
  }
}

// Of five entries two survive: "h3" has neither a subtopic nor a subject, the fourth has no id and
// the last is not an object. The kind is matched by exact case, so "QUICK_REFERENCE" becomes
// "subtopic". Index entries get an empty document path even when they carry a "path", and the
// order 2.5 is cut to 2.
TEST(BundleData, HandoutIndexIsTheFirstChoice) {
  const json::value data = parse(R"({
    "handout_index":[
      {"id":"h1","subtopic_id":"st1","title":"One","display_order":2.5,"hash":"abc","kind":"quick_reference"},
      {"id":"h2","subject_id":"s1","kind":"QUICK_REFERENCE","path":"handouts/h2.json"},
      {"id":"h3"},
      {"subtopic_id":"st1"},
      "not an object"
    ],
    "handout_docs":[{"id":"d1","subtopic_id":"st1","path":"handouts/d1.json"}]})");
  const std::vector<HandoutRecord> got = read_handout_records(data, "ABC", 7);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (HandoutRecord{"h1", "quick_reference", "st1", std::nullopt, "One", "", 2, "abc"}));
  EXPECT_EQ(got[1], (HandoutRecord{"h2", "subtopic", std::nullopt, "s1", "", "", 0, std::nullopt}));

  // An empty index still hides the docs.
  EXPECT_TRUE(read_handout_records(parse(R"({"handout_index":[],"handout_docs":[{"id":"d1","subject_id":"s","path":"p.json"}]})"),
                                   "ABC", 7)
                  .empty());
}

// The docs are used because the index is not an array. Only the last component of the path is
// kept, so "handouts/x/d1.json" becomes "ABC/v7/d1.json", the three-part form that
// `read_content_doc` splits. A "hash" given here is not taken over, and "d2" is dropped for lack
// of a path.
TEST(BundleData, HandoutDocsNeedAPathAndPointIntoTheVersionFolder) {
  const json::value data = parse(R"({
    "handout_index":{"not":"an array"},
    "handout_docs":[
      {"id":"d1","subtopic_id":"st1","path":"handouts/x/d1.json","hash":"ignored","title":"Doc"},
      {"id":"d2","subject_id":"s1"},
      {"id":"d3","subject_id":"s1","path":"d3.json","kind":"quick_reference"}
    ]})");
  const std::vector<HandoutRecord> got = read_handout_records(data, "ABC", 7);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (HandoutRecord{"d1", "subtopic", "st1", std::nullopt, "Doc", "ABC/v7/d1.json", 0, std::nullopt}));
  EXPECT_EQ(got[1], (HandoutRecord{"d3", "quick_reference", std::nullopt, "s1", "", "ABC/v7/d3.json", 0, std::nullopt}));
  EXPECT_TRUE(read_handout_records(parse(R"({})"), "ABC", 7).empty());
}

// Question types are case-sensitive, with "single" as the fallback. For allowed types, an absent
// or non-array field gives that default, but an empty array stays empty. Elements that are not
// strings are skipped and the order of the rest is kept.
TEST(BundleData, QuestionTypesAndAllowedTypes) {
  EXPECT_EQ(question_type_name(parse(R"({"question_type":"select_n"})")), "select_n");
  EXPECT_EQ(question_type_name(parse(R"({"question_type":"sata"})")), "sata");
  EXPECT_EQ(question_type_name(parse(R"({"question_type":"SATA"})")), "single");
  EXPECT_EQ(question_type_name(parse(R"({})")), "single");

  EXPECT_EQ(texts_to_json(allowed_question_types(parse(R"({})"))), R"(["single"])");
  EXPECT_EQ(texts_to_json(allowed_question_types(parse(R"({"allowed_question_types":"sata"})"))), R"(["single"])");
  EXPECT_EQ(texts_to_json(allowed_question_types(parse(R"({"allowed_question_types":[]})"))), "[]");
  EXPECT_EQ(texts_to_json(allowed_question_types(parse(R"({"allowed_question_types":[1,"sata",null,"single"]})"))),
            R"(["sata","single"])");
  EXPECT_EQ(texts_to_json({"a\"b"}), R"(["a\"b"])");
}

// "st2" has no topic and the numeric id 3 is not text, so both are skipped. That leaves the two
// "st1" entries, where "t9" replaces "t1".
TEST(BundleData, SubtopicTopicsSkipIncompleteAndLetLaterWin) {
  const json::value subtopics =
      parse(R"([{"id":"st1","topic_id":"t1"},{"id":"st2"},{"id":"st1","topic_id":"t9"},{"id":3,"topic_id":"t3"}])");
  const auto map = subtopic_topics(subtopics.get_array());
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("st1"), "t9");
}

}  // namespace
}  // namespace vexa::content
