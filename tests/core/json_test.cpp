/*
 * Pins down the JSON codec by exact texts: what the parser accepts, how numbers, lists and records
 * are written, and how errors are worded. Two small records declared here get a kRecord
 * description, which ties keys to members for reading and writing. Text reaches a record by two
 * paths: parse_json followed by read_json, whose errors about values carry no position, or
 * read_json_text, whose errors end in a line and column. Messages are compared word for word, so a
 * change of wording, field order or position counting fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/json_codec.hpp"
#include "core/json_list_text.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {
namespace {

struct Sample {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::uint8_t pct = 0;
  Decimal amount;
  std::optional<TimeScope> scope;
};

}  // namespace

// An explicit specialization cannot sit in the nested unnamed namespace, so that one is closed
// before it and reopened after. The order of the fields is part of the format: arrays are read by
// it, objects are written in it, and the first required field missing in this order is the one
// reported.
template <>
inline constexpr auto kRecord<Sample> =
    record<Sample>("Sample", field("id", &Sample::id), field("name", &Sample::name), field("note", &Sample::note),
                   field("pct", &Sample::pct), field("amount", &Sample::amount), field("scope", &Sample::scope));

namespace {

// The initialisers differ from zero, false and empty, so a default that was kept can be told from
// a member that was merely cleared.
struct WithDefaults {
  bool flag = true;
  std::uint64_t keep = 12;
  std::string label = "x";
};

}  // namespace

// With this form an absent field keeps its member initialiser instead of being an error. The word
// given for keep is the type name its messages use, as in "expected usize".
template <>
inline constexpr auto kRecord<WithDefaults> = record_with_defaults<WithDefaults>(
    "WithDefaults", field("flag", &WithDefaults::flag), field("keep", &WithDefaults::keep).word("usize"),
    field("label", &WithDefaults::label));

namespace {

// Takes the two-step path and returns the reader's message, or "ok". Callers pass well-formed
// JSON, so the message comes from reading the value and not from parsing.
std::string value_error(const char* json_text) {
  auto v = parse_json(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  auto r = read_json<Sample>(JsonIn(*v));
  return r ? "ok" : r.error().text();
}

TEST(JsonText, ParserRefusesWhatStrictJsonRefuses) {
  const char* bad[] = {"",          "{",        "{\"a\":1,}", "[1,]",     "{\"a\" 1}", "01",        "1.",
                       "\xEF\xBB\xBF{}", "{} x", "// c\n{}",   "\"\\x\"",  "nul",       "\"a\nb\"", "[1 2]"};
  for (const char* text : bad) {
    auto r = parse_json(text);
    EXPECT_FALSE(r.has_value()) << "accepted: " << text;
    // Only a refusal has an error to ask for its position; an accepted text is reported above and
    // the loop goes on to the next.
    if (!r) {
      EXPECT_TRUE(r.error().pos.has_value()) << text;
    }
  }
}

TEST(JsonText, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and -9223372036854775808 the
  // smallest signed one; one step past either turns the number into a float. A fraction or an
  // exponent does so too, even when the value is whole, as in 3.0 and 8e1.
  const Case cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
      {"3.0", Json::value_t::number_float},
      {"8e1", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
}

TEST(JsonText, SyntaxErrorsCarryLineAndColumn) {
  auto r = parse_json("{\n  \"a\": 1,\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "trailing comma at line 3 column 1");
  auto t = parse_json("{} x");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "trailing characters at line 1 column 4");
}

TEST(JsonText, DoublesAreWrittenInTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a ".0" so that they read back as floats, and negative zero keeps its sign.
  // The switch to an exponent is tested on both sides: 0.00001 stays plain while 1e-6 does not,
  // and 9999999999999998.0 stays plain while 1e16 does not.
  const Case cases[] = {{0.35, "0.35"},       {0.5, "0.5"},   {2.0, "2.0"},   {0.0, "0.0"},
                        {-0.0, "-0.0"},       {0.8, "0.8"},   {80.0, "80.0"}, {0.00001, "0.00001"},
                        {1e-6, "1e-6"},       {1.5e-7, "1.5e-7"}, {1e16, "1e+16"}, {9999999999999998.0, "9999999999999998.0"},
                        {123.456, "123.456"}, {-2.5e20, "-2.5e+20"}};
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.value;
  // JSON has no NaN, so the writer puts null in its place and the output stays parseable.
  JsonOut out;
  out.number(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(out.text(), "null");
}

TEST(JsonText, WriterCompactAndPretty) {
  // The keys come in as b, a and go out as a, b because a parsed object holds them sorted. Empty
  // containers stay on one line even in pretty form, and non-ASCII text is written unescaped.
  auto v = parse_json(R"({"b":[1,"x\"y"],"a":{},"c":[],"d":"行"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_json(*v), R"({"a":{},"b":[1,"x\"y"],"c":[],"d":"行"})");
  EXPECT_EQ(dump_json(*v, true), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"x\\\"y\"\n  ],\n  \"c\": [],\n  \"d\": \"行\"\n}");
}

// A plain key is written as the escaping writer writes it, compact and pretty; a key
// with anything to escape, or none at all, is never taken for plain.
TEST(JsonText, PlainKeysAreWrittenAsEscapedKeysAre) {
  for (const bool pretty : {false, true}) {
    JsonOut plain(pretty), escaped(pretty);
    for (JsonOut* out : {&plain, &escaped}) out->begin_object();
    plain.plain_key("tradeTax_2");
    escaped.key("tradeTax_2");
    for (JsonOut* out : {&plain, &escaped}) {
      out->integer(1);
      out->end_object();
    }
    EXPECT_EQ(plain.text(), escaped.text());
  }
  // A space and non-ASCII letters need no escape in JSON, yet such keys do not count as plain
  // either.
  const std::pair<const char*, bool> keys[] = {{"id", true},     {"feeOther_9", true}, {"", false},
                                               {"a b", false},  {"a\"b", false},      {"a\\b", false},
                                               {"名称", false}, {"a\n", false}};
  for (const auto& [key, plain] : keys) EXPECT_EQ(is_plain_json_key(key), plain) << key;
}

// The sized writer of long replies writes exactly the vector's own text, whether the
// later elements run shorter or far longer than the first one it sizes from.
TEST(JsonText, SizedListTextIsTheVectorsText) {
  // The empty list has no first element to size from, and the single one needs no comma.
  std::vector<std::vector<std::string>> lists = {{}, {"only"}};
  std::vector<std::string> growing, shrinking;
  for (int i = 0; i < 300; ++i) {
    // The quote and the newline each take two bytes once escaped, so with its own quotes the first
    // element is written in 6 bytes and the last in 305.
    growing.push_back(std::string(static_cast<std::size_t>(i), 'a') + "\"\n");
    std::string text;
    // Each character is three bytes in UTF-8, so the texts fall from 900 bytes to 3.
    for (int k = i; k < 300; ++k) text += "数";
    shrinking.push_back(std::move(text));
  }
  lists.push_back(growing);
  // Without its last element this list has 299 entries, so the size printed on a failure tells it
  // from the growing list of 300.
  lists.push_back(std::vector<std::string>(shrinking.begin(), shrinking.end() - 1));
  for (const auto& list : lists) EXPECT_EQ(sized_list_json_text(list), to_json_text(list)) << list.size();
  const std::vector<std::vector<std::int64_t>> nested = {{1, 2}, {}, {-3, 4, 5}};
  EXPECT_EQ(sized_list_json_text(nested), "[[1,2],[],[-3,4,5]]");
  // A record around its long list is the record's own text, whatever the list holds.
  for (const auto& list : lists) EXPECT_EQ(sized_json_text(nested, list), to_json_text(nested)) << list.size();
}

TEST(JsonReader, ValueMessagesNameWhatWasFoundAndWhatWasExpected) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The number's kind decides the wording: 9223372036854775808 is still an integer, so it is an
  // invalid value for i64, while 18446744073709551616 has become a float and is an invalid type.
  // Arrays are stricter than objects: [1,"a"] fails at length 2 although the next field, note, is
  // optional. Keys match by exact case, so "Id" is ignored as unknown.
  const Case cases[] = {
      {R"({"id":"3","name":"a","pct":1,"amount":"1"})", "invalid type: string \"3\", expected i64"},
      {R"({"id":3.0,"name":"a","pct":1,"amount":"1"})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"id":9223372036854775808,"name":"a","pct":1,"amount":"1"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":18446744073709551616,"name":"a","pct":1,"amount":"1"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"id":1,"name":"a","pct":256,"amount":"1"})", "invalid value: integer `256`, expected u8"},
      {R"({"id":1,"name":"a","pct":-1,"amount":"1"})", "invalid value: integer `-1`, expected u8"},
      {R"({"id":1,"name":null,"pct":1,"amount":"1"})", "invalid type: null, expected a string"},
      {R"({"id":1,"name":true,"pct":1,"amount":"1"})", "invalid type: boolean `true`, expected a string"},
      {R"({"id":1,"name":[1],"pct":1,"amount":"1"})", "invalid type: sequence, expected a string"},
      {R"({"id":1,"name":{},"pct":1,"amount":"1"})", "invalid type: map, expected a string"},
      {R"({"id":1,"name":"a","pct":1})", "missing field `amount`"},
      {R"({"name":"a","pct":1,"amount":"1"})", "missing field `id`"},
      {R"({"id":1,"name":"a","pct":1,"amount":"abc"})",
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
      {R"({"id":1,"name":"a","pct":1,"amount":null})",
       "invalid type: null, expected a Decimal type representing a fixed-point number"},
      {R"({"id":1,"name":"a","pct":1,"amount":"1","scope":"close_date"})",
       "unknown variant `close_date`, expected `TRADE_DATE` or `CLOSE_DATE`"},
      {R"({"id":1,"name":"a","pct":1,"amount":"1","scope":{"CLOSE_DATE":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"id":1,"name":"a","pct":1,"amount":"1","scope":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":1,"name":"a","pct":1,"amount":"1","scope":5})", "invalid type: integer `5`, expected string or map"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"([1,"a"])", "invalid length 2, expected struct Sample with 6 elements"},
      {R"([1,"a",null,1,"2",null,7])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":1,"name":"a","pct":1,"amount":"1","Id":"ignored","other":[1]})", "ok"},
      {R"([1,"a",null,1,"2",null])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.json), c.message) << c.json;
}

// Here the sorted order is amount, id, name, pct: the first two read well, then name fails before
// pct is reached.
TEST(JsonReader, ParsedObjectsAreReadInKeyOrder) {
  // A parsed value holds its keys sorted, so of two bad values the one whose key sorts
  // first is reported.
  EXPECT_EQ(value_error(R"({"pct":"x","name":5,"id":1,"amount":"1"})"), "invalid type: integer `5`, expected a string");
}

TEST(JsonReader, OptionalFieldsTakeNullOrMissingAsAbsent) {
  // An enum may come as a string or as a map with one key whose value is null. The amount comes in
  // as a number but goes out as a string, and the absent note is written as null, not left out.
  auto v = parse_json(R"({"id":1,"name":"a","note":null,"pct":1,"amount":12.5,"scope":{"CLOSE_DATE":null}})");
  ASSERT_TRUE(v);
  auto r = read_json<Sample>(JsonIn(*v));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->amount.to_string(), "12.5");
  EXPECT_EQ(r->scope, TimeScope::CloseDate);
  EXPECT_EQ(to_json_text(*r), R"({"id":1,"name":"a","note":null,"pct":1,"amount":"12.5","scope":"CLOSE_DATE"})");
}

TEST(JsonReader, DecimalsFromStringsAndNumbers) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Digits after the point are kept, so "0.0" does not shrink to 0, while an exponent is worked
  // out: 1.5e2 gives 150.
  const Case cases[] = {{"12.5", "12.5"}, {"\"12.5\"", "12.5"}, {"\"1.5e2\"", "150"}, {"7", "7"},
                        {"-3", "-3"},     {"0.1", "0.1"},       {"\"0.0\"", "0.0"},  {"1e2", "100"}};
  for (const auto& c : cases) {
    auto v = parse_json(c.json);
    ASSERT_TRUE(v);
    auto d = read_json<Decimal>(JsonIn(*v));
    ASSERT_TRUE(d) << c.json << ": " << d.error().text();
    EXPECT_EQ(d->to_string(), c.text) << c.json;
  }
}

TEST(JsonReader, TextReaderReportsPositionsAndRepeatedKeys) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The column is that of the last character read: 21 is the closing quote of the second "flag",
  // 14 the final digit of 12.0, and 17 the bracket that ends the overlong array. Only known fields
  // may not repeat; "other" may.
  const Case cases[] = {
      {"{\"flag\": true, \"flag\": true}", "duplicate field `flag` at line 1 column 21"},
      {"{\n  \"keep\": 12.0\n}", "invalid type: floating point `12.0`, expected usize at line 2 column 14"},
      {"{\n  \"keep\": -1\n}", "invalid value: integer `-1`, expected usize at line 2 column 12"},
      {"{\"other\": {\"x\": 1}, \"other\": 2}", "ok"},
      {"{}", "ok"},
      {"[false]", "ok"},
      {"[true, 1, \"a\", 5]", "invalid length 4, expected fewer elements in array at line 1 column 17"},
      {"5", "invalid type: integer `5`, expected struct WithDefaults at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_json_text<WithDefaults>(c.text);
    EXPECT_EQ(r ? "ok" : r.error().text(), c.message) << c.text;
  }
  // A short array is accepted here because the fields it does not reach have defaults.
  auto partial = read_json_text<WithDefaults>("[false]");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->flag);
  EXPECT_EQ(partial->keep, 12u);
  EXPECT_EQ(partial->label, "x");
}

// Both pct and amount are missing; pct comes first in the record. The optional note before it is
// no error, and only the closing brace proves that a key is absent.
TEST(JsonReader, MissingKeyInTextIsReportedAtTheClosingBrace) {
  auto r = read_json_text<Sample>("{\"id\": 1,\n \"name\": \"a\"\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `pct` at line 3 column 1");
}

// Parsing turns the escapes into a real quote, backslash and newline; the message escapes them
// again, which keeps it on one line.
TEST(JsonReader, StringsInMessagesAreEscaped) {
  EXPECT_EQ(value_error(R"({"id":"a\"b\\c\n","name":"a","pct":1,"amount":"1"})"),
            R"(invalid type: string "a\"b\\c\n", expected i64)");
}

}  // namespace
}  // namespace vorlane
