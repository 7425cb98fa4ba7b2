// Report bodies: the checks of both report kinds and the backend form they are sent in.
#include "report_bodies.h"
#include "vexa/routes/testing/route_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::routes {
namespace {

using testing::parse;

// Sends question and handout reports through their parser and then through the builder of the
// backend form, and compares the JSON text that comes out. A refused report shows as "none". The
// tests are tables of body and expected text, so the order of the members is checked along with
// their values. A bad required member refuses the whole report, while optional ones are cut,
// dropped or given a default. The repeat helper serves characters longer than one byte, which the
// count constructor of std::string cannot repeat.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Written JSON objects begin with a brace, so "none" cannot be mistaken for an accepted report.
std::string question_backend(std::string_view body) {
  auto report = parse_question_report(parse(body));
  return report ? json::write_json(json::value(sync::question_report_body(*report))) : "none";
}
// The same path for handout reports, which have their own parser and backend form but share the
// "none" convention.
std::string handout_backend(std::string_view body) {
  auto report = parse_handout_report(parse(body));
  return report ? json::write_json(json::value(sync::handout_report_body(*report))) : "none";
}

TEST(ReportBodies, QuestionReports) {
  // The four required members without their braces, so that a case can append optional members
  // before closing the object.
  const std::string ok = R"("questionId": "q1", "examId": "e1", "contentVersion": 3, "reason": "other")";
  // Sent with two spaces on either side. The expected 1000 letters show that the spaces are
  // trimmed and do not count towards the limit.
  const std::string long_comment(1500, 'c');
  // contentVersion must be a whole number: 3.5 and "3" are refused, though -2 passes. Option ids
  // that are not strings are skipped, so [4, "b", "c"] gives b and c, with b, the first one kept,
  // as selected_option_id; [1, 2] leaves out both members. A comment of spaces and a wasCorrect of
  // "yes" are left out too. The é takes two bytes in UTF-8, so 1000 of them are 2000 bytes, and a
  // limit counted in bytes would keep just 500.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + ok + "}", R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other"})"},
      {R"({"questionId": "q1", "examId": "e1", "contentVersion": 3, "reason": "spam"})", "none"},
      {R"({"questionId": ")" + std::string(65, 'q') + R"(", "examId": "e1", "contentVersion": 3, "reason": "other"})", "none"},
      {R"({"questionId": "", "examId": "e1", "contentVersion": 3, "reason": "other"})", "none"},
      {R"({"questionId": "q1", "examId": "e1", "contentVersion": 3.5, "reason": "other"})", "none"},
      {R"({"questionId": "q1", "examId": "e1", "contentVersion": "3", "reason": "other"})", "none"},
      {R"({"questionId": "q1", "examId": "e1", "contentVersion": -2, "reason": "other"})",
       R"({"question_id":"q1","exam_id":"e1","content_version":-2,"reason":"other"})"},
      {"[1]", "none"},
      {"{" + ok + R"(, "comment": "  )" + long_comment + R"(  "})",
       R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other","comment":")" +
           std::string(1000, 'c') + "\"}"},
      {"{" + ok + R"(, "comment": "   ", "topicId": "t9", "selectedOptionIds": [4, "b", "c"], "wasCorrect": false})",
       R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other","topic_id":"t9",)"
       R"("selected_option_id":"b","selected_option_ids":["b","c"],"was_correct":false})"},
      {"{" + ok + R"(, "selectedOptionIds": [1, 2], "wasCorrect": "yes"})",
       R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other"})"},
      // Both edges of the sizes: 64 bytes is the longest id, 1000 characters (not bytes) the longest
      // comment, ten the most option ids; the topic goes as it came.
      {R"({"questionId": ")" + std::string(64, 'q') + R"(", "examId": "e1", "contentVersion": 3, "reason": "other"})",
       R"({"question_id":")" + std::string(64, 'q') + R"(","exam_id":"e1","content_version":3,"reason":"other"})"},
      {R"({"questionId": "q1", "examId": ")" + std::string(65, 'e') + R"(", "contentVersion": 3, "reason": "other"})", "none"},
      {R"({"questionId": "q1", "examId": "", "contentVersion": 3, "reason": "other"})", "none"},
      {R"({"questionId": "q1", "examId": "e1", "reason": "other"})", "none"},
      {"{" + ok + R"(, "comment": ")" + repeat("\u00e9", 1001) + R"(", "topicId": " t9 "})",
       R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other","comment":")" + repeat("\u00e9", 1000) +
           R"(","topic_id":" t9 "})"},
      {"{" + ok + R"(, "selectedOptionIds": ["o1","o2","o3","o4","o5","o6","o7","o8","o9","o10","o11"]})",
       R"({"question_id":"q1","exam_id":"e1","content_version":3,"reason":"other","selected_option_id":"o1",)"
       R"("selected_option_ids":["o1","o2","o3","o4","o5","o6","o7","o8","o9","o10"]})"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(question_backend(body), want) << body;
}

