// Quiz request bodies: the checks of each route's body, in the order the routes report them.
#include "quiz_bodies.h"

#include "vexa/base/ids.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <unordered_set>

namespace vexa::routes {

using quiz::QuestionRef;
using quiz::QuizAnswerRequest;
using quiz::QuizStartRequest;
namespace {

using Reason = std::unexpected<std::string>;

// Absent or JSON null.
bool absent(const json::value* v) { return v == nullptr || v->is_null(); }

// A JSON number written as an integer (no fraction, no exponent) that is not negative.
std::optional<std::uint64_t> unsigned_integer(const json::value& v) {
  // The parser keeps 5 as a signed integer and uses the unsigned kind only for values above the
  // signed range, so both kinds must be read. A value of 5.0 is a double and gives nothing.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// The type is tested first because get_string needs a value that really is a string. The result is
// a copy, independent of the body.
std::optional<std::string> id_text(const json::value& v) {
  if (!v.is_string() || !base::is_valid_id(v.get_string())) return std::nullopt;
  return std::string(v.get_string());
}

// An optional id member: absent/null gives none; otherwise must be a valid id. false = invalid.
bool optional_id(const json::object& body, std::string_view key, std::optional<std::string>& out) {
  // When the member is absent, out is not touched; when it is invalid, out ends up empty and the
  // caller must stop.
  const json::value* v = body.if_contains(key);
  if (absent(v)) return true;
  out = id_text(*v);
  return out.has_value();
}

// An optional member that must be one of the given texts when present and not null.
bool one_of(const json::object& body, std::string_view key,
            std::initializer_list<std::string_view> allowed, std::string& out) {
  // On absence the caller's value stays as it was, so the request's own default survives. On a
  // refusal out is not written either.
  const json::value* v = body.if_contains(key);
  if (absent(v)) return true;
  if (!v->is_string()) return false;
  std::string_view s = v->get_string();
  if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) return false;
  out = std::string(s);
  return true;
}

// Array of at most `max` valid ids, first occurrences kept.
std::optional<std::vector<std::string>> id_list(const json::value& v, std::size_t max) {
  // The limit applies to the array as sent, before repeats are dropped: with a limit of 10, eleven
  // copies of one id are refused.
  if (!v.is_array() || v.get_array().size() > max) return std::nullopt;
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const json::value& e : v.get_array()) {
    if (!e.is_string() || !base::is_valid_id(e.get_string())) return std::nullopt;
    // The set holds views into the body's strings, which outlive this call, so only the ids that
    // are kept get copied. For example, a, b, a gives a, b.
    if (seen.insert(std::string_view(e.get_string())).second) out.emplace_back(e.get_string());
  }
  return out;
}

// Compares whole key names, case included. An empty object passes; missing members are left to the
// readers.
bool only_keys(const json::object& body, std::span<const std::string_view> keys) {
  for (const auto& member : body) {
    if (std::find(keys.begin(), keys.end(), member.key()) == keys.end()) return false;
  }
  return true;
}

// A new start member must be added here as well as read below, or the whole body is refused as
// "body". Keep the array size equal to the number of names: a larger one would leave empty entries
// that match an empty key.
constexpr std::array<std::string_view, 14> kStartKeys = {
    "mode",   "examId",      "subjectId", "topicId", "topicIds", "pool",       "length",
    "reveal", "durationMin", "slice",     "replace", "source",   "questionId", "fromSession"};
constexpr std::array<std::string_view, 6> kAnswerKeys = {"id",      "index",   "picks",
                                                         "submit",  "flagged", "current"};

// "+7" -> 7; digits only after an optional '+'; nothing for anything else or on overflow.
std::optional<std::uint64_t> unsigned_text(std::string_view s) {
  // Only one sign is removed, so "++7" fails at the second plus, and a lone "+" fails as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, so the next step cannot wrap. The largest value let through is
    // 1844674407370955160, and ten times that plus nine still fits in 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Gives both the kind and the longest id that kind allows, which the callers pass on to
// is_valid_id. On an unknown text max_length is not written, so it must not be used then.
std::optional<QuestionRef::Kind> ref_kind(const json::value* v, std::size_t& max_length) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view s = v->get_string();
  if (s == "quiz") {
    max_length = 100;
    return QuestionRef::Kind::Quiz;
  }
  if (s == "session") {
    max_length = 160;
    return QuestionRef::Kind::Session;
  }
  if (s == "mistake") {
    max_length = 64;
    return QuestionRef::Kind::Mistake;
  }
  return std::nullopt;
}

}  // namespace

