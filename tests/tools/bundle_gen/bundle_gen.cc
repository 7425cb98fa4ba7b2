/*
 * Builds an exam bundle in memory from a BundleSpec. generate_bundle fills a JSON document with
 * linked rows and collects images and handout documents as separate zip members. Rows refer to
 * each other through ids computed from running numbers, so the loops share counters and id
 * lambdas. Nothing is serialised until zip() runs, which lets drop_question and fixture_zip alter
 * the data or the members first. fixture_zip starts from a generated bundle, applies the deviation
 * its name asks for and packs the result.
 */
#include "bundle_gen/bundle_gen.h"

#include <algorithm>
#include <stdexcept>

namespace vexa::testing {
namespace {

std::string n(std::string_view prefix, long long i) { return std::string(prefix) + std::to_string(i); }

// Small, distinct bytes that start like a PNG file.
std::string image_bytes(int index, int size) {
  // The signature is 8 bytes long, so the filler loop starts at i = 8 and does not run at all for
  // a size of 8 or less.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = static_cast<int>(bytes.size()); i < size; ++i) {
    // Image 1 has (31 + 56) & 0xff = 87 at i = 8. Because 31 is odd, two images whose indexes
    // differ by less than 256 differ in every filler byte; indexes 256 apart repeat.
    bytes.push_back(static_cast<char>((index * 31 + i * 7) & 0xff));
  }
  // Cuts the signature for small sizes (size 4 keeps the first four bytes) and gives one byte for
  // zero or negative sizes.
  bytes.resize(static_cast<std::size_t>(std::max(size, 1)));
  return bytes;
}

std::string image_ref(int k) { return "pics/img" + std::to_string(k) + ".png"; }

}  // namespace

std::vector<ZipMember> GeneratedBundle::all_members() const {
  std::vector<ZipMember> all;
  all.reserve(members.size() + 1);
  // The JSON text is made at call time, so edits to `data` show up in the next archive.
  all.push_back(ZipMember{"data.json", json::write_json(data)});
  all.insert(all.end(), members.begin(), members.end());
  return all;
}

std::string GeneratedBundle::zip() const { return build_zip(all_members()); }

std::string generated_handout_id(const BundleSpec& spec, int k) {
  if (spec.handout_ids == HandoutIds::Readable) return "h" + std::to_string(k);
  std::string digits = std::to_string(k);
  // k = 7 becomes eleven zeros and "7". The min keeps the unsigned subtraction from wrapping if
  // the digits ever outgrow the field.
  return "00000000-0000-4000-8000-" + std::string(12 - std::min<std::size_t>(12, digits.size()), '0') + digits;
}

