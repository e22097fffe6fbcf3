#include "cmd/dispatcher.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/heap_release.hpp"
#include "state/app_state.hpp"

namespace vorlane {

std::string command_error_json(const CommandError& error) {
  JsonOut out;
  out.begin_object();
  out.key("code");
  out.string(error.code);
  out.key("detail");
  if (error.detail) {
    out.string(*error.detail);
  } else {
    out.null();
  }
  out.key("message");
  out.string(error.message);
  out.end_object();
  return out.take();
}

std::string argument_error_json(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out;
  append_json_string(out, fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
  return out;
}

namespace detail {
std::string error_json(const PlainError& e) {
  std::string out;
  append_json_string(out, e.message);
  return out;
}
}  // namespace detail

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void CommandTable::insert(Entry entry) {
  for (auto& e : entries_) {
    if (e.name == entry.name) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

namespace {

// A command's body run to its one reply, which a throwing body gets too.
Reply run_body(const CommandTable::Entry& entry, CommandContext context, const Payload& payload) {
  try {
    // The whole body runs on one user and one data root: a switch or a move waits for
    // it, or it waits for them (see AppState::CommandHold).
    std::optional<AppState::CommandHold> hold;
    if (context.state != nullptr) hold.emplace(*context.state);
    return entry.body(context, payload);
  } catch (const std::exception& e) {
    // A body must not throw; should one do so, its caller still gets one answer.
    return Reply{false, command_error_json(to_command_error(AppError::invalid_argument(e.what())))};
  } catch (...) {
    return Reply{false, command_error_json(to_command_error(AppError::invalid_argument("unknown failure")))};
  }
}

// A large read leaves the ledger's pooled connections holding what it pulled in: each
// connection keeps its own compiled statements and page cache while it waits, about 3 MB
// after the reads of a tab, and a tab's burst of reads opens all eight. They go with
// the pass, so that memory is given back too; the few connections kept serve one-at-a-time
// reads without opening one, and a burst opens the rest again.
constexpr std::size_t kIdleConnectionsKeptPerDatabase = 2;

void release_after_large_reply(AppState* state) {
  release_freed_heap([state] {
    if (state == nullptr) return;
    state->securities_pool().release_idle_memory(kIdleConnectionsKeptPerDatabase);
    state->finance_pool().release_idle_memory(kIdleConnectionsKeptPerDatabase);
  });
}

}  // namespace

const CommandTable::Entry* Dispatcher::find_entry(std::string_view name) const {
  if (find_command_spec(name) == nullptr) return nullptr;
  return table_.find(name);
}

bool Dispatcher::dispatch_command(CommandMessage& message) {
  const CommandTable::Entry* entry = find_entry(message.name);
  if (entry == nullptr) return false;
  pool_.submit_handing_over([entry, context = context_, message = std::move(message)]() mutable -> WorkerPool::HandOver {
    Reply reply = run_body(*entry, context, message.payload);
    const bool large = reply.json.size() >= kReleaseHeapAfterReplyBytes;
    if (!message.reply) {
      if (large) release_after_large_reply(context.state);
      return {};
    }
    return [reply_fn = std::move(message.reply), reply = std::move(reply), large, state = context.state]() mutable {
      reply_fn(std::move(reply));
      // After the hand-over, so the reply is not held up by the pass.
      if (large) release_after_large_reply(state);
    };
  });
  return true;
}

void Dispatcher::reject_unknown(CommandMessage& message) {
  std::string text;
  append_json_string(text, fmt::format("Command {} not found", message.name));
  if (message.reply) message.reply(Reply{false, std::move(text)});
}

void Dispatcher::dispatch_or_reject(CommandMessage message) {
  if (!dispatch_command(message)) reject_unknown(message);
}

void Dispatcher::run_or_reject(CommandMessage message) {
  const CommandTable::Entry* entry = find_entry(message.name);
  if (entry == nullptr) return reject_unknown(message);
  Reply reply = run_body(*entry, context_, message.payload);
  if (message.reply) message.reply(std::move(reply));
}

}  // namespace vorlane
