// Enumerations declare their JSON text and their database text once, in a table; the
// JSON reader and writer and the column decoder all come from that table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_codec.hpp"

namespace vorlane {

template <class E>
struct EnumEntry {
  E value;
  std::string_view json;
  std::string_view db;  // empty: same as the JSON text
};

template <class E, std::size_t N>
struct EnumTexts {
  std::string_view name;  // as in "invalid value {} for enum TransactionType"
  std::array<EnumEntry<E>, N> entries;
};

struct NoEnumTexts {};
template <class E>
inline constexpr NoEnumTexts kEnumTexts{};

template <class E>
concept TextEnum = std::is_enum_v<E> && !std::is_same_v<std::remove_cvref_t<decltype(kEnumTexts<E>)>, NoEnumTexts>;

template <TextEnum E>
constexpr std::string_view enum_json_text(E value) {
  for (const auto& e : kEnumTexts<E>.entries) {
    if (e.value == value) return e.json;
  }
  return {};
}

template <TextEnum E>
constexpr std::string_view enum_db_text(E value) {
  for (const auto& e : kEnumTexts<E>.entries) {
    if (e.value == value) return e.db.empty() ? e.json : e.db;
  }
  return {};
}

template <TextEnum E>
std::optional<E> enum_from_json_text(std::string_view text) {
  for (const auto& e : kEnumTexts<E>.entries) {
    if (e.json == text) return e.value;
  }
  return std::nullopt;
}

// A stored text outside the table: "invalid value \"x\" for enum Market".
template <TextEnum E>
std::expected<E, std::string> enum_from_db_text(std::string_view text) {
  for (const auto& e : kEnumTexts<E>.entries) {
    if ((e.db.empty() ? e.json : e.db) == text) return e.value;
  }
  return std::unexpected("invalid value " + quote_debug(text) + " for enum " + std::string(kEnumTexts<E>.name));
}

// "expected `A`", "expected `A` or `B`", "expected one of `A`, `B`, `C`".
std::string expected_one_of(const std::string_view* texts, std::size_t count);

template <TextEnum E>
std::string enum_expected_text() {
  constexpr auto& table = kEnumTexts<E>;
  std::array<std::string_view, table.entries.size()> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = table.entries[i].json;
  return expected_one_of(texts.data(), texts.size());
}

template <TextEnum E>
struct JsonCodec<E> {
  static JsonResult<E> read(const JsonIn& in) {
    const Json& v = in.value();
    if (v.is_string()) return match(in, v.get_ref<const std::string&>(), in.end_pos());
    if (v.is_object()) {
      // The one-key form {"CLOSE_DATE": null} names a unit value as well.
      if (v.size() != 1) return std::unexpected(in.invalid_value("map with a single key"));
      auto it = v.begin();
      std::optional<TextPos> key_pos;
      if (const auto* info = in.info(); info && !info->members.empty()) key_pos = info->members.front().key_end;
      auto value = match(in, it.key(), key_pos);
      if (!value) return value;
      if (!it.value().is_null()) return std::unexpected(in.child(it.value()).invalid_type("unit variant"));
      return value;
    }
    return std::unexpected(in.invalid_type("string or map"));
  }
  static void write(JsonOut& out, E value) { out.string(enum_json_text(value)); }

 private:
  static JsonResult<E> match(const JsonIn& in, const std::string& text, std::optional<TextPos> pos) {
    if (auto e = enum_from_json_text<E>(text)) return *e;
    return std::unexpected(in.error_at("unknown variant `" + text + "`, " + enum_expected_text<E>(), pos));
  }
};

}  // namespace vorlane