// Checks run in a fixed order and the first failure names the reason: first each member by itself,
// then the rules between members, and last the clean-up that drops what the mode does not use.
// Moving a check changes which reason a body with several faults gets.
std::expected<QuizStartRequest, std::string> parse_quiz_start(const json::value& value) {
  if (!value.is_object()) return Reason("body");
  const json::object& body = value.get_object();
  if (!only_keys(body, kStartKeys)) return Reason("body");
  QuizStartRequest r;

  const json::value* mode = body.if_contains("mode");
  if (mode == nullptr || !mode->is_string()) return Reason("mode");
  r.mode = std::string(mode->get_string());
  if (r.mode != "practice" && r.mode != "random" && r.mode != "mock" && r.mode != "mistakes") {
    return Reason("mode");
  }
  const json::value* exam = body.if_contains("examId");
  if (exam == nullptr) return Reason("examId");
  auto exam_id = id_text(*exam);
  if (!exam_id) return Reason("examId");
  r.exam_id = std::move(*exam_id);
  if (!optional_id(body, "subjectId", r.subject_id)) return Reason("subjectId");
  if (!optional_id(body, "topicId", r.topic_id)) return Reason("topicId");
  // A missing or null list leaves topic_ids as it was, while an empty array is accepted as an
  // empty list.
  if (const json::value* v = body.if_contains("topicIds"); !absent(v)) {
    auto list = id_list(*v, 200);
    if (!list) return Reason("topicIds");
    r.topic_ids = std::move(*list);
  }
  // The limit depends on the mode, so the mode must be read first: 230 questions are accepted for
  // a mock and refused for practice. The length is required and has no default.
  const std::uint64_t max_length = r.mode == "mock" ? 250 : 200;
  const json::value* length = body.if_contains("length");
  auto n = length ? unsigned_integer(*length) : std::nullopt;
  if (!n || *n < 1 || *n > max_length) return Reason("length");
  r.length = *n;
  if (!one_of(body, "pool", {"all", "wrong"}, r.pool)) return Reason("pool");
  if (!one_of(body, "reveal", {"each", "end"}, r.reveal)) return Reason("reveal");
  if (!one_of(body, "slice", {"freshest", "longestUntouched"}, r.slice)) return Reason("slice");
  if (const json::value* v = body.if_contains("replace"); !absent(v)) {
    if (!v->is_bool()) return Reason("replace");
    r.replace = v->get_bool();
  }
  const json::value* duration = body.if_contains("durationMin");
  if (r.mode == "mock") {
    // A mock without a duration gets 60 minutes. One that is sent must lie between 5 and 360, both
    // included.
    r.duration_min = 60;
    if (!absent(duration)) {
      auto minutes = unsigned_integer(*duration);
      if (!minutes || *minutes < 5 || *minutes > 360) return Reason("durationMin");
      r.duration_min = *minutes;
    }
  } else if (!absent(duration)) {
    // Outside a mock a duration is refused, not ignored; an explicit null still counts as not
    // sent.
    return Reason("durationMin");
  }
  if (!one_of(body, "source", {"topic", "bookmarks"}, r.source)) return Reason("source");
  // Bookmarks go only with practice and do not combine with a single topic. This has to run before
  // the clean-up below, which resets topic_id in the other modes.
  if (r.source == "bookmarks" && (r.mode != "practice" || r.topic_id)) return Reason("source");
  if (!optional_id(body, "questionId", r.question_id)) return Reason("questionId");
  // Asking for one question is a mistakes run of exactly that question, so a length of 5 or a list
  // of topics contradicts it.
  if (r.question_id && (r.mode != "mistakes" || r.length != 1 || !r.topic_ids.empty())) {
    return Reason("questionId");
  }
  if (const json::value* v = body.if_contains("fromSession"); !absent(v)) {
    if (!v->is_string()) return Reason("fromSession");
    std::string_view s = v->get_string();
    // Checked by length and characters here, not through id_text, so the limit of 160 is stated in
    // place.
    if (s.size() > 160 || base::has_invalid_id_char(s)) return Reason("fromSession");
    // A run built from an earlier session takes its scope from that session, so a subject, a
    // question or topics beside it are refused.
    if (r.mode != "mistakes" || r.subject_id || r.question_id || !r.topic_ids.empty()) {
      return Reason("fromSession");
    }
    r.from_session = std::string(s);
  }
  // These rules need several members at once, so they run after each member has passed alone. A
  // random start without a subject but with a bad "reveal" is therefore told "reveal", not
  // "subjectId".
  if ((r.mode == "random" || r.mode == "mock") && !r.subject_id) return Reason("subjectId");
  if (r.mode == "practice" && r.source == "topic" && !r.topic_id) return Reason("topicId");
  if (r.mode != "practice" && r.pool != "all") return Reason("pool");

  // Practice works on one topic and the other modes on a list, so the member that does not apply
  // is dropped silently. It was still checked above: a malformed topicIds refuses a practice start
  // too.
  if (r.mode == "practice") {
    r.topic_ids.clear();
  } else {
    r.topic_id.reset();
  }
  // A mock shows its answers at the end whatever the client sent, so "each" is overwritten and not
  // refused.
  if (r.mode == "mock") {
    r.reveal = "end";
  } else {
    r.duration_min.reset();
  }
  return r;
}

