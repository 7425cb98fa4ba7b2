// Exam bundles for tests, benchmarks and demos: a valid bundle of any size, built as an
// editable data.json plus member files, and the broken bundles the reader must refuse.
//
// Everything is deterministic: the same spec gives the same bytes. Ids are readable
// ("q12", "q12-o3", "st4") so tests can name rows directly.
#pragma once

#include "bundle_gen/zip_writer.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::testing {

enum class HandoutForm { Index, Docs };
// Readable handout ids ("h<k>") for tests that name rows, or UUIDs as the product's content
// has them (the handout routes take only UUIDs, so demos and window tests need these).
enum class HandoutIds { Readable, Uuid };
// Readable content ids ("s<k>", "t<k>", "st<k>", "q<i>", "q<i>-o<j>"), or UUIDs as the product's
// content has them (what must travel between devices, such as a running quiz, names only UUIDs):
// "00000000-0000-4000-80<kind>-<k as 12 decimal digits>" with kind 01 subjects, 02 topics, 03
// subtopics, 04 questions and 05 options (k = i * 100 + j).
enum class ContentIds { Readable, Uuid };

struct BundleSpec {
  std::string code = "TEST";
  std::int64_t version = 1;
  std::string exam_id = "exam-TEST";
  int subjects = 2;
  int topics_per_subject = 2;
  int subtopics_per_topic = 2;
  int questions = 12;
  int options_per_question = 4;
  int images = 4;          // members images/pics/img<k>.png
  int image_bytes = 96;    // bytes per image
  int handouts = 2;
  HandoutForm handout_form = HandoutForm::Index;
  HandoutIds handout_ids = HandoutIds::Readable;
  ContentIds content_ids = ContentIds::Readable;
  bool formula_stems = false;  // long stems with a formula every 50 or so characters
};

// The id of generated handout k: "h<k>", or "00000000-0000-4000-8000-<k as 12 decimal digits>".
std::string generated_handout_id(const BundleSpec& spec, int k);

// Question i (0-based), with ids "q<i>" and options "q<i>-o<j>":
// - subtopic "st<i mod subtopics>"; every third question (i % 3 == 2) has no topic_id and takes
//   its topic from the subtopic;
// - type by i % 3: 0 single (option 0 correct), 1 select_n with select_count 2 (options 0 and 1),
//   2 sata (options 0 and the last);
// - questions with i % 4 == 0 carry stem_image_paths ["pics/img<i mod images>.png"], with
//   i % 4 == 1 a single stem_image_path; when there are images.
// - with formula_stems, each stem runs to about 600 characters of sentences holding a formula each
//   ("... is $P_{k} = \frac{C}{(1 + r)^{k}}$, ..."), so a cut after 280 falls inside a formula in
//   some stems and between formulas in the others.
// Option j of every question with i % 5 == 0 carries image_path "pics/img<j mod images>.png".
// Handouts "h<k>" (see generated_handout_id): h0 is a quick_reference of subject "s0", the others belong to subtopic
// "st<k mod subtopics>". Index form: "handout_index" with hashes; docs form: "handout_docs"
// with "path": "handouts/docs/h<k>.json" and those member files.
struct GeneratedBundle {
  json::object data;               // data.json, editable before writing
  std::vector<ZipMember> members;  // images and handout documents (data.json excluded)

  // data.json first, then the other members.
  std::vector<ZipMember> all_members() const;
  std::string zip() const;
};

GeneratedBundle generate_bundle(const BundleSpec& spec);

// Removes question `id` and its options from data.json.
void drop_question(GeneratedBundle& bundle, std::string_view id);

// The broken bundles named by the checks of the reader, by name:
//   "no-data-json"            the bundle without its data.json member
//   "float-version"           data.json "version": 3.0 (spec.version should be 3)
//   "question-without-topic"  a question with neither topic_id nor a known subtopic
//   "entry-declared-too-large" a member whose header declares 268,435,457 bytes
//   "entry-inflates-past-cap" a deflated member declaring 1,024 bytes that inflates to 268,435,457 zeros
//   "bzip2-member"            an image compressed with bzip2
//   "encrypted-member"        an image encrypted with AES-256
//   "unsafe-names"            a valid bundle plus members named "../../x.png", "/abs.png",
//                             "images/a\\b.png", "images/.hidden.png", "images/../../up.png"
std::vector<std::string_view> fixture_names();
// The fixture's archive bytes; throws std::invalid_argument for an unknown name.
std::string fixture_zip(std::string_view name, const BundleSpec& spec);

}  // namespace vexa::testing
