// An event sink that keeps every event it is handed, for tests that look at them.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "services/mod/events.hpp"

namespace vorlane::testing {

class RecordingEventSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (fail_with_) return std::unexpected(*fail_with_);
    events_.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::optional<std::string> fail_with_;
};

}  // namespace vorlane::testing
