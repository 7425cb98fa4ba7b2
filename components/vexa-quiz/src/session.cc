// The quiz session document: its exact text form, its strict reader and its table row.
#include "vexa/quiz/session.h"
#include "vexa/base/try.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace vexa::quiz {
namespace {

using store::StoreError;
using store::StoreResult;

// ---- writing ----

void put_text(std::string& out, std::string_view s) { json::write_json_string(out, s); }
void put_int(std::string& out, std::int64_t v) { out += std::to_string(v); }
// Writes no comma of its own, so the caller must place the separator before each key after the
// first.
void put_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // declared keys need no escaping
  out += "\":";
}
// An empty optional becomes null, so the key the caller has already written still gets a value;
// read_opt_int turns that null back into an empty optional.
void put_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) {
    put_int(out, *v);
  } else {
    out += "null";
  }
}
void put_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    put_text(out, *v);
  } else {
    out += "null";
  }
}
// The comma goes before each element except the first, so an empty list comes out as [] and no
// trailing comma can appear.
void put_texts(std::string& out, std::span<const std::string> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    put_text(out, list[i]);
  }
  out += ']';
}

// Unset members are left out here, not written as null as put_answer does. A config with only pool
// "x" and source "y" gives {"pool":"x","source":"y"}, and one with nothing set gives {}. A topic
// list that is set but empty is still written, as [], which keeps it distinct from an unset one.
void put_config(std::string& out, const QuizConfig& c) {
  out += '{';
  bool first = true;
  // Which member comes first depends on which ones are set, so the comma cannot be part of the key
  // text. The flag is shared by topicIds and the text members below.
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (c.topic_ids) {
    sep();
    put_key(out, "topicIds");
    put_texts(out, *c.topic_ids);
  }
  auto text_member = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    sep();
    put_key(out, key);
    put_text(out, *v);
  };
  text_member("pool", c.pool);
  text_member("slice", c.slice);
  text_member("source", c.source);
  text_member("fromSession", c.from_session);
  out += '}';
}

// All four keys are written whatever the state. Picks that are unset give null while an empty pick
// list gives [], and read_answer keeps the two apart.
void put_answer(std::string& out, const AnswerState& a) {
  out += "{\"p\":";
  if (a.picks) {
    put_texts(out, *a.picks);
  } else {
    out += "null";
  }
  out += ",\"r\":";
  out += a.revealed ? "true" : "false";
  out += ",\"a\":";
  put_opt_int(out, a.answered_at);
  out += ",\"t\":";
  put_opt_int(out, a.time_ms);
  out += '}';
}

void put_flagged(std::string& out, std::span<const std::int64_t> flagged) {
  out += '[';
  for (std::size_t i = 0; i < flagged.size(); ++i) {
    if (i) out += ',';
    put_int(out, flagged[i]);
  }
  out += ']';
}

// The key names must stay equal to those in read_score and read_item, where every one of them is
// required: a key renamed on one side only makes a written score fail with a missing field.
void put_score(std::string& out, const StoredScore& s) {
  out += "{\"correct\":";
  put_int(out, s.correct);
  out += ",\"total\":";
  put_int(out, s.total);
  out += ",\"earned\":";
  put_int(out, s.earned);
  out += ",\"possible\":";
  put_int(out, s.possible);
  out += ",\"answered\":";
  put_int(out, s.answered);
  out += ",\"durationMs\":";
  put_int(out, s.duration_ms);
  out += ",\"passingPercent\":";
  put_int(out, s.passing_percent);
  out += ",\"items\":[";
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (i) out += ',';
    out += "{\"e\":";
    put_int(out, s.items[i].earned);
    out += ",\"p\":";
    put_int(out, s.items[i].possible);
    out += ",\"f\":";
    out += s.items[i].full_marks ? "true" : "false";
    out += '}';
  }
  out += "]}";
}

// ---- reading ----

using Fail = std::unexpected<SessionReadError>;

