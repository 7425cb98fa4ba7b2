/*
 * Pins down the exact bytes of the canonical JSON writer and of what rests on them: number text,
 * key order, escapes, hashes, sizes and filtered members. Many tests parse a literal with read,
 * write it again, often through canon, and compare the result with fixed text. Others cover
 * dart_compare, dart_to_string and the reader that accepts lone surrogates. The last test checks
 * that write_canonical_object_text, which works straight from text, either gives the same bytes as
 * parsing and writing or declines and writes nothing.
 */
#include "vexa/records/canonical.h"

#include "vexa/base/unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vexa::records {
namespace {

using vexa::json::parse_json;

// EXPECT_TRUE records a failed parse without ending the test, so a null value is returned in place
// of dereferencing the error.
vexa::json::value read(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : vexa::json::value();
}

std::string canon(std::string_view text) { return write_canonical_json(read(text)); }

// Plain digits are used up to below 1e21 and down to 0.000001; beyond that the exponent form takes
// over, so 1e20 is written out and 1e-7 is not. Both zeros give "0". Large integers show the
// rounding to a double: 18446744073709551615 comes out as 18446744073709552000, the shortest
// digits that identify the double, padded with zeros.
TEST(Canonical, NumbersAsEcmaScriptText) {
  struct Case { const char* json; const char* text; };
  const Case cases[] = {
      {"100", "100"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"-1e21", "-1e+21"},
      {"123456.789", "123456.789"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"-0.0", "0"},
      {"-0", "0"},
      {"1.5e300", "1.5e+300"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"9007199254740993", "9007199254740992"},  // an integer beyond 2^53 reads as a double
      {"-9007199254740993", "-9007199254740992"},
      {"9007199254740991", "9007199254740991"},
      {"18446744073709551615", "18446744073709552000"},
      {"1152921504606846976", "1152921504606847000"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1.0", "1"},
      {"1e0", "1"},
      {"-42", "-42"},
      {"123e-20", "1.23e-18"},
      {"0.1", "0.1"},
      {"4.35", "4.35"},
      {"1234567890123456789012", "1.2345678901234568e+21"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon(c.json), c.text) << c.json;

  EXPECT_EQ(number_text(0.1 + 0.2), "0.30000000000000004");
  // JSON has no notation for NaN or the infinities, so these values go to number_text directly.
  EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "-Infinity");
  // Doubles are two apart from 2^53 on, so this is the next one after 9007199254740992 and must
  // keep its last digit.
  EXPECT_EQ(number_text(std::ldexp(1.0, 53) + 2), "9007199254740994");
}

TEST(Canonical, SortsKeysAndDropsWhitespace) {
  EXPECT_EQ(canon(R"({"b":1,"a":[true,null,"x"]})"), R"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ(canon(" {\n \"a\" : [ true , null , \"x\" ] , \"b\" : 1 } "),
            R"({"a":[true,null,"x"],"b":1})");
  // Keys are sorted at every depth, also in objects inside arrays, while the array elements keep
  // their order.
  EXPECT_EQ(canon(R"({"z":{"y":[],"x":{}},"a":[{"d":1,"c":2}]})"),
            R"({"a":[{"c":2,"d":1}],"z":{"x":{},"y":[]}})");
  EXPECT_EQ(canon("{}"), "{}");
  EXPECT_EQ(canon("[]"), "[]");
}

TEST(Canonical, KeysInUtf16Order) {
  // U+FFFD, U+E000, U+1F600, 'a', 'Z', U+00E9: by UTF-8 bytes the emoji would sort last.
  auto v = read("{\"\xef\xbf\xbd\":6,\"\xee\x80\x80\":5,\"\xf0\x9f\x98\x80\":4,\"a\":2,\"Z\":1,"
                "\"\xc3\xa9\":3}");
  // The emoji sorts by its lead surrogate D83D, which puts it after 00E9 and before E000 and FFFD.
  EXPECT_EQ(write_canonical_json(v),
            "{\"Z\":1,\"a\":2,\"\xc3\xa9\":3,\"\xf0\x9f\x98\x80\":4,\"\xee\x80\x80\":5,"
            "\"\xef\xbf\xbd\":6}");
  // Many keys take the heap path of the sort.
  std::string text = "{";
  // The forty keys go in backwards, from k39 to k0, and the last one closes the object. In text
  // order k10 comes right after k1, which the first 20 characters of the output are enough to
  // show.
  for (int i = 39; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  std::string out = canon(text);
  EXPECT_EQ(out.substr(0, 20), R"({"k0":0,"k1":1,"k10")");
}

TEST(Canonical, DartCompare) {
  struct Case { std::string_view a, b; int sign; };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"a", "a", 0},
      {"ab", "a", 1},
      {"Z", "a", -1},
      {"z", "\xc3\xa9", -1},                          // 007A < 00E9
      {"\xc3\xa9", "\xf0\x9f\x98\x80", -1},           // 00E9 < D83D
      {"\xf0\x9f\x98\x80", "\xee\x80\x80", -1},       // D83D < E000 (code points say the reverse)
      {"\xef\xbf\xbd", "\xf0\x9f\x98\x80", 1},        // FFFD > D83D
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},   // same lead unit, DE00 < DE01
      {"x\xed\x9f\xbf", "x\xf0\x90\x80\x80", -1},     // D7FF < D800
      {"abcdefghij\xee\x80\x80", "abcdefghij\xf0\x9f\x98\x80", 1},
      {"abcdefghijk", "abcdefghijj", 1},
  };
  for (const Case& c : cases) {
    const int got = dart_compare(c.a, c.b);
    // Only the sign is compared, so dart_compare may return any magnitude: 5 and 1 both reduce to
    // 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, as sorting with this comparison requires.
    const int back = dart_compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(Canonical, IntegerAndDoubleGiveSameTextAndHash) {
  EXPECT_EQ(canon(R"({"n":1.0})"), canon(R"({"n":1})"));
  // Different spellings of one number must hash alike, because the hash is taken over the
  // canonical text.
  EXPECT_EQ(wire_hash(read(R"({"n":1.0})")), wire_hash(read(R"({"n":1e0})")));
}

TEST(Canonical, EscapeSet) {
  // The explicit length of 13 keeps the final NUL, where a plain literal would end. Control
  // characters without a short escape become four lowercase hex digits, while the slash and 0x7F
  // stay as they are.
  const std::string_view raw("\t\x01/\x7f\b\f\n\r\"\\\x0b\x1f\x00", 13);
  const std::string want = R"("\t\u0001/)"
                           "\x7f"
                           R"(\b\f\n\r\"\\\u000b\u001f\u0000")";
  std::string out;
  write_json_string(out, raw);
  EXPECT_EQ(out, want);
  // The canonical writer escapes on its own path: same bytes, short and past a 16-byte block.
  EXPECT_EQ(write_canonical_json(vexa::json::value(vexa::json::string(raw))), want);
  // Two copies make 26 bytes, past one 16-byte block. The expected text is joined from two wanted
  // strings without the closing quote of the first and the opening quote of the second.
  EXPECT_EQ(write_canonical_json(vexa::json::value(vexa::json::string(std::string(raw) + std::string(raw)))),
            want.substr(0, want.size() - 1) + want.substr(1));
  // U+2028 / U+2029 and other non-ASCII characters go out as their UTF-8 bytes.
  EXPECT_EQ(canon(R"(["\u2028\u2029\u00e9\ud83d\ude00"])"),
            "[\"\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xf0\x9f\x98\x80\"]");
  // Every length around the block sizes of the scan, one or two escapes at every offset, as a
  // plain string and through the canonical writer.
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      // The value len lies outside the string and so stands for a single escape. The other offset
      // is seven places on, wrapping round: length 10 with at = 5 gives 2. Where it lands on at
      // itself, as for length 7, the quote stays alone.
      for (std::size_t second : {len, (at + 7) % len}) {
        std::string s(len, 'a');
        s[at] = '"';
        if (second < len && second != at) s[second] = '\n';
        std::string want = "\"";
        // The expected text is built one character at a time, so it does not depend on the block
        // scan being tested.
        for (char c : s) want += c == '"' ? std::string("\\\"") : c == '\n' ? std::string("\\n") : std::string(1, c);
        want += "\"";
        std::string got;
        write_json_string(got, s);
        EXPECT_EQ(got, want) << len << " " << at;
        EXPECT_EQ(write_canonical_json(vexa::json::value(vexa::json::string(s))), want) << len << " " << at;
      }
    }
  }
}

