/*
 * Fills in the industry of stock candidates: codes are matched against a SQLite cache, the
 * remaining ones are looked up over HTTP by a few threads, and the results go into the cache and
 * then onto the candidates. enrich_industries runs this sequence on the calling thread; the lookup
 * threads share only the run and an AnswerQueue with it, so counting, progress events and database
 * work stay on one thread. A single failed lookup costs that code its industry, while a failed
 * cache step or progress event fails the call before a candidate is touched.
 */
#include "services/security_sync/industry.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

namespace {

// Order is preference: first_text_field takes the first of these keys whose value cleans to a
// text.
constexpr std::string_view kIndustryKeys[] = {"F032V", "INDUSTRY", "INDUSTRY_NAME", "CSRC_DESC", "CSRC_CODE_DESC"};
constexpr auto kCacheLifetime = std::chrono::seconds(2'592'000);

// The first element of the array under `key`, or nullptr.
const Json* first_element(const Json* value, const char* key) {
  // Accepting nullptr lets calls be chained without a check between them. The returned pointer
  // points into the given value, so that value must outlive it.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  if (it == value->end() || !it->is_array() || it->empty()) return nullptr;
  return &(*it)[0];
}

// Follows data.records[0].basicInformation[0]. A gap anywhere on that path gives no industry,
// which counts as an answer and not as a failed lookup.
std::optional<std::string> industry_of_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end()) return std::nullopt;
  const Json* record = first_element(&*data, "records");
  const Json* basic = first_element(record, "basicInformation");
  if (basic == nullptr) return std::nullopt;
  return first_text_field(*basic, kIndustryKeys);
}