// Returns a std::unexpected, which converts to a std::expected of whatever value type, so the same
// helper serves the readers of integers, lists and whole records.
Fail fail(std::string message) { return Fail(SessionReadError{std::move(message)}); }
Fail type_error(std::string_view key, std::string_view expected) {
  return fail("invalid type: expected " + std::string(expected) + " for field `" +
              std::string(key) + "`");
}
Fail missing(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

// A number may be held as signed or unsigned, and both are accepted as long as the value fits an
// int64: 9223372036854775807 passes, 9223372036854775808 held as unsigned is a range error. A
// value held as neither kind, such as a string or a double, is a type error.
std::expected<std::int64_t, SessionReadError> read_int(const json::value& v, std::string_view key) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    // The limit is cast to unsigned so that both sides compare as unsigned; past this test the
    // cast to int64 cannot change the value.
    if (v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(v.get_uint64());
    }
    return fail("invalid value: integer out of range for field `" + std::string(key) + "`");
  }
  return type_error(key, "i64");
}
// Only null means empty. A value of the wrong type still fails through read_int and is not treated
// as absent.
std::expected<std::optional<std::int64_t>, SessionReadError> read_opt_int(const json::value& v,
                                                                         std::string_view key) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  VEXA_TRY_ASSIGN(auto i, read_int(v, key));
  return std::optional<std::int64_t>{i};
}
std::expected<std::string, SessionReadError> read_text(const json::value& v, std::string_view key) {
  if (!v.is_string()) return type_error(key, "a string");
  return std::string(v.get_string());
}
std::expected<std::optional<std::string>, SessionReadError> read_opt_text(const json::value& v,
                                                                         std::string_view key) {
  if (v.is_null()) return std::optional<std::string>{};
  VEXA_TRY_ASSIGN(auto s, read_text(v, key));
  return std::optional<std::string>{std::move(s)};
}
// No conversion is made: 0, 1 and "true" are all type errors.
std::expected<bool, SessionReadError> read_bool(const json::value& v, std::string_view key) {
  if (!v.is_bool()) return type_error(key, "a boolean");
  return v.get_bool();
}
// One element that is not a string fails the whole list. Null is refused here too, so a caller
// whose member may be null has to test for it first, as read_config and read_answer do.
std::expected<std::vector<std::string>, SessionReadError> read_texts(const json::value& v,
                                                                    std::string_view key) {
  if (!v.is_array()) return type_error(key, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.get_array().size());
  for (const json::value& e : v.get_array()) {
    if (!e.is_string()) return type_error(key, "a sequence of strings");
    out.emplace_back(e.get_string());
  }
  return out;
}

// Walks the members of an object once: each declared key through `on_key` (which returns an
// error or nothing), undeclared keys skipped. Duplicates were refused by the parser.
template <std::size_t N, class OnKey>
std::expected<std::array<bool, N>, SessionReadError> read_members(
    const json::value& v, std::string_view record, const std::array<std::string_view, N>& keys,
    OnKey&& on_key) {
  if (!v.is_object()) return fail("invalid type: expected struct " + std::string(record));
  // Starts all false; the caller hands it to require when some of its keys must be present.
  std::array<bool, N> seen{};
  for (const auto& member : v.get_object()) {
    // The index k is the link between the key table and on_key: the callback receives the
    // position, not the name, so the order of a key table cannot change without its callback.
    for (std::size_t k = 0; k < N; ++k) {
      if (member.key() == keys[k]) {
        // Set for a key whose value is null as well, so presence and value are judged separately:
        // require sees only presence, and on_key decides whether null is allowed.
        seen[k] = true;
        VEXA_TRY(on_key(k, member.value()));
        break;
      }
    }
  }
  return seen;
}

// Reports the first gap in table order, whatever the order of the text: a score lacking both
// "items" and "total" is reported as missing `total`. It runs after the walk, so a present member
// with a bad value is reported before an absent one.
template <std::size_t N>
std::expected<void, SessionReadError> require(const std::array<bool, N>& seen,
                                              const std::array<std::string_view, N>& keys,
                                              const std::array<bool, N>& required) {
  for (std::size_t k = 0; k < N; ++k) {
    if (required[k] && !seen[k]) return missing(keys[k]);
  }
  return {};
}

using VoidResult = std::expected<void, SessionReadError>;