// In this form strings have no quotes, commas and colons are followed by a space, and members keep
// their reading order: b stays ahead of a, where the canonical writer would sort them.
TEST(Canonical, DartToString) {
  EXPECT_EQ(dart_to_string(read("20240512")), "20240512");
  EXPECT_EQ(dart_to_string(read("3.0")), "3");
  EXPECT_EQ(dart_to_string(read(R"("a b")")), "a b");
  EXPECT_EQ(dart_to_string(read(R"(["a", 1, null])")), "[a, 1, null]");
  EXPECT_EQ(dart_to_string(read("[]")), "[]");
  EXPECT_EQ(dart_to_string(read(R"({"b": true, "a": 2.5})")), "{b: true, a: 2.5}");
  EXPECT_EQ(dart_to_string(read("null")), "null");
  EXPECT_EQ(dart_to_string(read("false")), "false");
  EXPECT_EQ(dart_to_string(read("1e21")), "1e+21");
}

TEST(Canonical, HashesAndSizes) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(wire_hash(vexa::json::object()),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // of "{}"
  auto v = read(R"({"b":"x","a":1})");
  // The hash covers the sorted text, not the text as it was read, and the next line shows that the
  // value and object overloads agree.
  EXPECT_EQ(wire_hash(v.get_object()), sha256_hex(R"({"a":1,"b":"x"})"));
  EXPECT_EQ(wire_hash(v), wire_hash(v.get_object()));
  EXPECT_EQ(canonical_size(v.get_object()), std::string(R"({"a":1,"b":"x"})").size());
  // This counts UTF-16 units, not bytes or characters: one each for the first three characters and
  // two for the emoji, 5 in all.
  EXPECT_EQ(base::utf16_length("a\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"), 5u);
}

