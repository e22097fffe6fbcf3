// A loopback replay of the daily K-line service: per symbol a reply body (byte for
// byte, the "kline_day=...;" assignment included) and an optional delay before it; it
// records what every request carried. VORLANE_KLINE_BASE_URL points at it while a
// KlineAddress lives.
#pragma once

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/net/loopback_server.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane::testing {

class KlineReplayServer {
 public:
  struct Request {
    std::string path;
    std::string var;
    std::string param;
    std::string user_agent;
    std::size_t param_count = 0;
  };
  struct Answer {
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  KlineReplayServer() {
    server_.http().Get(std::string(kKlinePath), [this](const httplib::Request& req, httplib::Response& res) {
      Request seen{req.path, req.get_param_value("_var"), req.get_param_value("param"),
                   req.get_header_value("User-Agent"), req.params.size()};
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        const std::string symbol = seen.param.substr(0, seen.param.find(','));
        if (auto it = answers_.find(symbol); it != answers_.end()) answer = it->second;
        else if (auto served = served_.find(symbol); served != served_.end()) answer.body = ranged(seen.param, served->second);
        else answer.body = R"(kline_day={"code":0,"msg":"","data":{}};)";
      }
      {
        std::lock_guard lock(mutex_);
        most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
      }
      if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
      res.set_content(answer.body, "text/plain");
      std::lock_guard lock(mutex_);
      --in_flight_;
    });
    server_.start();
  }

  std::string base_url() const { return server_.base_url(); }

  // "day" rows of one symbol: {date, open, close, high, low, volume}.
  static std::string day_reply(const std::string& symbol, const std::vector<std::vector<std::string>>& rows) {
    std::string items;
    for (const auto& row : rows) {
      if (!items.empty()) items += ',';
      items += '[';
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) items += ',';
        items += '"';
        items += row[i];
        items += '"';
      }
      items += ']';
    }
    return fmt::format(R"(kline_day={{"code":0,"msg":"","data":{{"{}":{{"day":[{}]}}}}}};)", symbol, items);
  }

  // Bars {date, close} of one symbol answered as the service does: those of the asked
  // range (no bound for an empty date), at most the latest `limit` of them.
  void serve_bars(const std::string& symbol, std::vector<std::pair<std::string, std::string>> closes) {
    std::lock_guard lock(mutex_);
    answers_.erase(symbol);
    served_[symbol] = std::move(closes);
  }

  void answer(const std::string& symbol, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    answers_[symbol] = Answer{std::move(body), delay};
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The most requests the server held at one time since the last reset (one still held
  // from before it counts too).
  std::size_t most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    answers_.clear();
    most_in_flight_ = 0;
    served_.clear();
  }

 private:
  // "sh600000,day,2021-06-01,2024-06-14,640"
  static std::string ranged(const std::string& param, const std::vector<std::pair<std::string, std::string>>& closes) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
      const std::size_t comma = param.find(',', at);
      parts.push_back(param.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (parts.size() < 5) return "bad request";
    const std::size_t limit = std::stoul(parts[4]);
    std::vector<std::vector<std::string>> rows;
    for (const auto& [date, close] : closes) {
      if ((!parts[2].empty() && date < parts[2]) || (!parts[3].empty() && date > parts[3])) continue;
      rows.push_back({date, close, close, close, close, "1000"});
    }
    if (rows.size() > limit) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(limit));
    return day_reply(parts[0], rows);
  }

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> served_;
  std::vector<Request> requests_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
};

// Points the K-line address at `base` and back at the refusing port afterwards.
class KlineAddress {
 public:
  explicit KlineAddress(const std::string& base) { setenv("VORLANE_KLINE_BASE_URL", base.c_str(), 1); }
  ~KlineAddress() { setenv("VORLANE_KLINE_BASE_URL", "http://127.0.0.1:1", 1); }
  KlineAddress(const KlineAddress&) = delete;
  KlineAddress& operator=(const KlineAddress&) = delete;
};

}  // namespace vorlane::testing

#endif  // VORLANE_HAVE_LOOPBACK_HTTPLIB
