// JSON text in and out.
//
// nlohmann::json is the container, but its own parser forgets where a value stood and
// silently keeps one of two repeated keys, and its writer prints doubles in a form the
// replies must not use. So text is read by the strict parser below, which remembers the
// position of every value and every key in text order, and written by JsonOut.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlane {

using Json = nlohmann::json;

// Line and column of the last character consumed, both counted from 1.
struct TextPos {
  int line = 1;
  int column = 0;
  bool operator==(const TextPos&) const = default;
};

// A reader's failure. The position is present only when the value was read from text.
struct JsonError {
  std::string message;
  std::optional<TextPos> pos;

  // The message, followed by " at line {} column {}" when a position is known.
  std::string text() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// A parsed JSON text. Each value keeps the position of its last character; each object
// keeps its members in text order, repeated keys included (the tree holds the first one).
class JsonDocument {
 public:
  struct Member {
    std::string key;
    TextPos key_end;
    bool repeated = false;
  };
  struct NodeInfo {
    TextPos end;
    std::vector<Member> members;  // objects only
  };

  static JsonResult<JsonDocument> parse(std::string_view text);

  const Json& root() const { return *root_; }
  // Nullptr for a node that does not belong to this document.
  const NodeInfo* info(const Json* node) const;

 private:
  friend class JsonParser;
  std::unique_ptr<Json> root_;
  std::unordered_map<const Json*, NodeInfo> info_;
};

// Parses without keeping positions (command payloads, lines of the headless runner).
// The same strict grammar; a repeated key keeps its first value.
JsonResult<Json> parse_json(std::string_view text);

// parse_json for a message whose every object must name each key once (a request of
// the headless runner or the window, with its arguments): a repeated key is the error
// "duplicate field `{name}`" instead of a value silently dropped.
JsonResult<Json> parse_json_refusing_repeated_keys(std::string_view text);

// A request line as parse_json_refusing_repeated_keys reads it, in the same one pass
// with the text of the root object's "id" member exactly as written (a number keeps
// every digit; absent when the root has no such member). The view points into `text`.
struct RequestLine {
  Json value;
  std::optional<std::string_view> id_text;
};
JsonResult<RequestLine> parse_request_line(std::string_view text);

// The members of a text that is one JSON object, each with its value's text exactly as
// written (a number keeps every digit), in text order.
JsonResult<std::vector<std::pair<std::string, std::string_view>>> json_object_member_texts(std::string_view text);

// The shortest text that reads back to the same double, always with a fraction or an
// exponent: 3.0, 0.35, 0.00001, 1e-6, 1.5e-7, 1e+16, -0.0.
std::string format_double(double value);

// How a value is named in a reader's message: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const Json& value);

// A string in the debug form of a message: double quotes, backslash escapes.
std::string quote_debug(std::string_view text);

// Streaming writer. Compact by default; the pretty form indents by two spaces.
class JsonOut {
 public:
  explicit JsonOut(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // A non-finite value is written as null.
  void number(double value);
  void string(std::string_view value);
  // A value already in JSON text form, inserted unchanged (compact text only).
  void raw(std::string_view json_text);
  void value(const Json& value);

  void begin_object();
  void key(std::string_view key);
  // A key of letters, digits and '_' only (is_plain_json_key), written without a look
  // at each character for escapes: a list of thousands of records writes its keys
  // hundreds of thousands of times.
  void plain_key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  // Room for `bytes` of text, so a long reply is written without growing its buffer.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool is_object;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

void append_json_string(std::string& out, std::string_view value);

// Whether a key is non-empty and of ASCII letters, digits and '_' only: its JSON text is
// the key between quotes.
bool is_plain_json_key(std::string_view key);

// Writes a container value compactly, objects in the container's key order.
std::string dump_json(const Json& value, bool pretty = false);

}  // namespace vorlane
