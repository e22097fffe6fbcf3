// The road from a named command message to its one reply.
//
// A command group registers its bodies with typed arguments:
//
//   table.add("get_tags", arg<std::optional<std::string>>("category"),
//             [](CommandContext& ctx, std::optional<std::string> category) { ... });
//
// The table knows every body's argument keys, so decoding and its error texts are
// written once, here. A body returns its value, or std::expected<value, E> where E is
// AppError (rejected as a CommandError object), PlainError (a bare JSON string) or
// CommandError (an object the body built itself).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/command_list.hpp"
#include "cmd/context.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/record.hpp"
#include "core/worker_pool.hpp"

namespace vorlane {

// A payload of raw bytes, which no argument of this program accepts.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<Json, BytesPayload>;

// The one answer to a message: a JSON text that resolves the call, or one that rejects it.
struct Reply {
  bool ok = true;
  std::string json;
  bool operator==(const Reply&) const = default;
};
using ReplyFn = std::function<void(Reply)>;

struct CommandMessage {
  std::string name;
  Payload payload;
  ReplyFn reply;
};

template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

// {"code":..,"detail":..,"message":..}: a generic map, so keys sorted by name.
std::string command_error_json(const CommandError& error);
// The argument error every command rejects with before its body runs.
std::string argument_error_json(std::string_view key, std::string_view command, std::string_view detail);

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class V, class E>
struct is_expected<std::expected<V, E>> : std::true_type {};

template <class V>
std::string ok_json(const V& value) {
  return to_json_text(value);
}

inline std::string error_json(const AppError& e) { return command_error_json(to_command_error(e)); }
inline std::string error_json(const CommandError& e) { return command_error_json(e); }
std::string error_json(const PlainError& e);

template <class R>
Reply to_reply(R&& result) {
  using Raw = std::remove_cvref_t<R>;
  if constexpr (is_expected<Raw>::value) {
    if (!result) return Reply{false, error_json(result.error())};
    if constexpr (std::is_void_v<typename Raw::value_type>) {
      return Reply{true, "null"};
    } else if constexpr (std::is_same_v<typename Raw::value_type, RawJson>) {
      // A body that wrote its reply text itself hands it over as it is, without a copy.
      return Reply{true, std::move(result->text)};
    } else {
      return Reply{true, ok_json(*result)};
    }
  } else {
    return Reply{true, ok_json(result)};
  }
}

// Decodes one argument by its key; the error is the detail of the argument error.
template <class A>
std::expected<A, std::string> decode_arg(std::string_view command, std::string_view key, const Payload& payload) {
  if (std::holds_alternative<BytesPayload>(payload)) {
    return std::unexpected("command " + std::string(command) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  const Json& object = std::get<Json>(payload);
  const Json* value = nullptr;
  if (object.is_object()) {
    auto it = object.find(std::string(key));
    if (it != object.end()) value = &*it;
  }
  if (value == nullptr) {
    if constexpr (is_optional_v<A>) {
      return A{};
    } else {
      return std::unexpected("command " + std::string(command) + " missing required key " + std::string(key));
    }
  }
  auto decoded = JsonCodec<A>::read(JsonIn(*value));
  if (!decoded) return std::unexpected(decoded.error().message);
  return std::move(*decoded);
}

}  // namespace detail

class CommandTable {
 public:
  using Body = std::function<Reply(CommandContext&, const Payload&)>;
  struct Entry {
    std::string_view name;
    std::vector<std::string_view> keys;
    Body body;
  };

  template <class Fn>
  void add(std::string_view name, Fn fn) {
    add_impl(name, std::move(fn), std::tuple<>{});
  }
  template <class A1, class Fn>
  void add(std::string_view name, Arg<A1> a1, Fn fn) {
    add_impl(name, std::move(fn), std::tuple{a1});
  }
  template <class A1, class A2, class Fn>
  void add(std::string_view name, Arg<A1> a1, Arg<A2> a2, Fn fn) {
    add_impl(name, std::move(fn), std::tuple{a1, a2});
  }
  template <class A1, class A2, class A3, class Fn>
  void add(std::string_view name, Arg<A1> a1, Arg<A2> a2, Arg<A3> a3, Fn fn) {
    add_impl(name, std::move(fn), std::tuple{a1, a2, a3});
  }
  template <class A1, class A2, class A3, class A4, class Fn>
  void add(std::string_view name, Arg<A1> a1, Arg<A2> a2, Arg<A3> a3, Arg<A4> a4, Fn fn) {
    add_impl(name, std::move(fn), std::tuple{a1, a2, a3, a4});
  }
  template <class A1, class A2, class A3, class A4, class A5, class Fn>
  void add(std::string_view name, Arg<A1> a1, Arg<A2> a2, Arg<A3> a3, Arg<A4> a4, Arg<A5> a5, Fn fn) {
    add_impl(name, std::move(fn), std::tuple{a1, a2, a3, a4, a5});
  }

  // The body registered under the exact name, or nullptr.
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <class Fn, class... A>
  void add_impl(std::string_view name, Fn fn, std::tuple<Arg<A>...> args) {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... a) { (keys.push_back(a.key), ...); }, args);
    Body body = [name, fn = std::move(fn), args](CommandContext& ctx, const Payload& payload) -> Reply {
      return invoke_with_args(name, fn, args, ctx, payload, std::index_sequence_for<A...>{});
    };
    insert(Entry{name, std::move(keys), std::move(body)});
  }