// The last argument turns the filter round: true writes just the listed names, false everything
// else. Either way the result is a complete object with sorted keys.
TEST(Canonical, FilteredMembers) {
  auto v = read(R"({"c":3,"b":2,"a":1})");
  const std::string_view names[] = {"b"};
  std::string only, without;
  write_canonical_members(only, v.get_object(), names, true);
  write_canonical_members(without, v.get_object(), names, false);
  EXPECT_EQ(only, R"({"b":2})");
  EXPECT_EQ(without, R"({"a":1,"c":3})");
}

// An escaped surrogate without its partner becomes U+FFFD, and a proper pair is left whole. With
// two high halves before one low half, the first is replaced and the second forms the pair.
TEST(Canonical, EmbeddedTextWithLoneSurrogates) {
  struct Case { const char* text; const char* canonical; };
  const Case cases[] = {
      {R"(["\ud83d\ude00"])", "[\"\xf0\x9f\x98\x80\"]"},    // a pair stays one character
      {R"(["\ude00x"])", "[\"\xef\xbf\xbdx\"]"},             // lone low surrogate
      {R"(["\ud83dx"])", "[\"\xef\xbf\xbdx\"]"},             // lone high surrogate
      {R"(["\ud83d\ud83d\ude00"])", "[\"\xef\xbf\xbd\xf0\x9f\x98\x80\"]"},
      {R"(["a\ud800"])", "[\"a\xef\xbf\xbd\"]"},             // cut at the end of the string
      {R"({"\udc00":"\u2028"})", "{\"\xef\xbf\xbd\":\"\xe2\x80\xa8\"}"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},                  // an escaped backslash, not an escape
      {R"(["\u00e9"])", "[\"\xc3\xa9\"]"},
  };
  for (const Case& c : cases) {
    auto v = parse_json_text(c.text);
    // ASSERT ends the test here because the next line dereferences the result.
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(write_canonical_json(*v), c.canonical) << c.text;
  }
  // "\u" outside any string is left alone, and the reader refuses it.
  EXPECT_FALSE(parse_json_text(R"([\ud800])"));
  // The reader's own errors pass through.
  EXPECT_FALSE(parse_json_text(R"(["\u12"])"));
  EXPECT_FALSE(parse_json_text("[1,]"));
}

