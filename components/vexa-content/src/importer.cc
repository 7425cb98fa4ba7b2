/*
 * Installs a bundle into the store as a whole or not at all. import_bundle_file reads the archive,
 * run_import_job opens a write frame inside a store job, and import_bundle does the work on that
 * connection. The import first marks the exam's content inactive, then upserts the outline,
 * questions, options and handouts, so whatever the bundle no longer holds stays inactive. Answer
 * keys are read before the first question is written and compared at the end, which yields the
 * changed keys. An error at any step rolls back all of it.
 */
#include "vexa/content/importer.h"

#include "vexa/base/try.h"
#include "vexa/content/bundle_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>

namespace vexa::content {
namespace {

using store::Connection;
using store::StoreResult;

BundleError store_failure(store::StoreError error) { return BundleError::from_store(std::move(error)); }

// A storage result as the import's result.
template <class T>
BundleResult<T> stored(StoreResult<T> result) {
  if (!result) return std::unexpected(store_failure(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

void report(const ExamProgress& progress, float fraction) {
  // The callback may be unset. Done is not sent from here but by run_import_job, once the frame
  // has succeeded.
  if (progress) progress(ExamPhase::Installing, fraction);
}

// The compact JSON list of asset paths, or NULL when there are none.
std::optional<std::string> image_paths_json(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return texts_to_json(paths);
}

// Fills the single-path column beside the JSON list. The view points into the vector, which must
// live until the row has been written.
std::optional<std::string_view> first_path(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return std::string_view(paths.front());
}

// Gives answer keys one form, so that == compares them as sets: b, a, b becomes a, b.
void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Required arrays of data.json, checked in their fixed order.
struct BundleArrays {
  const json::array* subjects = nullptr;
  const json::array* topics = nullptr;
  const json::array* subtopics = nullptr;
  const json::array* questions = nullptr;
  const json::array* options = nullptr;
};

BundleResult<BundleArrays> read_arrays(const json::value& data) {
  BundleArrays arrays;
  // The order decides which error is reported: data lacking both topics and question_options is
  // refused for topics. The pointers filled in refer into data, so it must outlive them.
  const std::pair<std::string_view, const json::array**> order[] = {
      {"subjects", &arrays.subjects},   {"topics", &arrays.topics},
      {"subtopics", &arrays.subtopics}, {"questions", &arrays.questions},
      {"question_options", &arrays.options},
  };
  for (const auto& [key, slot] : order) {
    VEXA_TRY_ASSIGN(auto array, required_array(data, key));
    *slot = array;
  }
  return arrays;
}

// A parent-linked record (subject, topic, subtopic): id, parent, name, one optional text and
// display_order, read in that order and upserted.
BundleResult<void> upsert_outline_records(Connection& tx, OutlineUpsert::Table table, const json::array& records,
                                          std::string_view record_name, std::string_view parent_key,
                                          std::string_view extra_key) {
  // Opened once and used for all the records of the table.
  VEXA_TRY_ASSIGN(auto upsert, stored(OutlineUpsert::open(tx, table)));
  for (const json::value& record : records) {
    VEXA_TRY_ASSIGN(auto id, required_text(record, "id", record_name));
    VEXA_TRY_ASSIGN(auto parent, required_text(record, parent_key, record_name));
    VEXA_TRY_ASSIGN(auto name, required_text(record, "name", record_name));
    // An absent extra text is written as absent, whereas a missing id, parent or name ends the
    // import.
    const std::optional<std::string_view> extra = json_text(record, extra_key);
    const std::int64_t display_order = json_display_order(record);
    if (auto done = stored(upsert.write(OutlineRow{id, parent, name, extra, display_order})); !done) return done;
  }
  return {};
}

}  // namespace

// For select_n a count of 3 needs exactly 3 correct options, and an absent, zero or negative count
// fits nothing. The test for a positive value comes before the unsigned cast, which would turn a
// negative count into a huge one. For sata one or more will do, and every other type needs exactly
// one.
bool answer_count_fits(const QuestionTypeInfo& info, std::size_t correct_count) {
  if (info.question_type == "select_n") {
    return info.select_count && *info.select_count > 0 &&
           static_cast<std::uint64_t>(*info.select_count) == correct_count;
  }
  if (info.question_type == "sata") return correct_count >= 1;
  return correct_count == 1;
}

// Must run before the import writes questions or options, otherwise it would read the new keys and
// no change would show.
BundleResult<AnswerKeySnapshot> snapshot_answer_keys(Connection& tx, std::string_view exam_id) {
  auto snapshot = stored(read_answer_keys(tx, exam_id));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  for (auto& [question, options] : snapshot->correct) sort_unique(options);
  return snapshot;
}

BundleResult<ImportOutcome> import_bundle(Connection& tx, std::string_view code, std::int64_t version,
                                          const BundleContents& contents, const ExamProgress& progress) {
  const json::value& data = contents.data;
  const ImageMap& images = contents.image_map;

  // 1. The exam record and the required arrays, in their fixed order, then the rest.
  const json::value* exam = data.is_object() ? data.get_object().if_contains("exam") : nullptr;
  // Data that is not an object also ends here; an exam that is present but not an object is
  // reported as "exam.id" instead.
  if (exam == nullptr) return std::unexpected(BundleError::invalid("exam missing"));
  if (!exam->is_object()) return std::unexpected(BundleError::invalid("exam.id"));
  VEXA_TRY_ASSIGN(auto exam_id, required_text(*exam, "id", "exam"));
  auto arrays = read_arrays(data);
  if (!arrays) return std::unexpected(std::move(arrays.error()));
  const std::vector<HandoutRecord> handouts = read_handout_records(data, code, version);
  // Used below for questions that name a subtopic but no topic. It must stay unchanged through
  // that loop, because topic_id may then be a view of a string in this map.
  const std::unordered_map<std::string, std::string> topic_of_subtopic = subtopic_topics(*arrays->subtopics);
  const std::vector<std::string> allowed_types = allowed_question_types(*exam);
  VEXA_TRY_ASSIGN(auto exam_code, required_text(*exam, "code", "exam"));
  VEXA_TRY_ASSIGN(auto exam_name, required_text(*exam, "name", "exam"));
  const std::optional<std::string_view> description = json_text(*exam, "description");
  const std::int64_t exam_display_order = json_display_order(*exam);
  const std::string_view label_style = json_text(*exam, "label_style").value_or("letter");
  const std::string allowed_types_json = texts_to_json(allowed_types);
  const std::optional<std::string_view> short_name = json_text(*exam, "short_name");

  // 2. The exam row.
  VEXA_TRY(stored(upsert_exam(tx, ExamRow{exam_id, exam_code, exam_name, description, exam_display_order,
                                           version, label_style, allowed_types_json, short_name})));

  // 3. Everything of the exam inactive; the upserts below reactivate what the bundle holds.
  VEXA_TRY(stored(deactivate_exam_content(tx, exam_id)));
  // The fractions are fixed marks between steps, not measured work; everything they cover can
  // still be rolled back.
  report(progress, 0.4f);

  // 5. The answer keys as installed before any question or option is written.
  VEXA_TRY_ASSIGN(auto snapshot, snapshot_answer_keys(tx, exam_id));

  // 6-8. Subjects, topics, subtopics.
  using Outline = OutlineUpsert::Table;
  VEXA_TRY(upsert_outline_records(tx, Outline::Subjects, *arrays->subjects, "subject", "exam_id", "llm_context"));
  VEXA_TRY(upsert_outline_records(tx, Outline::Topics, *arrays->topics, "topic", "subject_id", "scope"));
  VEXA_TRY(upsert_outline_records(tx, Outline::Subtopics, *arrays->subtopics, "subtopic", "topic_id", "description"));
  report(progress, 0.55f);

  // 10. Questions.
  std::unordered_map<std::string, QuestionTypeInfo> new_types;
  new_types.reserve(arrays->questions->size());
  {
    VEXA_TRY_ASSIGN(auto upsert, stored(QuestionUpsert::open(tx)));
    for (const json::value& question : *arrays->questions) {
      VEXA_TRY_ASSIGN(auto id, required_text(question, "id", "question"));
      const std::optional<std::string_view> subtopic_id = json_text(question, "subtopic_id");
      std::optional<std::string_view> topic_id = json_text(question, "topic_id");
      // The question's own topic_id wins. Without one, a question under subtopic s2 takes the
      // topic that s2 belongs to in this bundle.
      if (!topic_id && subtopic_id) {
        if (auto it = topic_of_subtopic.find(std::string(*subtopic_id)); it != topic_of_subtopic.end()) {
          topic_id = it->second;
        }
      }
      // Neither given nor found through the subtopic: one such question refuses the whole bundle.
      if (!topic_id) {
        return std::unexpected(BundleError::invalid("question " + std::string(id) + " has no topic"));
      }
      const std::vector<std::string> stem_images =
          resolve_image_refs(question, "stem_image_paths", "stem_image_path", images, code, version);
      const std::vector<std::string> explanation_images =
          resolve_image_refs(question, "explanation_image_paths", "explanation_image_path", images, code, version);
      const std::string_view question_type = question_type_name(question);
      const std::optional<std::int64_t> select_count = json_number(question, "select_count");
      VEXA_TRY_ASSIGN(auto stem, required_text(question, "stem", "question"));
      // An absent explanation is stored as an empty text, while an absent stem is an error.
      const std::string_view explanation = json_text(question, "explanation").value_or("");
      VEXA_TRY(stored(upsert.write(QuestionRow{id, *topic_id, subtopic_id, stem, first_path(stem_images),
                                                image_paths_json(stem_images), explanation,
                                                first_path(explanation_images),
                                                image_paths_json(explanation_images), question_type,
                                                select_count})));
      // Kept for the comparison of answer keys below; a repeated id ends up with the type of its
      // last record.
      new_types.insert_or_assign(std::string(id), QuestionTypeInfo{std::string(question_type), select_count});
    }
  }
  report(progress, 0.75f);

  // 12. Options; display order is the position in the whole array.
  std::unordered_map<std::string, std::vector<std::string>> new_correct;
  {
    VEXA_TRY_ASSIGN(auto upsert, stored(OptionUpsert::open(tx)));
    std::int64_t position = 0;
    for (const json::value& option : *arrays->options) {
      VEXA_TRY_ASSIGN(auto id, required_text(option, "id", "option"));
      VEXA_TRY_ASSIGN(auto question_id, required_text(option, "question_id", "option"));
      const std::vector<std::string> option_images =
          resolve_image_refs(option, "image_paths", "image_path", images, code, version);
      const bool is_correct = json_flag(option, "is_correct");
      VEXA_TRY_ASSIGN(auto text, required_text(option, "text", "option"));
      VEXA_TRY(stored(upsert.write(OptionRow{id, question_id, text, first_path(option_images),
                                              image_paths_json(option_images), is_correct, position})));
      // Counts over all questions together: options listed for q1, q2, q1 get 0, 1 and 2. The two
      // of q1 have a gap between them but keep their order.
      ++position;
      // A question without a correct option gets no entry, so it cannot appear among the changed
      // keys.
      if (is_correct) new_correct[std::string(question_id)].emplace_back(id);
    }
  }

  // 13. Changed answer keys: only questions known before and after whose new key suits their type.
  ImportOutcome outcome;
  for (auto& [question_id, correct] : new_correct) {
    // The snapshot's lists were put in the same form, so a bundle that only lists the same options
    // in another order shows no change.
    sort_unique(correct);
    const auto new_type = new_types.find(question_id);
    const auto old_type = snapshot.types.find(question_id);
    // A question that is new to the store has no earlier key that could have changed, and options
    // may name a question the bundle does not hold.
    if (new_type == new_types.end() || old_type == snapshot.types.end()) continue;
    // A key that does not suit the question's type is left out of the changes; the import itself
    // goes on.
    if (!answer_count_fits(new_type->second, correct.size())) continue;
    const auto old_correct = snapshot.correct.find(question_id);
    // A question installed earlier without any correct option counts as changed once it has one.
    const bool key_changed = old_correct == snapshot.correct.end() ? true : old_correct->second != correct;
    // The same options under another type, or with another select_count, are reported as well.
    if (key_changed || old_type->second != new_type->second) outcome.changed_keys.emplace(question_id, correct);
  }

  // 14. Handouts.
  {
    VEXA_TRY_ASSIGN(auto upsert, stored(HandoutUpsert::open(tx)));
    for (const HandoutRecord& handout : handouts) {
      VEXA_TRY(stored(upsert.write(handout)));
    }
  }
  report(progress, 0.95f);

  // 16. The installed version.
  {
    // Data without these fields at version 7 is recorded as major 7, minor 0.
    const std::int64_t major = json_integer(data, "version_major").value_or(version);
    const std::int64_t minor = json_integer(data, "version_minor").value_or(0);
    VEXA_TRY(stored(record_bundle_imported(tx, code, version, major, minor)));
  }

  outcome.exam_id = std::string(exam_id);
  // The number of records in the array, so a repeated id counts each time.
  outcome.questions = arrays->questions->size();
  outcome.options = arrays->options->size();
  outcome.handouts = handouts.size();
  outcome.images = contents.images;
  outcome.files_reused = contents.files_reused;
  return outcome;
}

BundleResult<ImportOutcome> run_import_job(const store::StoreHandle& store, std::string code, std::int64_t version,
                                           BundleContents contents, ExamProgress progress) {
  using JobAnswer = BundleResult<ImportOutcome>;
  // The job owns the code, the contents and the callback, moved into it. Its answer has two
  // layers: the outer result tells whether the store job worked, the inner one whether the import
  // did.
  auto answer = store::run_store_job(
      store, [code = std::move(code), version, contents = std::move(contents),
              progress = std::move(progress)](Connection& tx) -> StoreResult<JobAnswer> {
        // The write frame commits only a whole import; a refused one is rolled back and its
        // error kept here.
        std::optional<BundleError> refused;
        auto framed = store::run_in_write_frame(tx, [&](Connection& c) -> StoreResult<ImportOutcome> {
          JobAnswer imported = import_bundle(c, code, version, contents, progress);
          if (imported) return std::move(*imported);
          // The frame's result can carry only a store error, so the real reason is put aside here
          // and the conversion error below merely makes the frame roll back.
          refused = std::move(imported.error());
          return std::unexpected(store::StoreError::conversion("import refused"));
        });
        if (refused) return JobAnswer(std::unexpected(std::move(*refused)));
        if (!framed) return JobAnswer(std::unexpected(store_failure(std::move(framed.error()))));
        // Sent after the frame has returned successfully, so Done means the import is committed.
        if (progress) progress(ExamPhase::Done, 1.0f);
        return JobAnswer(std::move(*framed));
      });
  if (!answer) return std::unexpected(store_failure(std::move(answer.error())));
  return std::move(*answer);
}

BundleResult<ImportOutcome> import_bundle_file(const store::StoreHandle& store, const std::filesystem::path& zip_path,
                                               std::string code, std::int64_t version, ExamProgress progress) {
  std::ifstream in(zip_path, std::ios::binary);
  // errno is read straight after the failed open, before another call can change it.
  if (!in) return std::unexpected(BundleError::io(zip_path.string() + ": " + std::strerror(errno)));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(BundleError::io("cannot read " + zip_path.string()));
  // Uses the default archive limits. The code is only viewed here, so it can still be moved into
  // the job below.
  VEXA_TRY_ASSIGN(auto bundle, read_bundle(bytes, code, version));
  // The archive is no longer needed once the bundle is read, so its memory is given up before the
  // import starts; clear alone would keep the capacity.
  bytes.clear();
  bytes.shrink_to_fit();
  return run_import_job(store, std::move(code), version, std::move(bundle.contents), std::move(progress));
}

}  // namespace vexa::content