// Turns a typed reader's result into the VoidResult that on_key returns: the value goes into
// target, an error is passed on. This lets most members be read in one expression.
template <class T>
VoidResult assign(T& target, std::expected<T, SessionReadError> value) {
  VEXA_TRY_ASSIGN(target, std::move(value));
  return {};
}

// No member is required, so the seen flags are dropped and {} is a valid config. For each member
// null reads the same as leaving the key out.
std::expected<QuizConfig, SessionReadError> read_config(const json::value& v) {
  static constexpr std::array<std::string_view, 5> keys = {"topicIds", "pool", "slice", "source",
                                                           "fromSession"};
  QuizConfig c;
  VEXA_TRY(read_members(v, "QuizConfig", keys, [&](std::size_t k, const json::value& m) -> VoidResult {
    if (k == 0) {
      if (m.is_null()) {
        c.topic_ids.reset();
        return {};
      }
      VEXA_TRY_ASSIGN(auto list, read_texts(m, keys[k]));
      c.topic_ids = std::move(list);
      return {};
    }
    // Indexed by the position in keys, so the two orders must agree: k = 3 is "source" and takes
    // &c.source. Slot 0 is a null pointer that is not reached, because the branch above returns
    // for topicIds.
    std::optional<std::string>* target[] = {nullptr, &c.pool, &c.slice, &c.source, &c.from_session};
    return assign(*target[k], read_opt_text(m, keys[k]));
  }));
  return c;
}

// Only "r" must be present, so {"r":true} is accepted; an absent "p", "a" or "t" leaves the member
// as AnswerState initialises it.
std::expected<AnswerState, SessionReadError> read_answer(const json::value& v) {
  static constexpr std::array<std::string_view, 4> keys = {"p", "r", "a", "t"};
  static constexpr std::array<bool, 4> required = {false, true, false, false};
  AnswerState a;
  VEXA_TRY_ASSIGN(auto seen,
                  read_members(v, "AnswerState", keys, [&](std::size_t k, const json::value& m) -> VoidResult {
    switch (k) {
      case 0:
        if (m.is_null()) {
          a.picks.reset();
          return {};
        } else {
          VEXA_TRY_ASSIGN(auto list, read_texts(m, "p"));
          a.picks = std::move(list);
          return {};
        }
      case 1: return assign(a.revealed, read_bool(m, "r"));
      case 2: return assign(a.answered_at, read_opt_int(m, "a"));
      default: return assign(a.time_ms, read_opt_int(m, "t"));
    }
  }));
  VEXA_TRY(require(seen, keys, required));
  return a;
}

// Unlike an answer's members, all three are required, and null is refused for each because
// read_int and read_bool do not take it.
std::expected<StoredItem, SessionReadError> read_item(const json::value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"e", "p", "f"};
  static constexpr std::array<bool, 3> required = {true, true, true};
  StoredItem it;
  VEXA_TRY_ASSIGN(auto seen,
                  read_members(v, "StoredItem", keys, [&](std::size_t k, const json::value& m) -> VoidResult {
    if (k == 0) return assign(it.earned, read_int(m, "e"));
    if (k == 1) return assign(it.possible, read_int(m, "p"));
    return assign(it.full_marks, read_bool(m, "f"));
  }));
  VEXA_TRY(require(seen, keys, required));
  return it;
}

std::expected<StoredScore, SessionReadError> read_score(const json::value& v) {
  static constexpr std::array<std::string_view, 8> keys = {
      "correct", "total", "earned", "possible", "answered", "durationMs", "passingPercent", "items"};
  static constexpr std::array<bool, 8> required = {true, true, true, true, true, true, true, true};
  StoredScore s;
  // Follows the first seven entries of keys, so k = 5, "durationMs", lands in duration_ms. The
  // test k < 7 below relies on "items" being last; a new integer key goes before it, with a
  // pointer added here and the bound raised.
  std::int64_t* ints[] = {&s.correct,  &s.total,       &s.earned,         &s.possible,
                          &s.answered, &s.duration_ms, &s.passing_percent};
  VEXA_TRY_ASSIGN(auto seen,
                  read_members(v, "StoredScore", keys, [&](std::size_t k, const json::value& m) -> VoidResult {
    if (k < 7) return assign(*ints[k], read_int(m, keys[k]));
    if (!m.is_array()) return type_error("items", "a sequence");
    s.items.clear();
    for (const json::value& e : m.get_array()) {
      // A single bad item fails the whole score, and with it the session that holds it; no item is
      // skipped.
      VEXA_TRY_ASSIGN(auto item, read_item(e));
      s.items.push_back(item);
    }
    return {};
  }));
  VEXA_TRY(require(seen, keys, required));
  return s;
}