// Unlike the start reader, null does not count as absent here: a null "picks" or "submit" is
// refused under its own name. Only id and index are required.
std::expected<QuizAnswerRequest, std::string> parse_quiz_answer(const json::value& value) {
  if (!value.is_object()) return Reason("body");
  const json::object& body = value.get_object();
  if (!only_keys(body, kAnswerKeys)) return Reason("body");
  QuizAnswerRequest r;
  const json::value* id = body.if_contains("id");
  auto id_value = id ? id_text(*id) : std::nullopt;
  if (!id_value) return Reason("id");
  r.id = std::move(*id_value);
  const json::value* index = body.if_contains("index");
  // No upper limit is set on the index here, since the number of questions is not known from the
  // body.
  auto i = index ? unsigned_integer(*index) : std::nullopt;
  if (!i) return Reason("index");
  r.index = *i;
  if (const json::value* v = body.if_contains("picks")) {
    auto list = id_list(*v, 10);
    if (!list) return Reason("picks");
    r.picks = std::move(*list);
  }
  if (const json::value* v = body.if_contains("submit")) {
    if (!v->is_bool()) return Reason("submit");
    r.submit = v->get_bool();
  }
  if (const json::value* v = body.if_contains("flagged")) {
    if (!v->is_bool()) return Reason("flagged");
    r.flagged = v->get_bool();
  }
  if (const json::value* v = body.if_contains("current")) {
    auto c = unsigned_integer(*v);
    // The request stores a signed number, so anything above INT64_MAX is refused before the cast,
    // which would otherwise turn it negative.
    if (!c || *c > static_cast<std::uint64_t>(INT64_MAX)) return Reason("current");
    r.current = static_cast<std::int64_t>(*c);
  }
  return r;
}

