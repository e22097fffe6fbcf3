// Calls a command through a real dispatcher and waits for its one reply.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "cmd/dispatcher.hpp"

namespace vorlane::testing {

// Hands the dispatcher a command whose callback fulfils a promise, then blocks on the matching
// future; after 60 seconds without an answer it returns a failed Reply instead.
inline Reply call(Dispatcher& dispatcher, std::string name, Payload payload) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<int>(0);
  // The callback shares ownership of both objects, so a reply arriving after the timeout still
  // finds them alive.
  dispatcher.dispatch_or_reject(CommandMessage{std::move(name), std::move(payload), [promise, answered](Reply r) {
                                                 // A second set_value would throw, so later replies
                                                 // are dropped.
                                                 if ((*answered)++ == 0) promise->set_value(std::move(r));
                                               }});
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Reply{false, "\"no reply\""};
  return future.get();
}

inline Reply call_json(Dispatcher& dispatcher, std::string name, const char* args_json) {
  return call(dispatcher, std::move(name), Payload{Json::parse(args_json)});
}

}  // namespace vorlane::testing