// The positions are a contract shared by three places: the required flags below, the cases of
// read_session_member and the session_member table in apply_session_progress. A key inserted in
// the middle shifts them all, while one added at the end leaves the existing numbers valid.
constexpr std::array<std::string_view, 27> kSessionKeys = {
    "id",          "examId",      "mode",         "scopeId",    "subjectId",  "topicId",
    "reveal",      "timerSeconds", "config",      "contentVersion", "questionIds", "optionOrder",
    "answers",     "flagged",     "currentIndex", "status",     "startedAt",  "deadlineAt",
    "finishedAt",  "localDate",   "ledgerEpoch",  "score",      "syncedAt",   "portableId",
    "portable",    "projectedAt", "movedAway"};

// One flag per entry of kSessionKeys. Position 26, movedAway, may be absent although
// serialize_session writes it, but null for it is still a type error. The other keys marked false
// accept null as well as absence.
constexpr std::array<bool, 27> kSessionRequired = {
    true, true, true, true, false, false, true, false, true, true, true, true, true, true,
    true, true, true, false, false, false, false, false, false, false, false, false, false};

// Reads the member at position k of kSessionKeys into s. Both parse_session and
// apply_session_progress come through here, so a change to a case for flagged, currentIndex or
// projectedAt alters both text forms.
VoidResult read_session_member(Session& s, std::size_t k, const json::value& m) {
  const std::string_view key = kSessionKeys[k];
  switch (k) {
    case 0: return assign(s.id, read_text(m, key));
    case 1: return assign(s.exam_id, read_text(m, key));
    case 2: return assign(s.mode, read_text(m, key));
    case 3: return assign(s.scope_id, read_text(m, key));
    case 4: return assign(s.subject_id, read_opt_text(m, key));
    case 5: return assign(s.topic_id, read_opt_text(m, key));
    case 6: return assign(s.reveal, read_text(m, key));
    case 7: return assign(s.timer_seconds, read_opt_int(m, key));
    // The config reader gets no key, so its errors name QuizConfig or the inner member and not
    // `config`.
    case 8: return assign(s.config, read_config(m));
    case 9: return assign(s.content_version, read_int(m, key));
    case 10: return assign(s.question_ids, read_texts(m, key));
    // A list of string lists. The inner lists are read under the same key, so a bad inner element
    // is also reported for `optionOrder`.
    case 11: {
      if (!m.is_array()) return type_error(key, "a sequence");
      s.option_order.clear();
      for (const json::value& e : m.get_array()) {
        VEXA_TRY_ASSIGN(auto list, read_texts(e, key));
        s.option_order.push_back(std::move(list));
      }
      return {};
    }
    case 12: {
      if (!m.is_array()) return type_error(key, "a sequence");
      s.answers.clear();
      for (const json::value& e : m.get_array()) {
        VEXA_TRY_ASSIGN(auto a, read_answer(e));
        s.answers.push_back(std::move(a));
      }
      return {};
    }
    case 13: {
      if (!m.is_array()) return type_error(key, "a sequence");
      s.flagged.clear();
      for (const json::value& e : m.get_array()) {
        VEXA_TRY_ASSIGN(auto i, read_int(e, key));
        s.flagged.push_back(i);
      }
      return {};
    }
    case 14: return assign(s.current_index, read_int(m, key));
    case 15: return assign(s.status, read_text(m, key));
    case 16: return assign(s.started_at, read_int(m, key));
    case 17: return assign(s.deadline_at, read_opt_int(m, key));
    case 18: return assign(s.finished_at, read_opt_int(m, key));
    case 19: return assign(s.local_date, read_opt_text(m, key));
    case 20: return assign(s.ledger_epoch, read_opt_int(m, key));
    case 21: {
      // serialize_session writes null for a session without a score, so null must read back as no
      // score and not reach read_score, which demands an object.
      if (m.is_null()) {
        s.score.reset();
        return {};
      }
      VEXA_TRY_ASSIGN(auto score, read_score(m));
      s.score = std::move(score);
      return {};
    }
    case 22: return assign(s.synced_at, read_opt_int(m, key));
    case 23: return assign(s.portable_id, read_opt_text(m, key));
    // Kept as a JSON value with no check of its shape. Null is stored as unset, which matches the
    // writer: it leaves the key out for both.
    case 24:
      if (m.is_null()) {
        s.portable.reset();
      } else {
        s.portable = m;
      }
      return {};
    case 25: return assign(s.projected_at, read_opt_int(m, key));
    default: return assign(s.moved_away, read_bool(m, key));
  }
}