std::optional<quiz::GuidedAnswerRequest> parse_guided_answer(const json::value& value) {
  // Runs the full check only for its verdict. The unchecked reads below depend on it: at() and the
  // get calls expect members that are present and of the right type, so a rule loosened in
  // parse_quiz_answer must be reflected here.
  if (!parse_quiz_answer(value)) return std::nullopt;
  const json::object& body = value.get_object();
  quiz::GuidedAnswerRequest r;
  r.id = std::string(body.at("id").get_string());
  r.index = *unsigned_integer(body.at("index"));
  if (const json::value* v = body.if_contains("picks")) {
    // The list is created before it is filled, so an empty array stays distinct from a missing
    // one. The picks are read again from the body because the checked request has already lost its
    // repeats.
    r.picks.emplace();
    for (const json::value& pick : v->get_array()) r.picks->emplace_back(pick.get_string());
  }
  if (const json::value* v = body.if_contains("submit")) r.submit = v->get_bool();
  if (const json::value* v = body.if_contains("flagged")) r.flagged = v->get_bool();
  if (const json::value* v = body.if_contains("current")) r.current = static_cast<std::int64_t>(*unsigned_integer(*v));
  return r;
}

// Here the index arrives as text, so "12" and "+12" both give 12 while a JSON number is refused.
// The accepted range is 0 to 299.
std::optional<QuestionRef> parse_ask_question(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& body = value.get_object();
  const json::value* i = body.if_contains("i");
  if (i == nullptr || !i->is_string()) return std::nullopt;
  auto index = unsigned_text(i->get_string());
  if (!index || *index >= 300) return std::nullopt;
  std::size_t max_length = 0;
  auto kind = ref_kind(body.if_contains("from"), max_length);
  if (!kind) return std::nullopt;
  const json::value* src = body.if_contains("src");
  if (src == nullptr || !src->is_string() || !base::is_valid_id(src->get_string(), max_length)) {
    return std::nullopt;
  }
  QuestionRef ref;
  ref.kind = *kind;
  // A mistake is found by its id alone, so its index becomes 0. The index sent must still be
  // present and in range, or the reference is refused above.
  ref.index = *kind == QuestionRef::Kind::Mistake ? 0 : *index;
  ref.id = std::string(src->get_string());
  return ref;
}

// The index is not part of the path, so the link leads to the quiz or session and not to one
// question in it. A mistake with id "q7" gives "/review/mistakes?q=q7".
std::string back_path(const QuestionRef& ref) {
  switch (ref.kind) {
    case QuestionRef::Kind::Quiz: return "/quiz/" + ref.id;
    case QuestionRef::Kind::Session: return "/quiz/session/" + ref.id;
    case QuestionRef::Kind::Mistake: return "/review/mistakes?q=" + ref.id;
  }
  return {};
}

// Follows the same steps as parse_ask_question with other member names, and with the index as a
// JSON number instead of text.
std::optional<QuestionRef> parse_question_ref(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& body = value.get_object();
  const json::value* i = body.if_contains("index");
  auto index = i ? unsigned_integer(*i) : std::nullopt;
  if (!index || *index > 299) return std::nullopt;
  std::size_t max_length = 0;
  auto kind = ref_kind(body.if_contains("source"), max_length);
  if (!kind) return std::nullopt;
  // The name of the id member depends on the kind, so a body with source "session" that carries
  // only "quizId" is refused.
  const char* id_key = *kind == QuestionRef::Kind::Quiz      ? "quizId"
                       : *kind == QuestionRef::Kind::Session ? "sessionId"
                                                             : "questionId";
  const json::value* id = body.if_contains(id_key);
  if (id == nullptr || !id->is_string() || !base::is_valid_id(id->get_string(), max_length)) {
    return std::nullopt;
  }
  QuestionRef ref;
  ref.kind = *kind;
  ref.index = *kind == QuestionRef::Kind::Mistake ? 0 : *index;
  ref.id = std::string(id->get_string());
  return ref;
}

std::optional<ResumeBody> parse_resume_body(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return std::nullopt;
  const json::value* id = o->if_contains("sessionId");
  if (id == nullptr || !id->is_string() || id->get_string().empty() || id->get_string().size() > 160) {
    return std::nullopt;
  }
  // Starts with replace as false, so only an explicit true turns it on.
  ResumeBody request{std::string(id->get_string()), false};
  // A null replace means false, like a missing one; any other non-boolean is refused.
  if (const json::value* replace = o->if_contains("replace"); replace && !replace->is_null()) {
    if (!replace->is_bool()) return std::nullopt;
    request.replace = replace->get_bool();
  }
  return request;
}

}  // namespace vexa::routes
