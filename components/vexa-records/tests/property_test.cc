// Randomised checks (fixed seed) of the properties every device relies on: canonical text does
// not depend on member order and survives re-reading, and a merge depends only on content.
#include "vexa/records/canonical.h"
#include "vexa/records/kinds.h"
#include "vexa/records/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace vexa::records {
namespace {

using vexa::json::array;
using vexa::json::object;
using vexa::json::value;

// One engine feeds every draw, including those made by shuffled, so a seed fixes the whole run on
// a given standard library. Adding, removing or reordering a draw changes everything generated
// after it, and with it the cases a test covers.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Yields 0 to n - 1, both ends included. n must be at least 1, because the distribution does not
  // allow an upper bound below its lower one.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    // Each piece is a complete UTF-8 sequence, so any joining of them stays valid. The mix holds
    // characters that need escaping and characters whose order depends on the encoding: U+E000
    // sorts before U+1F600 by bytes (EE before F0) but after it by UTF-16 units (E000 after D83D).
    static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f",
                                   "\xc3\xa9", "\xe2\x80\xa8", "\xee\x80\x80", "\xef\xbf\xbd",
                                   "\xf0\x9f\x98\x80", "key", "\xe4\xb8\xad"};
    std::string s;
    // Zero to five pieces, so the empty string turns up too, both as a value and as a member name.
    for (int n = pick(6); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  }

  value number() {
    switch (pick(6)) {
      case 0: return value(static_cast<std::int64_t>(pick(2000)) - 1000);
      // At most 32 bits shifted by at most 31 places stays below 2^63, so the result is never
      // negative.
      case 1: return value(static_cast<std::int64_t>(rng_()) << pick(32));
      // Covers the whole unsigned 64-bit range, including values above INT64_MAX that a signed
      // integer cannot hold.
      case 2: return value(static_cast<std::uint64_t>(rng_()) << 32 | rng_());
      case 3: {
        std::uint64_t bits = static_cast<std::uint64_t>(rng_()) << 32 | rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits can spell an infinity or a NaN, which JSON has no form for, so 0.5 takes
        // their place.
        return value(std::isfinite(d) ? d : 0.5);
      }
      case 4: return value(static_cast<double>(pick(100000)) / 1000.0);
      default: return value(-0.0);
    }
  }

  value any(int depth) {
    // At depth 0 only the four scalar cases can be drawn, which ends the recursion. Above that,
    // objects are twice as likely as arrays because they own two of the seven cases.
    switch (pick(depth > 0 ? 7 : 4)) {
      case 0: return value(nullptr);
      case 1: return value(pick(2) == 1);
      case 2: return number();
      case 3: return value(vexa::json::string(text()));
      case 4:
      case 5: {
        object o;
        // text() can repeat a name within one object. The later value then replaces the earlier
        // one, so names stay unique and the object may end up smaller than n.
        for (int n = pick(6); n > 0; --n) o.insert_or_assign(text(), any(depth - 1));
        return o;
      }
      default: {
        array a;
        for (int n = pick(5); n > 0; --n) a.push_back(any(depth - 1));
        return a;
      }
    }
  }

  // A copy with every object's members in a shuffled order.
  value shuffled(const value& v) {
    // Element order is part of an array's content, so it is kept, and only objects inside the
    // elements are shuffled.
    if (v.is_array()) {
      array a;
      for (const value& item : v.get_array()) a.push_back(shuffled(item));
      return a;
    }
    if (!v.is_object()) return v;
    // Pointers spare a copy of each member before the shuffle. They stay valid because v is not
    // changed during the call.
    std::vector<const boost::json::key_value_pair*> members;
    for (const auto& m : v.get_object()) members.push_back(&m);
    std::shuffle(members.begin(), members.end(), rng_);
    object o;
    for (const auto* m : members) o.emplace(m->key(), shuffled(m->value()));
    return o;
  }

  // A record of a kind with the members its rule reads, each sometimes missing.
  object record() {
    static const char* kTimes[] = {"updatedAt", "lastReview", "lastShownAt", "lastReadAt",
                                   "clearedAt", "completedAt", "deletedAt"};
    object o;
    for (const char* m : kTimes) {
      // A time is a number, ISO text, null or absent. The numbers and the millisecond digits both
      // run from 0 to 3, so ties are frequent, also across forms: 2 and "1970-01-01T00:00:00.002Z"
      // are the same instant.
      switch (pick(4)) {
        case 0: o.emplace(m, static_cast<std::int64_t>(pick(4))); break;
        case 1: o.emplace(m, "1970-01-01T00:00:00.00" + std::to_string(pick(4)) + "Z"); break;
        case 2: o.emplace(m, nullptr); break;
        default: break;
      }
    }
    static const char* kStatus[] = {"complete", "failed", "pending"};
    if (pick(2)) o.emplace("status", kStatus[pick(3)]);
    for (std::string_view f : FSRS_FIELDS) if (pick(3) == 0) o.emplace(f, number());
    o.emplace("date", "2025-03-0" + std::to_string(pick(2)));
    o.emplace("deviceId", "lane");
    for (std::string_view c : LEDGER_COUNTERS) if (pick(2)) o.emplace(c, static_cast<std::int64_t>(pick(9)));
    if (pick(2)) o.emplace("studyMs", static_cast<std::int64_t>(pick(3)));
    // This member is JSON text inside a string, not an array value. Both entries are drawn from b0
    // to b2, so a list can repeat an entry, as in ["b1","b1"].
    if (pick(2)) o.emplace("readBlocksJson", "[\"b" + std::to_string(pick(3)) + "\",\"b" + std::to_string(pick(3)) + "\"]");
    if (pick(2)) {
      std::string strokes = "[";
      for (int n = pick(4); n > 0; --n) {
        // A size above 1 means an element already follows the opening bracket, so a comma is due.
        // With no elements the text closes as [].
        if (strokes.size() > 1) strokes += ",";
        strokes += "{\"i\":\"s" + std::to_string(pick(3)) + "\",\"a\":" + std::to_string(pick(3));
        if (pick(3) == 0) strokes += ",\"e\":" + std::to_string(pick(3));
        strokes += ",\"p\":" + std::to_string(pick(3)) + "}";
      }
      o.emplace("strokesJson", strokes + "]");
    }
    // Adds up to two members with arbitrary names, which the merge must also treat the same
    // whatever their order. Drawn names can coincide, hence insert_or_assign.
    for (int n = pick(3); n > 0; --n) o.insert_or_assign(text(), any(1));
    return o;
  }

  object settings_record() {
    object row;
    static const char* kFields[] = {"theme", "dailyGoal", "progressResetAt", "longestStreak",
                                    "activeExamId", "id"};
    array versions;
    for (const char* f : kFields) {
      // The value and its version entry are drawn separately, so a setting can have a value
      // without a version or a version without a value. Times 0 to 2 make ties common.
      if (pick(2)) row.emplace(f, any(1));
      if (pick(2)) versions.push_back(object{{"fieldName", f}, {"updatedAt", pick(3)}});
    }
    return object{{"row", row}, {"versions", versions}};
  }

 private:
  std::mt19937 rng_;
};