// Exactly one JSON value; a repeated key fails as a duplicate field.
std::expected<json::value, SessionReadError> parse_strict(std::string_view text) {
  json::ParseOptions options;
  // read_members does not test for repeats and would hand each occurrence to on_key, so the
  // refusal has to happen in the parser.
  options.reject_duplicate_keys = true;
  auto parsed = json::parse_json(text, options);
  if (!parsed) {
    std::string message = parsed.error().message;
    static constexpr std::string_view kDuplicate = "duplicate key: ";
    // Rewords the parser's message: "duplicate key: id" becomes "duplicate field `id`", and any
    // text before the prefix is dropped. This depends on the parser's wording; a message without
    // the prefix is passed on unchanged and is still an error.
    if (auto at = message.find(kDuplicate); at != std::string::npos) {
      return fail("duplicate field `" + message.substr(at + kDuplicate.size()) + "`");
    }
    return fail(std::move(message));
  }
  return std::move(*parsed);
}

}  // namespace

// Writes the members in the order of kSessionKeys with no whitespace between them. Optional
// members up to syncedAt are written as null when unset, while portableId, portable and
// projectedAt are left out. Every key that kSessionRequired demands is written, so parse_session
// finds them all.
std::string serialize_session(const Session& s) {
  std::string out;
  // Only a capacity estimate to save regrowth, for instance 1856 bytes for 10 questions; a longer
  // text still grows the string.
  out.reserve(256 + s.question_ids.size() * 160);
  out += "{\"id\":";
  put_text(out, s.id);
  out += ",\"examId\":";
  put_text(out, s.exam_id);
  out += ",\"mode\":";
  put_text(out, s.mode);
  out += ",\"scopeId\":";
  put_text(out, s.scope_id);
  out += ",\"subjectId\":";
  put_opt_text(out, s.subject_id);
  out += ",\"topicId\":";
  put_opt_text(out, s.topic_id);
  out += ",\"reveal\":";
  put_text(out, s.reveal);
  out += ",\"timerSeconds\":";
  put_opt_int(out, s.timer_seconds);
  out += ",\"config\":";
  put_config(out, s.config);
  out += ",\"contentVersion\":";
  put_int(out, s.content_version);
  out += ",\"questionIds\":";
  put_texts(out, s.question_ids);
  out += ",\"optionOrder\":[";
  for (std::size_t i = 0; i < s.option_order.size(); ++i) {
    if (i) out += ',';
    put_texts(out, s.option_order[i]);
  }
  out += "],\"answers\":[";
  for (std::size_t i = 0; i < s.answers.size(); ++i) {
    if (i) out += ',';
    put_answer(out, s.answers[i]);
  }
  out += "],\"flagged\":";
  put_flagged(out, s.flagged);
  out += ",\"currentIndex\":";
  put_int(out, s.current_index);
  out += ",\"status\":";
  put_text(out, s.status);
  out += ",\"startedAt\":";
  put_int(out, s.started_at);
  out += ",\"deadlineAt\":";
  put_opt_int(out, s.deadline_at);
  out += ",\"finishedAt\":";
  put_opt_int(out, s.finished_at);
  out += ",\"localDate\":";
  put_opt_text(out, s.local_date);
  out += ",\"ledgerEpoch\":";
  put_opt_int(out, s.ledger_epoch);
  out += ",\"score\":";
  if (s.score) {
    put_score(out, *s.score);
  } else {
    out += "null";
  }
  out += ",\"syncedAt\":";
  put_opt_int(out, s.synced_at);
  // From here to projectedAt an unset member drops its key altogether. Writing null instead would
  // still be readable but would change the text of a session that has none of them.
  if (s.portable_id) {
    out += ",\"portableId\":";
    put_text(out, *s.portable_id);
  }
  // A stored JSON null counts as unset, so setting portable to null and leaving it empty give the
  // same text.
  if (s.portable && !s.portable->is_null()) {
    out += ",\"portable\":";
    json::write_json_to(out, *s.portable);
  }
  if (s.projected_at) {
    out += ",\"projectedAt\":";
    put_int(out, *s.projected_at);
  }
  out += ",\"movedAway\":";
  out += s.moved_away ? "true" : "false";
  out += '}';
  return out;
}

