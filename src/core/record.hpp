// One field table per record.
//
//   template <> inline constexpr auto kRecord<Platform> = record<Platform>("Platform",
//       field("id", &Platform::id),
//       field("commissionRateStock", &Platform::commission_rate_stock),
//       field("note", &Platform::note));
//
// From that table alone come the JSON writer (keys in declared order, an absent
// optional as null), the JSON reader (required and optional keys, the reader's
// messages, the array form) and the row decoder (columns are the snake_case form of the
// key unless a field names its own). Nobody writes a record's keys twice.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json_codec.hpp"

namespace vorlane {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::*member;
  std::string_view column_name;  // empty: derived from the key
  std::string_view type_word;    // empty: the member type's own word
  bool in_rows = true;

  // The column that holds this field in a row, where it differs from the key's snake_case.
  constexpr Field column(std::string_view name) const {
    Field f = *this;
    f.column_name = name;
    return f;
  }
  // A field that no row carries (computed in code, or filled from another query).
  constexpr Field not_in_rows() const {
    Field f = *this;
    f.in_rows = false;
    return f;
  }
  // The word an integer's error names, where it is not the in-memory width's word.
  constexpr Field word(std::string_view w) const {
    Field f = *this;
    f.type_word = w;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, {}, {}, true};
}

enum class MissingKeys {
  Refuse,    // a missing required key is "missing field `x`"
  Defaults,  // every missing key keeps the value of a default-constructed record
};

template <class T, class... F>
struct Record {
  std::string_view name;
  std::tuple<F...> fields;
  MissingKeys missing = MissingKeys::Refuse;

  static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
  return Record<T, F...>{name, std::tuple<F...>(fields...), MissingKeys::Refuse};
}

template <class T, class... F>
constexpr Record<T, F...> record_with_defaults(std::string_view name, F... fields) {
  return Record<T, F...>{name, std::tuple<F...>(fields...), MissingKeys::Defaults};
}

struct NoRecord {};
template <class T>
inline constexpr NoRecord kRecord{};

template <class T>
concept HasRecord = !std::is_same_v<std::remove_cvref_t<decltype(kRecord<T>)>, NoRecord>;

// "struct Platform", as the reader's messages name a record.
template <HasRecord T>
std::string record_type_text() {
  return "struct " + std::string(kRecord<T>.name);
}

// The snake_case column of a camelCase key: commissionRateStock -> commission_rate_stock.
std::string snake_case(std::string_view key);

template <class F>
std::string column_of(const F& f) {
  return f.column_name.empty() ? snake_case(f.key) : std::string(f.column_name);
}

template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, kRecord<T>.fields);
}

template <class T, class Fn>
constexpr void for_each_field_indexed(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(kRecord<T>.fields), std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::remove_cvref_t<decltype(kRecord<T>)>::size>{});
}

template <HasRecord T>
struct JsonCodec<T> {
  static constexpr std::size_t N = std::remove_cvref_t<decltype(kRecord<T>)>::size;

  static void write(JsonOut& out, const T& value) {
    // The field tables' keys are plain camelCase words; one that is not goes through the
    // escaping writer, and then every key of its record does.
    static const bool plain_keys = [] {
      bool plain = true;
      for_each_field<T>([&](const auto& f) { plain = plain && is_plain_json_key(f.key); });
      return plain;
    }();
    out.begin_object();
    for_each_field<T>([&](const auto& f) {
      if (plain_keys) {
        out.plain_key(f.key);
      } else {
        out.key(f.key);
      }
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      JsonCodec<M>::write(out, value.*(f.member));
    });
    out.end_object();
  }

  static JsonResult<T> read(const JsonIn& in) {
    const Json& v = in.value();
    if (v.is_object()) return read_object(in);
    if (v.is_array()) return read_array(in);
    return std::unexpected(in.invalid_type(record_type_text<T>()));
  }

 private:
  // Decodes one member into `out`; returns false for a key outside the table.
  static JsonResult<bool> decode_member(const JsonIn& in, std::string_view key, const Json& member_value,
                                        T& out, std::array<bool, N>& seen) {
    JsonResult<bool> result = false;
    bool matched = false;
    for_each_field_indexed<T>([&](const auto& f, auto index) {
      if (matched || f.key != key) return;
      matched = true;
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      auto decoded = JsonCodec<M>::read(in.child(member_value).with_type_word(f.type_word));
      if (!decoded) {
        result = std::unexpected(decoded.error());
        return;
      }
      out.*(f.member) = std::move(*decoded);
      seen[decltype(index)::value] = true;
      result = true;
    });
    return result;
  }

  static JsonResult<T> finish(const JsonIn& in, T out, const std::array<bool, N>& seen) {
    std::optional<JsonError> missing;
    for_each_field_indexed<T>([&](const auto& f, auto index) {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      if (missing || seen[decltype(index)::value]) return;
      if (is_optional_v<M> || kRecord<T>.missing == MissingKeys::Defaults) return;
      missing = in.error("missing field `" + std::string(f.key) + "`");
    });
    if (missing) return std::unexpected(*missing);
    return out;
  }

  static JsonResult<T> read_object(const JsonIn& in) {
    T out{};
    std::array<bool, N> seen{};
    const Json& object = in.value();
    if (const auto* info = in.info()) {
      // Read from text: members in text order, and a repeated key of the table is refused.
      for (const auto& member : info->members) {
        if (member.repeated) {
          bool known = false;
          for_each_field<T>([&](const auto& f) { known = known || f.key == member.key; });
          if (known) {
            return std::unexpected(in.error_at("duplicate field `" + member.key + "`", member.key_end));
          }
          continue;
        }
        auto r = decode_member(in, member.key, object.find(member.key).value(), out, seen);
        if (!r) return std::unexpected(r.error());
      }
    } else {
      // A parsed value holds each key once, in ascending byte order.
      for (auto it = object.begin(); it != object.end(); ++it) {
        auto r = decode_member(in, it.key(), it.value(), out, seen);
        if (!r) return std::unexpected(r.error());
      }
    }
    return finish(in, std::move(out), seen);
  }

  // The array form: values in the table's order.
  static JsonResult<T> read_array(const JsonIn& in) {
    const Json& array = in.value();
    T out{};
    std::optional<JsonError> failure;
    for_each_field_indexed<T>([&](const auto& f, auto index) {
      constexpr std::size_t i = decltype(index)::value;
      if (failure) return;
      if (i >= array.size()) {
        if (kRecord<T>.missing == MissingKeys::Defaults) return;
        failure = in.error(fmt_length(array.size(), "struct " + std::string(kRecord<T>.name) + " with " +
                                                        std::to_string(N) + " elements"));
        return;
      }
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      auto decoded = JsonCodec<M>::read(in.child(array[i]).with_type_word(f.type_word));
      if (!decoded) {
        failure = decoded.error();
        return;
      }
      out.*(f.member) = std::move(*decoded);
    });
    if (failure) return std::unexpected(*failure);
    if (array.size() > N) return std::unexpected(in.error(fmt_length(array.size(), "fewer elements in array")));
    return out;
  }

  static std::string fmt_length(std::size_t length, const std::string& expected) {
    return "invalid length " + std::to_string(length) + ", expected " + expected;
  }
};

}  // namespace vorlane
