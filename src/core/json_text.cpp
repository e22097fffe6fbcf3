/*
 * Turns JSON text into Json values and Json values back into text, with errors that say where
 * reading stopped. One recursive-descent parser serves the reading functions: they differ in
 * whether it fills a JsonDocument's position table, refuses repeated keys, or notes the root "id"
 * as written. It keeps a byte index and a line and column that move together, and the first error
 * ends the parse and is handed up unchanged. Writing goes through JsonOut, which puts separators
 * out before a value rather than after it, using a stack of open levels and a flag set by a key.
 * Both directions share the number and string helpers near the end.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace vorlane {

std::string JsonError::text() const {
  if (!pos) return message;
  return fmt::format("{} at line {} column {}", message, pos->line, pos->column);
}

// Positions are kept by the address of the node, not by its content, so only a reference into this
// document's own tree finds one. A copy of a value gives null, and JsonIn::end_pos then reports no
// position.
const JsonDocument::NodeInfo* JsonDocument::info(const Json* node) const {
  auto it = info_.find(node);
  return it == info_.end() ? nullptr : &it->second;
}

// Recursive descent over the bytes of the text. Values are built in their final place
// where the container keeps addresses stable (object members, the root); array elements
// move while the array grows, so their positions are registered once it is complete.
class JsonParser {
 public:
  // A null `doc` turns position keeping off: register_node does nothing and parse_object collects
  // no member list. The text is only viewed, so it must outlive the parser and the slices taken
  // from it.
  JsonParser(std::string_view text, JsonDocument* doc, bool refuse_repeated = false)
      : text_(text), doc_(doc), refuse_repeated_(refuse_repeated) {}

  // The members of a root object with the text of each value as written.
  JsonResult<std::vector<std::pair<std::string, std::string_view>>> root_member_texts() {
    // Keys are decoded copies, while values are views into the parsed text and are valid only as
    // long as it is. Entries stand in text order, and a key written twice gets two entries.
    std::vector<std::pair<std::string, std::string_view>> out;
    skip_ws();
    if (at_end() || peek() != '{') return std::unexpected(error("expected an object"));
    advance();
    for (;;) {
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() == '}') return out;
      std::string key;
      if (auto r = parse_string(key); !r) return std::unexpected(r.error());
      skip_ws();
      if (at_end() || peek() != ':') return std::unexpected(error("expected `:`"));
      advance();
      skip_ws();
      // Taken after the white space, and parse_value stops right behind the value, so the slice
      // has no blanks around it: `{"a": [1, 2] }` gives `[1, 2]` for a.
      const std::size_t start = i_;
      Json discarded;
      // The value is parsed to check it and to find its end; the result is dropped. Depth 1 counts
      // the enclosing root object towards the nesting limit.
      if (auto v = parse_value(discarded, 1); !v) return std::unexpected(v.error());
      out.emplace_back(std::move(key), text_.substr(start, i_ - start));
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      const char c = peek();
      advance();
      if (c == '}') return out;
      if (c != ',') return std::unexpected(error("expected `,` or `}`"));
    }
  }

  // Fit for a parser without a document only: `root` is a local that is returned, so an address
  // registered for it would not outlast the call.
  JsonResult<Json> run() {
    Json root;
    if (auto r = parse_root(root); !r) return std::unexpected(r.error());
    return root;
  }

  // `root` must already be where it will stay, since its address becomes the key of its position.
  // After the value only white space may follow, so `1 2` is refused.
  std::expected<void, JsonError> parse_root(Json& root) {
    auto info = parse_value(root, 0);
    if (!info) return std::unexpected(info.error());
    register_node(&root, std::move(*info));
    skip_ws();
    if (i_ < text_.size()) {
      // Stepping over the unexpected character first makes the reported column include it; the
      // other errors about a wrong character do the same.
      advance();
      return std::unexpected(error("trailing characters"));
    }
    return {};
  }

 private:
  // The root container has depth 0 and the test is depth + 1 > 128, so 128 nested containers are
  // read and the 129th is refused. This bounds the recursion, and with it the stack that deeply
  // nested text can use.
  static constexpr int kMaxDepth = 128;

  JsonError error(std::string message) const { return JsonError{std::move(message), pos_}; }

  // The one step that keeps index, line and column in agreement; the caller checks at_end first.
  // Columns count bytes, so a two-byte character such as é moves the column by two. A line break
  // starts the next line at column 0, and its first byte then makes it 1.
  void advance() {
    if (text_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }

  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }

  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance();
      } else {
        break;
      }
    }
  }

  void register_node(const Json* node, JsonDocument::NodeInfo info) {
    if (doc_) doc_->info_[node] = std::move(info);
  }

  using InfoResult = JsonResult<JsonDocument::NodeInfo>;

  // Chooses the reader by the first byte and returns the position just past the value. `depth` is
  // the number of containers around it. Registering the node is left to the caller, which knows
  // when the value has reached its final address.
  InfoResult parse_value(Json& out, int depth) {
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(out, depth);
      case '[':
        return parse_array(out, depth);
      case '"': {
        std::string s;
        if (auto r = parse_string(s); !r) return std::unexpected(r.error());
        out = std::move(s);
        return JsonDocument::NodeInfo{pos_, {}};
      }
      case 't':
        return parse_literal("true", Json(true), out);
      case 'f':
        return parse_literal("false", Json(false), out);
      case 'n':
        return parse_literal("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        advance();
        return std::unexpected(error("expected value"));
    }
  }

  // Text that ends early (`tru`) and a wrong letter (`trux`) give different messages. Only the
  // word itself is matched: in `truex` the x is left for the caller, which refuses it as trailing
  // characters or as a missing separator.
  InfoResult parse_literal(std::string_view word, Json value, Json& out) {
    for (char expected : word) {
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() != expected) {
        advance();
        return std::unexpected(error("expected ident"));
      }
      advance();
    }
    out = std::move(value);
    return JsonDocument::NodeInfo{pos_, {}};
  }

  // Walks the JSON grammar first and converts afterwards, so forms the conversion functions would
  // take but JSON forbids, such as `1.` or `.5`, never reach them. A fraction or an exponent makes
  // the value a double even when it is whole: `1.0` and `1e2` are doubles.
  InfoResult parse_number(Json& out) {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // A leading zero stands alone. In `012` the number ends after the 0, and the caller then meets
    // the 1 where a separator or the end should be.
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return std::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) {
        if (!at_end()) advance();
        return std::unexpected(error("invalid number"));
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) {
        if (!at_end()) advance();
        return std::unexpected(error("invalid number"));
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    const std::string_view literal = text_.substr(start, i_ - start);
    if (!is_float) {
      // Integers that fit 64 bits stay integers (unsigned when not negative); larger
      // ones become doubles, as a reader with 64-bit integers must.
      if (negative) {
        // from_chars reports an overflow through `ec`, and control then falls to the double below.
        // -9223372036854775808 still fits; -9223372036854775809 becomes a double.
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (ec == std::errc() && p == literal.data() + literal.size()) {
          out = v;
          return JsonDocument::NodeInfo{pos_, {}};
        }
      } else {
        // The unsigned range reaches 18446744073709551615; one more than that becomes a double and
        // loses its last digits.
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (ec == std::errc() && p == literal.data() + literal.size()) {
          out = v;
          return JsonDocument::NodeInfo{pos_, {}};
        }
      }
    }
    // strtod needs a terminating zero, which a slice of the text doesn't have, hence the copy. An
    // overflow such as `1e400` comes back infinite and is refused, because JSON has no way to
    // write it.
    std::string copy(literal);
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
    out = d;
    return JsonDocument::NodeInfo{pos_, {}};
  }



  // Reads exactly four hex digits in either case, shifting four bits for each: `00e9` goes through
  // 0, 0, 0xE to 0xE9. The backslash and the `u` must already be consumed.
  std::expected<std::uint32_t, JsonError> parse_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      char c = peek();
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::unexpected(error("invalid escape"));
      }
    }
    return v;
  }

  // Length of a valid UTF-8 sequence starting at i_, or 0.
  std::size_t utf8_length() const {
    // The lead byte gives the length and the first bits, and each further byte adds six. E2 82 AC
    // starts with 2, becomes 0x82, then 0x20AC, and returns 3. Lead bytes C0 and C1 are left out
    // because they could only begin an overlong form.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text_[i_ + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (i_ + n > text_.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 would be 0), values above 0x10FFFF and, on the next line,
    // surrogates, which UTF-8 may not encode.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
  }

  // Decodes a string onto the end of `s`, which callers pass empty. The cursor must stand on the
  // opening quote; on success it is left just behind the closing one.
  std::expected<void, JsonError> parse_string(std::string& s) {
    advance();  // opening quote
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      if (c == '\\') {
        advance();
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        char e = peek();
        advance();
        switch (e) {
          case '"': s.push_back('"'); break;
          case '\\': s.push_back('\\'); break;
          case '/': s.push_back('/'); break;
          case 'b': s.push_back('\b'); break;
          case 'f': s.push_back('\f'); break;
          case 'n': s.push_back('\n'); break;
          case 'r': s.push_back('\r'); break;
          case 't': s.push_back('\t'); break;
          case 'u': {
            auto hi = parse_hex4();
            if (!hi) return std::unexpected(hi.error());
            std::uint32_t cp = *hi;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // substr yields a shorter view near the end of the text, so a missing or
              // half-written second escape fails the comparison without reading past the end.
              if (text_.substr(i_, 2) != "\\u") {
                return std::unexpected(error("unexpected end of hex escape"));
              }
              advance();
              advance();
              auto lo = parse_hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) {
                return std::unexpected(error("lone leading surrogate in hex escape"));
              }
              // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
              // 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            utf8::append(s, cp);
            break;
          }
          default:
            return std::unexpected(error("invalid escape"));
        }
        continue;
      }
      if (c < 0x20) {
        advance();
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c < 0x80) {
        // A run of plain characters goes in whole; none of them is a line break.
        std::size_t end = i_ + 1;
        while (end < text_.size()) {
          const auto d = static_cast<unsigned char>(text_[end]);
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
          ++end;
        }
        s.append(text_.substr(i_, end - i_));
        // The run skips advance(), so column and index must be moved here by the same amount, or
        // later errors would point to the wrong place.
        pos_.column += static_cast<int>(end - i_);
        i_ = end;
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) {
        advance();
        return std::unexpected(error("invalid unicode code point"));
      }
      s.append(text_.substr(i_, n));
      for (std::size_t k = 0; k < n; ++k) advance();
    }
  }

  // Members are parsed straight into their slots in `out`, so each can be registered as soon as it
  // is read. The returned info also lists the keys in text order, with the position behind each
  // and whether it was a repetition, but only when there is a document.
  InfoResult parse_object(Json& out, int depth) {
    if (depth + 1 > kMaxDepth) {
      advance();
      return std::unexpected(error("recursion limit exceeded"));
    }
    advance();  // {
    out = Json::object();
    JsonDocument::NodeInfo info;
    skip_ws();
    if (!at_end() && peek() == '}') {
      advance();
      info.end = pos_;
      return info;
    }
    while (true) {
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != '"') {
        advance();
        // peek_was_close_brace looks at the byte just consumed, so the advance above has to come
        // first.
        return std::unexpected(error(peek_was_close_brace() ? "trailing comma" : "key must be a string"));
      }
      std::string key;
      if (auto r = parse_string(key); !r) return std::unexpected(r.error());
      const TextPos key_end = pos_;
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != ':') {
        advance();
        return std::unexpected(error("expected `:`"));
      }
      advance();
      const bool repeated = out.contains(key);
      // Applies to objects at any depth, as the flag belongs to the parser. The error is raised
      // before the second value is read.
      if (repeated && refuse_repeated_) return std::unexpected(error("duplicate field `" + key + "`"));
      if (!repeated) {
        Json& slot = out[key];
        skip_ws();
        const std::size_t start = i_;
        auto child = parse_value(slot, depth + 1);
        if (!child) return std::unexpected(child.error());
        // Notes the id exactly as written, which the parsed value no longer shows: `1.50` stays
        // `1.50` here while the value is the double 1.5. The depth test keeps an "id" inside a
        // nested object from replacing it.
        if (depth == 0 && root_id_ != nullptr && key == "id") *root_id_ = text_.substr(start, i_ - start);
        register_node(&slot, std::move(*child));
      } else {
        // A repeated key keeps its first value; a record reader refuses the repetition.
        Json discarded;
        // The value must still be checked and stepped over, but `discarded` is gone after this
        // branch. A copy of the parser without a document keeps addresses inside it out of the
        // position table; the cursor is then taken back from the copy.
        JsonParser sub = *this;
        sub.doc_ = nullptr;
        auto child = sub.parse_value(discarded, depth + 1);
        i_ = sub.i_;
        pos_ = sub.pos_;
        if (!child) return std::unexpected(child.error());
      }
      // Moves the key away, so it comes after the last use of `key`.
      if (doc_) info.members.push_back({std::move(key), key_end, repeated});
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      const char c = peek();
      advance();
      if (c == ',') continue;
      if (c == '}') break;
      return std::unexpected(error("expected `,` or `}`"));
    }
    info.end = pos_;
    return info;
  }

  // After a comma, a closing brace or bracket means a trailing comma.
  bool peek_was_close_brace() const { return i_ > 0 && (text_[i_ - 1] == '}' || text_[i_ - 1] == ']'); }

  InfoResult parse_array(Json& out, int depth) {
    if (depth + 1 > kMaxDepth) {
      advance();
      return std::unexpected(error("recursion limit exceeded"));
    }
    advance();  // [
    out = Json::array();
    // Positions wait here, in element order, until the array has stopped growing and the address
    // of each element is final.
    std::vector<JsonDocument::NodeInfo> element_infos;
    skip_ws();
    if (!at_end() && peek() == ']') {
      advance();
      return JsonDocument::NodeInfo{pos_, {}};
    }
    while (true) {
      skip_ws();
      // The empty array was dealt with above, so a bracket at this point can only follow a comma.
      if (!at_end() && peek() == ']') {
        advance();
        return std::unexpected(error("trailing comma"));
      }
      Json element;
      auto child = parse_value(element, depth + 1);
      if (!child) return std::unexpected(child.error());
      out.push_back(std::move(element));
      element_infos.push_back(std::move(*child));
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing a list"));
      const char c = peek();
      advance();
      if (c == ',') continue;
      if (c == ']') break;
      return std::unexpected(error("expected `,` or `]`"));
    }
    for (std::size_t k = 0; k < element_infos.size(); ++k) register_node(&out[k], std::move(element_infos[k]));
    return JsonDocument::NodeInfo{pos_, {}};
  }

  std::string_view text_;
  JsonDocument* doc_;
  bool refuse_repeated_ = false;

 public:
  // Where the text of the root object's "id" member goes, as written; null: nowhere.
  std::optional<std::string_view>* root_id_ = nullptr;

 private:
  std::size_t i_ = 0;
  TextPos pos_;
};

// The root lives on the heap, so its address, a key in the position table, stays the same when the
// document is moved out to the caller.
JsonResult<JsonDocument> JsonDocument::parse(std::string_view text) {
  JsonDocument doc;
  doc.root_ = std::make_unique<Json>();
  JsonParser parser(text, &doc);
  if (auto r = parser.parse_root(*doc.root_); !r) return std::unexpected(r.error());
  return doc;
}

JsonResult<Json> parse_json(std::string_view text) {
  JsonParser parser(text, nullptr);
  return parser.run();
}

// Gives "duplicate field" with the key's name for a repetition, where parse_json keeps the first
// value and drops the later ones without a word.
JsonResult<Json> parse_json_refusing_repeated_keys(std::string_view text) {
  JsonParser parser(text, nullptr, true);
  return parser.run();
}

// `id_text` is a view into `text`, so the caller must keep the text while it uses the line. It is
// left unset when the root is not an object or has no "id". Repeated keys are refused, so there is
// one id at most.
JsonResult<RequestLine> parse_request_line(std::string_view text) {
  RequestLine line;
  JsonParser parser(text, nullptr, true);
  parser.root_id_ = &line.id_text;
  auto value = parser.run();
  if (!value) return std::unexpected(std::move(value.error()));
  line.value = std::move(*value);
  return line;
}

JsonResult<std::vector<std::pair<std::string, std::string_view>>> json_object_member_texts(std::string_view text) {
  JsonParser parser(text, nullptr);
  return parser.root_member_texts();
}

// Takes the shortest digits that read back to the same double and places the decimal point itself.
// NaN and the infinities become `null`, as JSON has no text for them. The other results hold a
// point or an exponent, except in forms like `1e+16`, where the exponent alone marks the double.
std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so the buffer can't run out and the error code needs no check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus but not a plus, so the plus of `e+03` has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  // `n` digits have their point after place `kk`. 1500 has digits 15 and kk 4, giving 1500.0;
  // 123.45 has kk 3 and is split after 123; 0.00012 has kk -3, so three zeros go before 12. Zero
  // has one digit and kk 1, giving 0.0.
  const int kk = exponent + 1;  // position of the decimal point after the first digit run
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Reached when kk is above 16 or below -4: 1e16 has kk 17 and is written `1e+16`, while
    // 0.000001 has kk -5 and becomes `1e-6`.
    out += digits.substr(0, 1);
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{}", kk - 1 < 0 ? "-" : "+", std::abs(kk - 1));
  }
  return out;
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

// Supplies the middle of messages such as "invalid type: integer `5`, expected a string". Scalars
// show their value; arrays and objects give only their kind, so the message doesn't grow with
// their content.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_double(value.get<double>()));
    case Json::value_t::string:
      return "string " + quote_debug(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

// `run` is the start of the part not yet copied. For `a"b` the quote at 1 copies `a`, writes the
// escape and sets run to 2, and the append after the loop adds `b`. Bytes from 0x7F up go through
// as they are, without a UTF-8 check.
void append_json_string(std::string& out, std::string_view value) {
  out.push_back('"');
  // Runs of characters that need no escape go in whole: most texts are one such run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(value, run, value.size() - run);
  out.push_back('"');
}

void JsonOut::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// Must run once before each value or key. A value right after a key needs no separator, because
// the key has already written the comma and the line break; a value at the root needs none either.
void JsonOut::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (pretty_) newline_indent();
}

void JsonOut::null() {
  before_value();
  out_ += "null";
}

void JsonOut::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonOut::integer(std::int64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void JsonOut::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += fmt::format("{}", value);
}

void JsonOut::number(double value) {
  before_value();
  out_ += format_double(value);
}

void JsonOut::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

// The text goes in unchecked and keeps its own layout, so in pretty output a compact piece stays
// compact. It must be one complete JSON value.
void JsonOut::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

// Walks the tree recursively through the writer's own methods, so the result can be placed inside
// a larger output. Signed and unsigned integers go separate ways to keep the full range of both.
// Kinds that JSON can't express are written as null.
void JsonOut::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      null();
      break;
    case Json::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Json::value_t::number_integer:
      integer(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      unsigned_integer(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      number(v.get<double>());
      break;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    default:
      null();
  }
}

// before_value has to come before the push: the separator belongs to the level around the object,
// not to the new one.
void JsonOut::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
}

// The key takes the comma and sets the flag that makes the next value skip it. One value must
// follow before the next key or the end of the object.
void JsonOut::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

// Skips the escaping that key() does, so `k` must hold nothing that needs it; is_plain_json_key is
// the test for that.
void JsonOut::plain_key(std::string_view k) {
  before_value();
  out_.push_back('"');
  out_ += k;
  out_ += pretty_ ? "\": " : "\":";
  after_key_ = true;
}

// Narrower than what JSON allows unescaped: `cycle_2` passes, while `a-b`, letters outside ASCII
// and the empty key don't, and need key().
bool is_plain_json_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// An object must be open, as back() on an empty stack is undefined. The level is popped before the
// line break so that the brace is indented like the line that opened it; an object without members
// stays `{}` even in pretty output.
void JsonOut::end_object() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back('}');
}

void JsonOut::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
}

void JsonOut::end_array() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(']');
}

std::string dump_json(const Json& value, bool pretty) {
  JsonOut out(pretty);
  out.value(value);
  return out.take();
}

}  // namespace vorlane