GeneratedBundle generate_bundle(const BundleSpec& spec) {
  // The id of content row k of a kind, readable or as a UUID (see ContentIds).
  auto id = [&spec](std::string_view prefix, int kind, long long k) {
    if (spec.content_ids == ContentIds::Readable) return n(prefix, k);
    const std::string digits = std::to_string(k);
    // The kind is padded to two digits, so qid(12) ends in "8004-000000000012" while tid(12) ends
    // in "8002-000000000012": equal row numbers of different kinds never collide.
    return "00000000-0000-4000-80" + std::string(kind < 10 ? "0" : "") + std::to_string(kind) + "-" +
           std::string(12 - std::min<std::size_t>(12, digits.size()), '0') + digits;
  };
  auto sid = [&](long long k) { return id("s", 1, k); };
  auto tid = [&](long long k) { return id("t", 2, k); };
  auto stid = [&](long long k) { return id("st", 3, k); };
  auto qid = [&](long long k) { return id("q", 4, k); };
  auto oid = [&](long long i, long long j) {
    // The UUID form packs both numbers into one: option 3 of question 12 is 1203. Ids stay unique
    // only up to 100 options per question, since option 100 of question 0 would equal option 0 of
    // question 1.
    return spec.content_ids == ContentIds::Readable ? n("q" + std::to_string(i) + "-o", j) : id("", 5, i * 100 + j);
  };
  GeneratedBundle bundle;
  json::object& d = bundle.data;
  d["exam_code"] = spec.code;
  d["version"] = spec.version;
  d["version_major"] = spec.version;
  d["version_minor"] = 2;
  d["exam"] = json::object{{"id", spec.exam_id},
                           {"code", spec.code},
                           {"name", "Test exam " + spec.code},
                           {"description", "Generated for tests"},
                           {"display_order", 1},
                           {"label_style", "letter"},
                           {"short_name", spec.code},
                           {"allowed_question_types", json::array{"single", "select_n", "sata"}}};

  json::array subjects, topics, subtopics, questions, options, handouts;
  // These counters run across all parents, while display_order restarts in each. With two topics
  // per subject, subject 1 holds topics 2 and 3.
  int topic_count = 0;
  int subtopic_count = 0;
  for (int s = 0; s < spec.subjects; ++s) {
    subjects.push_back(json::object{{"id", sid(s)},
                                    {"exam_id", spec.exam_id},
                                    {"name", n("Subject ", s)},
                                    {"llm_context", n("context ", s)},
                                    {"display_order", s}});
    // topic_count advances only after the inner loop, so the subtopics below still name the topic
    // just added.
    for (int t = 0; t < spec.topics_per_subject; ++t, ++topic_count) {
      topics.push_back(json::object{{"id", tid(topic_count)},
                                    {"subject_id", sid(s)},
                                    {"name", n("Topic ", topic_count)},
                                    {"scope", "core"},
                                    {"display_order", t}});
      for (int u = 0; u < spec.subtopics_per_topic; ++u, ++subtopic_count) {
        subtopics.push_back(json::object{{"id", stid(subtopic_count)},
                                         {"topic_id", tid(topic_count)},
                                         {"name", n("Subtopic ", subtopic_count)},
                                         {"description", n("About subtopic ", subtopic_count)},
                                         {"display_order", u}});
      }
    }
  }

  const int per_topic = std::max(spec.subtopics_per_topic, 1);
  for (int i = 0; i < spec.questions; ++i) {
    json::object q;
    q["id"] = qid(i);
    if (subtopic_count > 0) {
      const int st = i % subtopic_count;
      q["subtopic_id"] = stid(st);
      // Subtopics were numbered topic by topic, so division finds the owner: with two per topic,
      // subtopic 5 belongs to topic 2.
      if (i % 3 != 2) q["topic_id"] = tid(st / per_topic);
    } else {
      q["topic_id"] = tid(0);
    }
    std::string stem = "Stem of question " + std::to_string(i) + ": which option is right?";
    if (spec.formula_stems) {
      // The length is tested between sentences, so a stem ends on a whole sentence and may run
      // past 600. The exponent shifts with the question: question 9 starts at 1 + 9 % 7 = 3.
      for (int k = 1; stem.size() < 600; ++k)
        stem += " In year " + std::to_string(k) + " the payment is $P_{" + std::to_string(k) +
                "} = \\frac{C}{(1 + r)^{" + std::to_string(k + i % 7) + "}}$, discounted.";
    }
    q["stem"] = stem;
    q["explanation"] = "Because of reason " + std::to_string(i) + ".";
    // The image count is checked first because the modulo would otherwise divide by zero.
    if (spec.images > 0 && i % 4 == 0) q["stem_image_paths"] = json::array{json::value(image_ref(i % spec.images))};
    if (spec.images > 0 && i % 4 == 1) q["stem_image_path"] = image_ref(i % spec.images);
    // Type 0 sets no question_type, so single-answer questions go out without that key.
    const int type = i % 3;
    if (type == 1) {
      q["question_type"] = "select_n";
      q["select_count"] = 2;
    } else if (type == 2) {
      q["question_type"] = "sata";
    }
    questions.push_back(std::move(q));

    for (int j = 0; j < spec.options_per_question; ++j) {
      // With four options, select_n marks 0 and 1, and sata marks 0 and 3. At least two options
      // are needed for select_count 2 to match the options marked correct.
      const bool correct = j == 0 || (type == 1 && j == 1) || (type == 2 && j == spec.options_per_question - 1);
      json::object o{{"id", oid(i, j)},
                     {"question_id", qid(i)},
                     {"text", "Option " + std::to_string(j) + " of question " + std::to_string(i)},
                     {"is_correct", correct}};
      // The image depends on j alone, so questions 0 and 5 share the same option images.
      if (spec.images > 0 && i % 5 == 0) o["image_path"] = image_ref(j % spec.images);
      options.push_back(std::move(o));
    }
  }

  for (int k = 0; k < spec.images; ++k) {
    // The JSON refers to "pics/img0.png" while the member is "images/pics/img0.png"; the prefix
    // exists only in the archive.
    bundle.members.push_back(ZipMember{"images/" + image_ref(k), image_bytes(k, spec.image_bytes), ZipMethod::Stored});
  }

  for (int k = 0; k < spec.handouts; ++k) {
    json::object h{{"id", generated_handout_id(spec, k)}, {"title", n("Handout ", k)}, {"display_order", k}};
    if (k == 0) {
      h["kind"] = "quick_reference";
      h["subject_id"] = sid(0);
    } else {
      // The conditional avoids a modulo by zero when there are no subtopics.
      h["subtopic_id"] = stid(subtopic_count > 0 ? k % subtopic_count : 0);
    }
    if (spec.handout_form == HandoutForm::Index) {
      h["hash"] = n("hash-", k);
    } else {
      // The file name uses "h<k>" even when the handout's id is a UUID.
      const std::string path = "handouts/docs/" + n("h", k) + ".json";
      h["path"] = path;
      bundle.members.push_back(ZipMember{path, R"({"blocks":[{"type":"p","text":"Handout )" + std::to_string(k) + "\"}]}"});
    }
    handouts.push_back(std::move(h));
  }

  d["subjects"] = std::move(subjects);
  d["topics"] = std::move(topics);
  d["subtopics"] = std::move(subtopics);
  d["questions"] = std::move(questions);
  d["question_options"] = std::move(options);
  d[spec.handout_form == HandoutForm::Index ? "handout_index" : "handout_docs"] = std::move(handouts);
  return bundle;
}