// Finished lookups, handed from the lookup threads to the enrichment in finishing order.
class AnswerQueue {
 public:
  void push(IndustryAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    // One waiter is enough to wake, because a single thread pops.
    ready_.notify_one();
  }
  IndustryAnswer pop() {
    std::unique_lock lock(mutex_);
    // Blocks until an answer is there, with no timeout, so the caller must pop no more often than
    // it has started lookups.
    ready_.wait(lock, [&] { return !answers_.empty(); });
    IndustryAnswer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<IndustryAnswer> answers_;
};

Result<std::unordered_map<std::string, std::optional<std::string>>> cached_industries(
    const DbPool& pool, const std::vector<std::string>& codes, const std::string& now) {
  return pool.with_connection(
      [&](sqlite::Connection& c) -> Result<std::unordered_map<std::string, std::optional<std::string>>> {
        if (auto s = c.exec("CREATE TABLE IF NOT EXISTS security_industry_cache (code TEXT PRIMARY KEY,source TEXT NOT "
                            "NULL,industry TEXT,fetched_at TEXT NOT NULL,expires_at TEXT NOT NULL) STRICT");
            !s) {
          return fail(std::move(s.error()));
        }
        if (auto s = c.exec("CREATE INDEX IF NOT EXISTS idx_security_industry_cache_expires_at ON "
                            "security_industry_cache(expires_at)");
            !s) {
          return fail(std::move(s.error()));
        }
        // The times are compared as text, so purge and query rely on format_date_time giving texts
        // that sort in time order. An entry expiring exactly at `now` survives the purge and is
        // still served.
        auto purge = c.prepare("DELETE FROM security_industry_cache WHERE expires_at < ?");
        if (!purge) return fail(std::move(purge.error()));
        if (auto s = purge->bind_text(1, now); !s) return fail(std::move(s.error()));
        if (auto s = purge->run(); !s) return fail(std::move(s.error()));

        std::string sql =
            "SELECT code, industry FROM security_industry_cache WHERE source = ? AND expires_at >= ? AND code IN (";
        // One placeholder per code: three codes give "?, ?, ?". The binds below follow the same
        // order, source at 1, `now` at 2 and the codes from 3.
        for (std::size_t i = 0; i < codes.size(); ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
        auto query = c.prepare(sql);
        if (!query) return fail(std::move(query.error()));
        int at = 1;
        if (auto s = query->bind_text(at++, kIndustryCacheSource); !s) return fail(std::move(s.error()));
        if (auto s = query->bind_text(at++, now); !s) return fail(std::move(s.error()));
        for (const auto& code : codes) {
          if (auto s = query->bind_text(at++, code); !s) return fail(std::move(s.error()));
        }
        std::unordered_map<std::string, std::optional<std::string>> hits;
        for (;;) {
          auto step = query->step();
          if (!step) return fail(std::move(step.error()));
          if (*step == sqlite::Step::Done) break;
          std::optional<std::string_view> stored;
          if (query->column_type(1) != sqlite::ColumnType::Null) stored = query->column_text(1);
          // A stored null, or a text that cleans to nothing, stays in the map as an empty
          // optional: the code counts as cached and is not looked up again.
          hits[std::string(query->column_text(0))] = normalize_industry_text(stored);
        }
        return hits;
      });
}

Status cache_answers(const DbPool& pool, const std::vector<std::pair<std::string, std::string>>& answers,
                     const std::string& now, const std::string& expires) {
  return pool.transaction([&](sqlite::Connection& c) -> Status {
    // The code alone is the key, so a row stored under another source value is overwritten instead
    // of standing beside the new one.
    auto upsert = c.prepare(
        "INSERT INTO security_industry_cache (code, source, industry, fetched_at, expires_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(code) DO UPDATE SET source = excluded.source, industry = excluded.industry, fetched_at = "
        "excluded.fetched_at, expires_at = excluded.expires_at");
    if (!upsert) return fail(std::move(upsert.error()));
    for (const auto& [code, industry] : answers) {
      // The list is evaluated left to right, so the reset comes first; SQLite refuses to bind to a
      // statement that has run and was not reset.
      for (auto s : {upsert->reset(), upsert->bind_text(1, code), upsert->bind_text(2, kIndustryCacheSource),
                     upsert->bind_text(3, industry), upsert->bind_text(4, now), upsert->bind_text(5, expires)}) {
        if (!s) return s;
      }
      if (auto s = upsert->run(); !s) return s;
    }
    return {};
  });
}

}  // namespace

IndustryAnswer fetch_company_industry(const SyncRun& run, const std::string& code) {
  unsigned byte_sum = 0;
  // Spreads the lookups without a random source. "600000" sums to 54 + 5 * 48 = 294, and 294 mod
  // 20 is 14, so it waits 24 ms on each run.
  for (unsigned char b : code) byte_sum += b;
  run.pause(std::chrono::milliseconds(10 + byte_sum % 20));

  HttpRequest request;
  request.url = run.addresses.company_overview_base + "/data20/companyOverview/getCompanyIntroduction";
  request.body = "scode=" + form_urlencode(code);
  request.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Referer", fmt::format("https://{}/new/disclosure/stock?tabName=data&f002v=001001&stockCode={}&type=info",
                              url_host(run.addresses.company_overview_base), code)},
      {"Accept", "application/json, text/plain, */*"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
       "Safari/537.36"},
  };
  auto text = http_get_with_retry(run, request);
  // A std::string selects the variant's second alternative, which failed() tests for; the optional
  // returned at the end selects the first.
  if (!text) return IndustryAnswer{code, text.error().text()};
  auto parsed = parse_json(*text);
  if (!parsed) {
    return IndustryAnswer{code, AppError::invalid_argument("解析公司介绍失败: " + parsed.error().text()).text()};
  }
  return IndustryAnswer{code, industry_of_reply(*parsed)};
}