// Four routes must give one text: the value itself, a shuffled copy, the canonical text parsed
// again, and the plain JSON text parsed again. The last one shows that numbers and escapes lose
// nothing in an ordinary write and read.
TEST(Property, CanonicalTextIgnoresMemberOrderAndSurvivesRereading) {
  Generator gen(20240512);
  for (int i = 0; i < 3000; ++i) {
    const value v = gen.any(4);
    const std::string text = write_canonical_json(v);
    EXPECT_EQ(write_canonical_json(gen.shuffled(v)), text);
    auto reread = vexa::json::parse_json(text);
    ASSERT_TRUE(reread) << text;
    EXPECT_EQ(write_canonical_json(*reread), text);
    auto plain = vexa::json::parse_json(vexa::json::write_json(v));
    ASSERT_TRUE(plain);
    EXPECT_EQ(write_canonical_json(*plain), text);
  }
}

TEST(Property, CanonicalTextOfStoredTextMatchesTheValuePath) {
  Generator gen(20251215);
  int direct = 0;
  for (int i = 0; i < 3000; ++i) {
    const value v = object{{"v", gen.any(4)}, {gen.text(), gen.number()}};
    const std::string expected = write_canonical_json(v);
    // Tries both the plain text, whose members are in insertion order, and the canonical text,
    // which must come back unchanged when the direct path accepts it.
    for (const std::string& text : {vexa::json::write_json(v), expected}) {
      std::string out;
      if (write_canonical_object_text(out, text)) {
        ++direct;
        EXPECT_EQ(out, expected) << text;
      } else {
        // Only escapes and repeated keys are left to the value path.
        EXPECT_NE(text.find('\\'), std::string::npos) << text;
      }
    }
  }
  // Guards against a vacuous pass: if the direct path declined nearly everything, the loop would
  // compare almost nothing. There are 6000 attempts, two per round.
  EXPECT_GT(direct, 1000);
}