void drop_question(GeneratedBundle& bundle, std::string_view id) {
  auto remove_if = [](json::array& array, auto&& pred) {
    json::array kept;
    // Kept rows are moved into a new array in their old order, which then replaces the original.
    for (json::value& v : array) {
      if (!pred(v)) kept.push_back(std::move(v));
    }
    array = std::move(kept);
  };
  auto text_is = [](const json::value& v, std::string_view key, std::string_view want) {
    // A row whose key is absent or not a string does not match and therefore stays.
    const json::value* m = v.as_object().if_contains(key);
    return m != nullptr && m->is_string() && std::string_view(m->get_string()) == want;
  };
  // `id` must not view text inside bundle.data: this pass destroys the matching question, and the
  // next one reads `id` again. An unknown id removes nothing.
  remove_if(bundle.data["questions"].as_array(), [&](const json::value& v) { return text_is(v, "id", id); });
  remove_if(bundle.data["question_options"].as_array(),
            [&](const json::value& v) { return text_is(v, "question_id", id); });
}

std::vector<std::string_view> fixture_names() {
  // Each name listed here needs its own branch in fixture_zip, or asking for it throws.
  return {"no-data-json",     "float-version", "question-without-topic", "entry-declared-too-large",
          "entry-inflates-past-cap", "bzip2-member", "encrypted-member", "unsafe-names"};
}

std::string fixture_zip(std::string_view name, const BundleSpec& spec) {
  GeneratedBundle bundle = generate_bundle(spec);
  if (name == "no-data-json") return build_zip(bundle.members);
  if (name == "float-version") {
    // Only the JSON number kind changes; version_major keeps the integer.
    bundle.data["version"] = static_cast<double>(spec.version);
    return bundle.zip();
  }
  if (name == "question-without-topic") {
    json::object q{{"id", "q-orphan"}, {"subtopic_id", "st-unknown"}, {"stem", "Orphan question"}};
    bundle.data["questions"].as_array().push_back(std::move(q));
    return bundle.zip();
  }
  if (name == "entry-declared-too-large") {
    ZipMember big{"images/pics/big.png", "tiny"};
    // The content is four bytes; only the size in the headers claims 2^28 + 1.
    big.declared_size = 268'435'457;
    bundle.members.push_back(std::move(big));
    return bundle.zip();
  }
  if (name == "entry-inflates-past-cap") {
    ZipMember bomb{"images/pics/bomb.png", {}};
    // Here the inflated data really is that long, while the headers declare just 1024.
    bomb.zero_fill = 268'435'457;
    bomb.declared_size = 1024;
    bundle.members.push_back(std::move(bomb));
    return bundle.zip();
  }
  if (name == "bzip2-member") {
    // One bzip2 member sends the whole archive through libzip in build_zip.
    bundle.members.push_back(ZipMember{"images/pics/packed.png", std::string(4096, 'b'), ZipMethod::Bzip2});
    return bundle.zip();
  }
  if (name == "encrypted-member") {
    ZipMember secret{"images/pics/secret.png", std::string(512, 's')};
    secret.encrypted = true;
    bundle.members.push_back(std::move(secret));
    return bundle.zip();
  }
  if (name == "unsafe-names") {
    for (const char* bad : {"../../x.png", "/abs.png", "images/a\\b.png", "images/.hidden.png", "images/../../up.png"}) {
      bundle.members.push_back(ZipMember{bad, "not an image"});
    }
    return bundle.zip();
  }
  throw std::invalid_argument("unknown fixture: " + std::string(name));
}

}  // namespace vexa::testing