// The text is parsed, then the members are read, then the required keys are checked. The session
// is built in a local, so a failure at any step returns only the error and no half-read session.
std::expected<Session, SessionReadError> parse_session(std::string_view text) {
  VEXA_TRY_ASSIGN(auto parsed, parse_strict(text));
  Session s;
  VEXA_TRY_ASSIGN(auto seen, read_members(parsed, "Session", kSessionKeys, [&](std::size_t k, const json::value& m) {
                    return read_session_member(s, k, m);
                  }));
  VEXA_TRY(require(seen, kSessionKeys, kSessionRequired));
  return s;
}

// Uses the writer of the session's answers array, so one answer has the same text here as inside a
// full session, and parse_answer_state reads it with the same reader.
std::string serialize_answer_state(const AnswerState& answer) {
  std::string out;
  put_answer(out, answer);
  return out;
}

std::expected<AnswerState, SessionReadError> parse_answer_state(std::string_view text) {
  VEXA_TRY_ASSIGN(auto parsed, parse_strict(text));
  return read_answer(parsed);
}

// Holds only the members that apply_session_progress reads back. With flagged 2 and 5, current
// index 3 and no projected time the text is {"flagged":[2,5],"currentIndex":3}.
std::string serialize_session_progress(const Session& session) {
  std::string out = "{\"flagged\":";
  put_flagged(out, session.flagged);
  out += ",\"currentIndex\":";
  put_int(out, session.current_index);
  if (session.projected_at) {
    out += ",\"projectedAt\":";
    put_int(out, *session.projected_at);
  }
  out += '}';
  return out;
}

// The text is read into a separate Session and checked in full before the target is touched, so on
// any error the caller's session keeps its old values.
std::expected<void, SessionReadError> apply_session_progress(Session& session, std::string_view text) {
  // The document's own members, read by the document's reader.
  static constexpr std::array<std::string_view, 3> keys = {"flagged", "currentIndex", "projectedAt"};
  // Maps a position in keys to the one in kSessionKeys: k = 2, "projectedAt", becomes 25. These
  // numbers must follow any reordering of that table, or a progress member would be read as
  // another field.
  static constexpr std::array<std::size_t, 3> session_member = {13, 14, 25};
  static constexpr std::array<bool, 3> required = {true, true, false};
  VEXA_TRY_ASSIGN(auto parsed, parse_strict(text));
  Session read;  // only the three fields are read into it
  VEXA_TRY_ASSIGN(auto seen, read_members(parsed, "SessionProgress", keys, [&](std::size_t k, const json::value& m) {
    return read_session_member(read, session_member[k], m);
  }));
  VEXA_TRY(require(seen, keys, required));
  session.flagged = std::move(read.flagged);
  session.current_index = read.current_index;
  // Assigned even when the text has no projectedAt: the value is then empty and clears an earlier
  // one, which fits the writer leaving the key out when it is unset.
  session.projected_at = read.projected_at;
  return {};
}

}  // namespace vexa::quiz