// Reference forms, written the slow and obvious way.
std::u16string utf16_of(std::string_view s) {
  // Expects complete, valid UTF-8, since the lead byte alone decides how many bytes are read. For
  // F0 9F 98 80 the code point is 1F600; less 10000 that is F600, whose upper bits give D83D and
  // lower ten bits DE00.
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if (c < 0xE0) { cp = c & 0x1F; len = 2; }
    else if (c < 0xF0) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string escaped(std::string_view s) {
  std::string out = "\"";
  // Reading bytes as unsigned matters: with a signed char the bytes of non-ASCII characters would
  // be negative and fall into the below 0x20 branch. DEL and the slash pass through unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

TEST(Property, StringsAndKeyOrderMatchTheReference) {
  Generator gen(99);
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    for (int n = gen.pick(12); n > 0; --n) a += gen.text();
    // b shares a prefix of a (cut at a character boundary) and then differs.
    std::size_t cut = static_cast<std::size_t>(gen.pick(static_cast<int>(a.size()) + 1));
    while (cut > 0 && cut < a.size() && (static_cast<unsigned char>(a[cut]) & 0xC0) == 0x80) --cut;
    // b can still equal a, when the cut is at the end and the added text is empty. The key order
    // check below skips that case, as one object cannot hold both.
    b = a.substr(0, cut) + gen.text();
    EXPECT_EQ(write_canonical_json(value(vexa::json::string(a))), escaped(a));
    std::string plain;
    vexa::json::write_json_string(plain, a);
    EXPECT_EQ(plain, escaped(a));
    const int want = utf16_of(a).compare(utf16_of(b));
    const int got = dart_compare(a, b);
    // Only the signs are compared, because the size of a compare result carries no meaning.
    EXPECT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0)) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
    // Two keys in an object come out in the reference order.
    if (a != b) {
      // b goes in first, so a writer that kept insertion order would fail whenever a should lead.
      // The values 1 and 2 tell the two members apart in the text.
      object o;
      o.emplace(b, 2);
      o.emplace(a, 1);
      const std::string text = write_canonical_json(value(o));
      const bool a_first = text.find(escaped(a) + ":1") < text.find(escaped(b) + ":2");
      EXPECT_EQ(a_first, want < 0) << text;
    }
  }
}

TEST(Property, MergeDependsOnlyOnContent) {
  Generator gen(7);
  std::vector<std::string_view> kinds(KNOWN_KINDS.begin(), KNOWN_KINDS.end());
  // An unknown kind joins the list so that kinds outside KNOWN_KINDS are held to the same rule.
  kinds.push_back("notAKind");
  for (int i = 0; i < 4000; ++i) {
    const std::string_view kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
    const bool settings = kind == kUserSettingsKind;
    const object a = settings ? gen.settings_record() : gen.record();
    const object b = settings ? gen.settings_record() : gen.record();
    auto first = merge_row(kind, a, b);
    // Both sides keep their places, so member order is the only difference between the two calls.
    // Failures must match as well, down to the error text.
    auto again = merge_row(kind, gen.shuffled(a).get_object(), gen.shuffled(b).get_object());
    ASSERT_EQ(first.has_value(), again.has_value()) << kind;
    if (!first) {
      EXPECT_EQ(first.error(), again.error());
      continue;
    }
    // Compared as canonical text because the order of members in a merged row can follow the order
    // of its inputs.
    EXPECT_EQ(write_canonical_json(*first), write_canonical_json(*again)) << kind;
  }
}

}  // namespace
}  // namespace vexa::records