  template <class Fn, class... A, std::size_t... I>
  static Reply invoke_with_args([[maybe_unused]] std::string_view name, const Fn& fn,
                                [[maybe_unused]] const std::tuple<Arg<A>...>& args, CommandContext& ctx,
                                [[maybe_unused]] const Payload& payload, std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> decoded;
    std::optional<Reply> failure;
    // One argument after the other, in declared order, stopping at the first failure.
    (
        [&] {
          if (failure) return;
          const auto& a = std::get<I>(args);
          auto v = detail::decode_arg<A>(name, a.key, payload);
          if (!v) {
            failure = Reply{false, argument_error_json(a.key, name, v.error())};
            return;
          }
          std::get<I>(decoded).emplace(std::move(*v));
        }(),
        ...);
    if (failure) return *failure;
    using R = std::invoke_result_t<const Fn&, CommandContext&, A...>;
    if constexpr (std::is_void_v<R>) {
      fn(ctx, std::move(*std::get<I>(decoded))...);
      return Reply{true, "null"};
    } else {
      return detail::to_reply(fn(ctx, std::move(*std::get<I>(decoded))...));
    }
  }

  void insert(Entry entry);

  std::vector<Entry> entries_;
};

class Dispatcher {
 public:
  // The table, the pool and what the context points to must outlive the dispatcher and
  // every task it started.
  Dispatcher(const CommandTable& table, WorkerPool& pool, CommandContext context)
      : table_(table), pool_(pool), context_(context) {}

  // True when the name is a command of this program with a body: the message then
  // belongs to a task on the pool, which answers it once. False leaves it untouched.
  bool dispatch_command(CommandMessage& message);

  // The shell's path: an unrecognised name is rejected with "Command {} not found".
  void dispatch_or_reject(CommandMessage message);

  // As dispatch_or_reject, but the command runs on the calling thread and is answered
  // before this returns: for a caller that waits for each reply before its next message
  // anyway, which then pays for no hand-over between threads.
  void run_or_reject(CommandMessage message);

  void set_state(AppState* state) { context_.state = state; }

 private:
  const CommandTable::Entry* find_entry(std::string_view name) const;
  static void reject_unknown(CommandMessage& message);

  const CommandTable& table_;
  WorkerPool& pool_;
  CommandContext context_;
};

}  // namespace vorlane