TEST(ReportBodies, HandoutReports) {
  // The spaces around h1 and b12 are deliberate: the expected head has both ids trimmed.
  const std::string base =
      R"("handoutId": " h1 ", "blockId": " b12 ", "blockHash": "ab12", "docHash": "cd34", "contentVersion": 7, "reason": "confusing")";
  // The start shared by the accepted cases built on base. It ends with a comma because online,
  // which is written even when the body leaves it out, comes next.
  const std::string head = R"({"handout_id":"h1","block_id":"b12","block_hash":"ab12","doc_hash":"cd34","content_version":7,)";
  // A page report drops its quote, but a text report needs one that is not blank. Capitals are
  // refused in a block id (B12) and in a hash (aB), and a version may be 0 but not -1. The
  // 64-letter handout id is sent with a space on each side, so its length is measured after
  // trimming. An anchor is measured as written JSON: {"x":""} is 8 bytes, so 1992 letters make
  // exactly 2000 and stay, while 2000 letters make 2008 and the anchor is dropped without refusing
  // the report.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + R"(, "target": "page", "quote": "ignored", "pageLabel": "  p. 4 "})",
       head + R"("online":false,"target":"page","reason":"confusing","page_label":"p. 4"})"},
      {"{" + base + R"(, "target": "text", "quote": "  the words ", "online": true, "anchor": {"s": 1, "e": 2}})",
       head + R"("online":true,"target":"text","reason":"confusing","quote":"the words","anchor":{"s":1,"e":2}})"},
      {"{" + base + R"(, "target": "text", "quote": "   "})", "none"},
      {"{" + base + R"(, "target": "text"})", "none"},
      {"{" + base + R"(, "target": "text", "quote": "q", "anchor": {"x": ")" + std::string(2000, 'x') + R"("}})",
       head + R"("online":false,"target":"text","reason":"confusing","quote":"q"})"},
      {"{" + base + R"(, "target": "line"})", "none"},
      {R"({"handoutId": "h1", "blockId": "B12", "blockHash": "ab", "docHash": "cd", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": ")" + std::string(17, 'b') + R"(", "blockHash": "ab", "docHash": "cd", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": "b", "blockHash": "ab", "docHash": "cd", "contentVersion": -1, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": "b", "blockHash": "ab", "docHash": "cd", "contentVersion": 0, "target": "page", "reason": "typo"})", "none"},
      // Both edges of the sizes: 64 bytes of id, 16 characters of block id, 32 of each hash, version 0;
      // a quote is cut to 500 characters, a page label to 120, a comment to 1000; an anchor of
      // exactly 2000 bytes stays; an online that is no boolean is false.
      {R"({"handoutId": " )" + std::string(64, 'h') + R"( ", "blockId": ")" + std::string(16, 'b') + R"(", "blockHash": ")" +
           std::string(32, 'a') + R"(", "docHash": ")" + std::string(32, 'd') +
           R"(", "contentVersion": 0, "online": "yes", "target": "page", "reason": "other", "comment": ")" +
           std::string(1001, 'c') + R"(", "pageLabel": ")" + std::string(121, 'p') + R"("})",
       R"({"handout_id":")" + std::string(64, 'h') + R"(","block_id":")" + std::string(16, 'b') + R"(","block_hash":")" +
           std::string(32, 'a') + R"(","doc_hash":")" + std::string(32, 'd') +
           R"(","content_version":0,"online":false,"target":"page","reason":"other","comment":")" + std::string(1000, 'c') +
           R"(","page_label":")" + std::string(120, 'p') + R"("})"},
      {R"({"handoutId": ")" + std::string(65, 'h') + R"(", "blockId": "b", "blockHash": "ab", "docHash": "cd", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": "b", "blockHash": ")" + std::string(33, 'a') + R"(", "docHash": "cd", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": "b", "blockHash": "ab", "docHash": ")" + std::string(33, 'd') + R"(", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {R"({"handoutId": "h1", "blockId": "b", "blockHash": "aB", "docHash": "cd", "contentVersion": 7, "target": "page", "reason": "other"})", "none"},
      {"{" + base + R"(, "target": "text", "quote": ")" + std::string(501, 'w') + R"(", "anchor": {"x": ")" +
           std::string(1992, 'x') + R"("}})",
       head + R"("online":false,"target":"text","reason":"confusing","quote":")" + std::string(500, 'w') +
           R"(","anchor":{"x":")" + std::string(1992, 'x') + R"("}})"},
  };
  for (const auto& [body, want] : cases) {
    // A body that does not parse as JSON counts as refused, and handout_backend is not called for
    // it.
    auto parsed = json::parse_json(body);
    const std::string got = parsed ? handout_backend(body) : "none";
    EXPECT_EQ(got, want) << body;
  }
}

}  // namespace
}  // namespace vexa::routes