TEST(Canonical, ObjectTextReadDirectlyGivesTheSameText) {
  // Every text the direct reader takes gives exactly the canonical text of its parsed value.
  std::string keys_in_units = "{\"\xef\xbf\xbd\":6,\"\xee\x80\x80\":5,\"\xf0\x9f\x98\x80\":4,\"a\":2,\"Z\":1,\"\xc3\xa9\":3}";
  std::string many_keys = "{";
  // Since 41 is prime, i * 7 % 41 hits each number from 1 to 40 once, giving distinct keys out of
  // order: k34, k27, k20 and so on. They have to be distinct, because the direct reader declines
  // an object with a repeated key.
  for (int i = 40; i > 0; --i) many_keys += (i < 40 ? ",\"k" : "\"k") + std::to_string(i * 7 % 41) + "\":" + std::to_string(i);
  many_keys += "}";
  const std::string taken[] = {
      R"({"b":1,"a":[true,null,"x"]})",
      " {\n \"b\" : 1 ,\t\"a\" : [ true , null , \"x\" ] } \r\n",
      R"({})",
      R"({"z":{"y":[],"x":{}},"a":[{"d":1,"c":2},{"f":{"h":[{"j":1,"i":2}],"g":0}}],"m":[[],[[]]]})",
      R"({"n":[1.0,1e0,1E+0,-0,-0.0,0,100,1e20,1e21,-1e21,1.5e-7,1e-7,0.000001,123456.789,1.5e300,5e-324]})",
      R"({"n":[9007199254740993,-9007199254740993,9007199254740991,18446744073709551615,18446744073709551616]})",
      R"({"n":[-9223372036854775808,-9223372036854775809,999999999999999,1000000000000000,0.30000000000000004]})",
      R"({"n":[1234567890123456789012,123e-20,4.35,2.5E-3,1.7976931348623157e308]})",
      R"({"s":"tab\there \"quoted\" back\\slash \/ \b\f\n\r","t":"a/b"})",
      "{\"u\":\"\xc3\xa9\xe2\x80\xa8\x7f\xf0\x9f\x98\x80\xef\xbf\xbd\"}",
      keys_in_units,
      many_keys,
      R"({"updatedAt":1700000600000,"correct":7,"questionIds":["q1","q2"],"note":"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"})",
  };
  for (const std::string& text : taken) {
    // The prefix shows that the output is appended to existing text, and in the next loop that a
    // declined input leaves that text unchanged.
    std::string out = "prefix:";
    ASSERT_TRUE(write_canonical_object_text(out, text)) << text;
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(out, "prefix:" + write_canonical_json(*parsed)) << text;
  }

  // Left to the full reader: what it reads in its own way, and what is not an object or not
  // JSON at all (which the full reader must refuse too). Nothing is written then.
  std::string deep;
  // Builds valid JSON of 65 nested objects, a depth the direct reader declines.
  for (int i = 0; i < 65; ++i) deep += "{\"a\":";
  deep += "1" + std::string(65, '}');
  const std::string left[] = {
      R"({"a":"\u00e9"})", R"({"\u0061":1})", R"({"a\n":1})", R"({"a":1,"a":2})", deep,
      "[1]", "\"x\"", "1", "",
  };
  for (const std::string& text : left) {
    std::string out = "prefix:";
    EXPECT_FALSE(write_canonical_object_text(out, text)) << text;
    EXPECT_EQ(out, "prefix:") << text;
  }
  // Both readers must refuse these. Besides broken syntax they include numbers outside the range
  // of a double and malformed UTF-8: overlong forms, an encoded surrogate, a code point above
  // U+10FFFF and cut sequences. The last entry gives its length as 8 to keep a NUL after the
  // closing brace, which counts as trailing text.
  const std::string invalid[] = {
      R"({"a":})", R"({"a":1,})", R"({"a":1}x)", R"({"a":1}{})", R"({"a" 1})", R"({a:1})", R"({"a":[1,]})",
      R"({"a":01})", R"({"a":-})", R"({"a":1.})", R"({"a":.5})", R"({"a":+1})", R"({"a":1e})", R"({"a":1e400})",
      R"({"a":1e-400})", R"({"a":tru})", R"({"a":nul})", R"({"a":"\x"})", "{\"a\":\"\x01\"}", "{\"a\":\"\xc3(\"}",
      "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xe2\x82\"}",
      R"({"a":"open)", R"({"a":1)", std::string("{\"a\":1}\0", 8),
  };
  for (const std::string& text : invalid) {
    std::string out;
    EXPECT_FALSE(write_canonical_object_text(out, text)) << text;
    EXPECT_TRUE(out.empty()) << text;
    EXPECT_FALSE(parse_json(text)) << text;
  }
}

}  // namespace
}  // namespace vexa::records
