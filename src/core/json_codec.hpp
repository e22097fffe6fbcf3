// Reading typed values out of JSON and writing them back.
//
// JsonCodec<T> knows one value type: `read` turns a JSON value into T or a reader's
// message ("invalid type: {}, expected {}" and its siblings), `write` streams T into a
// JsonOut. Records get theirs from their one field table (core/record.hpp), enumerations
// from their one text table (core/enum_text.hpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_text.hpp"

namespace vorlane {

// A JSON value being read, with the document it came from when it was read from text
// (then every error carries a position).
class JsonIn {
 public:
  JsonIn(const Json& value, const JsonDocument* doc = nullptr) : value_(&value), doc_(doc) {}

  const Json& value() const { return *value_; }
  const JsonDocument* document() const { return doc_; }
  const JsonDocument::NodeInfo* info() const { return doc_ ? doc_->info(value_) : nullptr; }

  JsonIn child(const Json& value) const { return JsonIn(value, doc_); }

  // The type word of an integer, when a record field names another one ("usize" for a
  // count that is a u64 in memory).
  std::string_view type_word() const { return type_word_; }
  JsonIn with_type_word(std::string_view word) const {
    JsonIn copy = *this;
    copy.type_word_ = word;
    return copy;
  }

  JsonError error(std::string message) const { return error_at(std::move(message), end_pos()); }
  JsonError error_at(std::string message, std::optional<TextPos> pos) const {
    return JsonError{std::move(message), pos};
  }
  std::optional<TextPos> end_pos() const {
    if (const auto* i = info()) return i->end;
    return std::nullopt;
  }

  JsonError invalid_type(std::string_view expected) const {
    return error("invalid type: " + describe_json_value(*value_) + ", expected " + std::string(expected));
  }
  JsonError invalid_value(std::string_view expected) const {
    return error("invalid value: " + describe_json_value(*value_) + ", expected " + std::string(expected));
  }

 private:
  const Json* value_;
  const JsonDocument* doc_;
  std::string_view type_word_;
};

template <class T, class Enable = void>
struct JsonCodec;  // specialised per value type

template <class T>
concept JsonReadable = requires(const JsonIn& in) {
  { JsonCodec<T>::read(in) } -> std::same_as<JsonResult<T>>;
};

template <class T>
JsonResult<T> read_json(const JsonIn& in) {
  return JsonCodec<T>::read(in);
}

template <class T>
void write_json(JsonOut& out, const T& value) {
  JsonCodec<T>::write(out, value);
}

template <class T>
std::string to_json_text(const T& value, bool pretty = false) {
  JsonOut out(pretty);
  JsonCodec<T>::write(out, value);
  return out.take();
}

// Reads a whole text as one T; errors carry their position.
template <class T>
JsonResult<T> read_json_text(std::string_view text) {
  auto doc = JsonDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return JsonCodec<T>::read(JsonIn(doc->root(), &*doc));
}

template <>
struct JsonCodec<bool> {
  static JsonResult<bool> read(const JsonIn& in) {
    if (!in.value().is_boolean()) return std::unexpected(in.invalid_type("a boolean"));
    return in.value().get<bool>();
  }
  static void write(JsonOut& out, bool v) { out.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view integer_word() {
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  return "integer";
}
}  // namespace detail

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static JsonResult<T> read(const JsonIn& in) {
    const std::string_view word = in.type_word().empty() ? detail::integer_word<T>() : in.type_word();
    const Json& v = in.value();
    if (v.is_number_unsigned()) {
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(in.invalid_value(word));
      }
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const std::int64_t s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max()) {
          return std::unexpected(in.invalid_value(word));
        }
      } else {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
          return std::unexpected(in.invalid_value(word));
        }
      }
      return static_cast<T>(s);
    }
    return std::unexpected(in.invalid_type(word));
  }
  static void write(JsonOut& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      out.integer(static_cast<std::int64_t>(v));
    } else {
      out.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct JsonCodec<double> {
  static JsonResult<double> read(const JsonIn& in) {
    if (!in.value().is_number()) return std::unexpected(in.invalid_type("f64"));
    return in.value().get<double>();
  }
  static void write(JsonOut& out, double v) { out.number(v); }
};

template <>
struct JsonCodec<std::string> {
  static JsonResult<std::string> read(const JsonIn& in) {
    if (!in.value().is_string()) return std::unexpected(in.invalid_type("a string"));
    return in.value().get<std::string>();
  }
  static void write(JsonOut& out, const std::string& v) { out.string(v); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static JsonResult<std::optional<T>> read(const JsonIn& in) {
    if (in.value().is_null()) return std::optional<T>();
    auto v = JsonCodec<T>::read(in);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
  static void write(JsonOut& out, const std::optional<T>& v) {
    if (v) {
      JsonCodec<T>::write(out, *v);
    } else {
      out.null();
    }
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static JsonResult<std::vector<T>> read(const JsonIn& in) {
    if (!in.value().is_array()) return std::unexpected(in.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(in.value().size());
    for (const auto& element : in.value()) {
      auto v = JsonCodec<T>::read(in.child(element));
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }
  static void write(JsonOut& out, const std::vector<T>& v) {
    out.begin_array();
    for (const auto& e : v) JsonCodec<T>::write(out, e);
    out.end_array();
  }
};

// Any JSON value, taken as it is.
template <>
struct JsonCodec<Json> {
  static JsonResult<Json> read(const JsonIn& in) { return in.value(); }
  static void write(JsonOut& out, const Json& v) { out.value(v); }
};

// A value already written as compact JSON text.
struct RawJson {
  std::string text;
};
template <>
struct JsonCodec<RawJson> {
  static void write(JsonOut& out, const RawJson& v) { out.raw(v.text); }
};

}  // namespace vorlane