Result<std::uint64_t> enrich_industries(const SyncRun& run, const DbPool& pool,
                                        std::vector<SecurityCandidate>& candidates) {
  std::vector<std::string> codes;
  for (const auto& c : candidates) {
    // One entry per stock candidate, so a code held under two markets is listed, and looked up,
    // twice.
    if (c.sec_type == SecurityType::Stock) codes.push_back(c.code);
  }
  if (codes.empty()) return 0;

  // One time, taken before the lookups, serves the purge, the cache query, fetched_at and the
  // expiry, so an entry's life counts from the start of the run.
  const LocalDateTime now_time = std::chrono::floor<std::chrono::seconds>(now_cst(*run.clock));
  const std::string now = format_date_time(now_time);
  auto cached = cached_industries(pool, codes, now);
  if (!cached) return fail(std::move(cached.error()));

  // Holds only codes with a known industry, whereas `cached` also holds those stored without one.
  // The progress message therefore counts named industries only, and the choice of lookups below
  // must ask `cached`.
  std::unordered_map<std::string, std::string> found;
  for (const auto& [code, industry] : *cached) {
    if (industry) found.emplace(code, *industry);
  }
  if (auto s = emit_update_securities_progress(
          run, 38, fmt::format("开始获取股票行业信息，共 {} 条待处理，缓存命中 {} 条", codes.size(), found.size()));
      !s) {
    return fail(std::move(s.error()));
  }

  std::vector<std::string> to_look_up;
  for (const auto& code : codes) {
    if (!cached->contains(code)) to_look_up.push_back(code);
  }

  if (!to_look_up.empty()) {
    // Declared before the threads so that it is destroyed after them: on any exit the jthreads
    // join while the queue they push to still exists.
    AnswerQueue queue;
    std::vector<std::jthread> lookups;
    lookups.reserve(to_look_up.size());
    std::size_t started = 0;
    auto start_next = [&] {
      const std::string& code = to_look_up[started++];
      // The code is copied into the thread; `run` is shared, so what fetch_company_industry uses
      // of it must tolerate concurrent calls.
      lookups.emplace_back([&run, &queue, code] { queue.push(fetch_company_industry(run, code)); });
    };
    while (started < std::min(kIndustryLookupsInFlight, to_look_up.size())) start_next();

    std::vector<std::pair<std::string, std::string>> answers;
    std::size_t completed = 0;
    std::size_t failed = 0;
    Status progress_failure;
    while (completed < to_look_up.size()) {
      IndustryAnswer answer = queue.pop();
      ++completed;
      if (answer.failed()) {
        ++failed;
      } else if (auto& industry = std::get<0>(answer.result)) {
        answers.emplace_back(answer.code, std::move(*industry));
      }
      // Reports every hundredth answer and the last: for 250 codes at 100, 200 and 250. After a
      // failed event no more are sent.
      if (progress_failure && (completed % 100 == 0 || completed == to_look_up.size())) {
        progress_failure = emit_update_securities_progress(
            run, 39,
            fmt::format("行业信息补全进行中：{}/{}，已获取 {} 条行业", completed, to_look_up.size(), answers.size()));
      }
      // After a failed event no further lookup starts; the running ones are waited for.
      if (progress_failure && started < to_look_up.size()) start_next();
      // Without this exit the next pop would wait forever. If the event at answer 100 fails, 103
      // lookups have started, so three more answers are taken and the loop ends.
      if (!progress_failure && completed == started) break;
    }
    lookups.clear();
    if (!progress_failure) return fail(std::move(progress_failure.error()));
    // Answers naming no industry do not count as failed, so one of them is enough to go on. When
    // this does return, cached hits are not applied either.
    if (failed == to_look_up.size()) {
      return fail(AppError::invalid_argument("行业信息全部请求失败，未能补全股票行业信息"));
    }
    if (!answers.empty()) {
      const std::string expires = format_date_time(now_time + kCacheLifetime);
      // The cache is written before the candidates change, so a database failure leaves the list
      // as it was.
      if (auto s = cache_answers(pool, answers, now, expires); !s) return fail(std::move(s.error()));
      for (auto& [code, industry] : answers) found[code] = std::move(industry);
    }
  }

  std::uint64_t changed = 0;
  for (auto& c : candidates) {
    if (c.sec_type != SecurityType::Stock) continue;
    const auto it = found.find(c.code);
    if (it == found.end()) continue;
    // Compares cleaned forms, so a candidate holding "C 制造业" counts as equal to "制造业", keeps its
    // spelling and is not counted.
    if (normalize_industry_text(c.industry) != it->second) {
      c.industry = it->second;
      ++changed;
    }
  }
  return changed;
}

}  // namespace vorlane
