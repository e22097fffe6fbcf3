/*
 * Gathers the list of securities and writes it into the securities table. The run fixes a
 * deadline, gathers candidates from the snapshot or the exchange lists, then hands them to the
 * write, which can also be called alone. Inside one transaction the write loads the stored rows,
 * compares the sizes of the two lists, and inserts, updates or leaves each code. Progress
 * percentages rise through these stages, and a progress report that fails ends the run like any
 * other error.
 */
#include "services/security_sync/sync.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/enum_text.hpp"
#include "db/securities_db.hpp"
#include "db/unicode_text.hpp"
#include "pinyin/pinyin.hpp"
#include "services/security_sync/list_sources.hpp"
#include "services/security_sync/snapshot.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kFundIndustry = "基金";

struct StoredSecurity {
  std::string name;
  std::optional<std::string> api_code;
  std::optional<std::string> pinyin_abbr;
  std::optional<std::string> pinyin_full;
  std::optional<std::string> industry;
  Market market = Market::Other;
  SecurityType sec_type = SecurityType::Other;
};

// Keeps SQL NULL apart from empty text. The text is copied because SQLite's column memory does not
// outlast the next step.
std::optional<std::string> optional_text(const sqlite::Statement& s, int i) {
  if (s.column_type(i) == sqlite::ColumnType::Null) return std::nullopt;
  return std::string(s.column_text(i));
}

// Loads the whole table keyed by code, so each candidate is matched without a query of its own.
// The map's size also serves as the row count for the health check. A market or type text that has
// no enum value fails the whole run instead of dropping the row, which would otherwise look like a
// new code and be inserted again.
Result<std::unordered_map<std::string, StoredSecurity>> read_stored(sqlite::Connection& c) {
  auto query = c.prepare("SELECT code, name, api_code, pinyin_abbr, pinyin_full, industry, market, sec_type FROM securities");
  if (!query) return fail(std::move(query.error()));
  std::unordered_map<std::string, StoredSecurity> stored;
  for (;;) {
    auto step = query->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Step::Done) return stored;
    auto market = enum_from_db_text<Market>(query->column_text(6));
    auto type = enum_from_db_text<SecurityType>(query->column_text(7));
    if (!market) return fail(AppError::db("securities.market: " + market.error()));
    if (!type) return fail(AppError::db("securities.sec_type: " + type.error()));
    stored[std::string(query->column_text(0))] =
        StoredSecurity{std::string(query->column_text(1)), optional_text(*query, 2), optional_text(*query, 3),
                       optional_text(*query, 4),           optional_text(*query, 5), *market, *type};
  }
}

// The seed's quote code, except that a Hong Kong listing gets its prefix too.
std::string api_code_for(Market market, const std::string& code) {
  return market == Market::HK ? "hk" + code : derive_api_code(market, code);
}

// NULL and empty text count as equal, so a row that differs only in that way is not rewritten.
bool same_text_or_blank(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}

Status bind_optional(sqlite::Statement& s, int i, const std::optional<std::string>& v) {
  return v ? s.bind_text(i, *v) : s.bind_null(i);
}

Status health_check(const SyncRun& run, std::uint64_t existing, std::uint64_t fetched, const SystemSettings& settings) {
  if (fetched == 0) return fail(AppError::invalid_argument("获取结果为空，已拦截本次覆盖写入"));
  if (existing >= settings.sync_health_min_baseline_count) {
    const double min_ratio = static_cast<double>(settings.sync_health_min_accept_ratio_pct) / 100.0;
    const double ratio = static_cast<double>(fetched) / static_cast<double>(existing);
    // The epsilon lets a ratio that equals the threshold pass despite rounding in the two
    // divisions.
    if (min_ratio > ratio + std::numeric_limits<double>::epsilon()) {
      return fail(AppError::invalid_argument(
          fmt::format("获取结果低于健康阈值，已拒绝写入：历史 {} 条，本次 {} 条，比例 {:.2f}%（阈值 {:.2f}%）", existing,
                      fetched, ratio * 100.0, min_ratio * 100.0)));
    }
  }
  return emit_update_securities_progress(
      run, 61,
      fmt::format("健康校验通过：历史 {} 条，本次 {} 条（阈值 {}%）", existing, fetched,
                  settings.sync_health_min_accept_ratio_pct));
}

// Gathers the final list: the snapshot, topped up or replaced by the exchange lists.
Result<std::vector<SecurityCandidate>> gather(const SyncRun& run, const DbPool& pool) {
  const bool any_location =
      !run.addresses.securities_snapshot_url.empty() || !run.addresses.securities_snapshot_mirror_url.empty();
  if (any_location) {
    if (auto s = emit_update_securities_progress(run, 5, "正在获取最新证券快照..."); !s) {
      return fail(std::move(s.error()));
    }
  }
  // Called even with no location configured: it then fails with a text saying so, which leads into
  // the same fallback as a failed download.
  auto snapshot = download_securities_snapshot(run);
  // Three ways on from here: a full snapshot is used alone, a smaller one gets only the fund lists
  // added, and a failed one is replaced by the stock and fund lists together.
  if (snapshot && snapshot->size() >= kSnapshotFullSize) {
    if (auto s = emit_update_securities_progress(
            run, 55, fmt::format("已从官网极速获取最新证券快照，共 {} 条", snapshot->size()));
        !s) {
      return fail(std::move(s.error()));
    }
    keep_last_per_trimmed_code(*snapshot);
    return std::move(*snapshot);
  }
  std::vector<SecurityCandidate> list;
  if (snapshot) {
    list = std::move(*snapshot);
  } else {
    if (auto s = emit_update_securities_progress(
            run, 10, fmt::format("官网快照暂未连通（{}），已自动切换备用数据源...", snapshot.error().text()));
        !s) {
      return fail(std::move(s.error()));
    }
    auto stocks = fetch_stock_lists(run, pool);
    if (!stocks) return fail(std::move(stocks.error()));
    if (auto s = emit_update_securities_progress(run, 40, fmt::format("A 股获取完成，共 {} 条", stocks->size())); !s) {
      return fail(std::move(s.error()));
    }
    // Moved only after the progress message has read the size, since a moved-from vector no longer
    // has a dependable one.
    list = std::move(*stocks);
  }
  auto funds = fetch_etf_lists(run);
  if (!funds) return fail(std::move(funds.error()));
  if (!snapshot) {
    if (auto s = emit_update_securities_progress(run, 55, fmt::format("ETF 数据同步完成，新增 {} 条候选", funds->size()));
        !s) {
      return fail(std::move(s.error()));
    }
  }
  list.insert(list.end(), std::make_move_iterator(funds->begin()), std::make_move_iterator(funds->end()));
  merge_security_sources(list);
  // The write relies on one entry per code, so duplicates between the snapshot or stocks and the
  // funds have to be gone before the list is returned.
  keep_last_per_trimmed_code(list);
  return list;
}

}  // namespace

// Expects at most one candidate per code: the map of stored rows is not extended as rows are
// inserted, so a second candidate for a new code would be inserted again. Counts gather in summary
// during the transaction and reach the caller only if it succeeds.
Result<SyncSummary> write_securities_list(const SyncRun& run, const DbPool& pool,
                                          const std::vector<SecurityCandidate>& list, const SystemSettings& settings) {
  const std::uint64_t fetched = list.size();
  // Taken once, so all rows written by this run carry the same time.
  const std::string updated_at = now_cst_text(*run.clock);
  SyncSummary summary;
  summary.fetched = fetched;
  auto written = pool.transaction([&](sqlite::Connection& c) -> Status {
    // Read under the write lock, so the check and the writes see the same table.
    auto stored = read_stored(c);
    if (!stored) return fail(std::move(stored.error()));
    if (auto s = health_check(run, stored->size(), fetched, settings); !s) return s;

    auto update = c.prepare(
        "UPDATE securities SET api_code = ?, name = ?, pinyin_abbr = ?, pinyin_full = ?, market = ?, sec_type = ?, "
        "industry = ?, updated_at = ? WHERE code = ?");
    if (!update) return fail(std::move(update.error()));
    auto insert = c.prepare(
        "INSERT INTO securities (code, api_code, name, pinyin_abbr, pinyin_full, market, sec_type, industry, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return fail(std::move(insert.error()));

    for (const auto& candidate : list) {
      // The trimmed code is used for the lookup as well as for the write, so surrounding blanks
      // cannot make a stored security look new.
      const std::string code(trim_unicode_white_space(candidate.code));
      const std::string name(trim_unicode_white_space(candidate.name));
      if (code.empty() || name.empty()) {
        ++summary.skipped;
        continue;
      }
      const std::string api_code = api_code_for(candidate.market, code);
      auto [abbr, full] = pinyin_spellings(name);
      // Funds get the fixed label whatever industry the source gave.
      const std::optional<std::string> industry = candidate.sec_type == SecurityType::Fund
                                                      ? std::optional<std::string>(kFundIndustry)
                                                      : normalize_industry_text(candidate.industry);
      const std::string_view market = enum_db_text(candidate.market);
      const std::string_view type = enum_db_text(candidate.sec_type);

      if (const auto it = stored->find(code); it != stored->end()) {
        const StoredSecurity& row = it->second;
        const auto stored_abbr = normalize_pinyin_text(row.pinyin_abbr);
        const auto stored_full = normalize_pinyin_text(row.pinyin_full);
        // Stored spellings win, even when the name has changed; the computed ones only fill gaps.
        const auto keep_abbr = stored_abbr ? stored_abbr : abbr;
        const auto keep_full = stored_full ? stored_full : full;
        // Since the kept spelling is the stored one where present, the pinyin comparisons differ
        // only when a gap is being filled. Such a row counts as updated even if all else matches.
        const bool unchanged = row.name == name && same_text_or_blank(row.api_code, api_code) &&
                               stored_abbr == keep_abbr && stored_full == keep_full &&
                               same_text_or_blank(row.industry, industry) && row.market == candidate.market &&
                               row.sec_type == candidate.sec_type;
        if (unchanged) {
          ++summary.unchanged;
        } else {
          // A braced list is evaluated left to right, so the statement is reset, bound and then
          // run, and the loop returns the first failed status. The numbers follow the placeholders
          // of the UPDATE text, where code comes last; the INSERT has it first.
          for (auto s : {update->reset(), update->bind_text(1, api_code), update->bind_text(2, name),
                         bind_optional(*update, 3, keep_abbr), bind_optional(*update, 4, keep_full),
                         update->bind_text(5, market), update->bind_text(6, type), bind_optional(*update, 7, industry),
                         update->bind_text(8, updated_at), update->bind_text(9, code), update->run()}) {
            if (!s) return s;
          }
          ++summary.updated;
        }
      } else {
        for (auto s : {insert->reset(), insert->bind_text(1, code), insert->bind_text(2, api_code),
                       insert->bind_text(3, name), bind_optional(*insert, 4, abbr), bind_optional(*insert, 5, full),
                       insert->bind_text(6, market), insert->bind_text(7, type), bind_optional(*insert, 8, industry),
                       insert->bind_text(9, updated_at), insert->run()}) {
          if (!s) return s;
        }
        ++summary.inserted;
      }

      const std::uint64_t processed = summary.inserted + summary.updated + summary.unchanged;
      // fetched cannot be zero here, as the health check has refused an empty list. With 5000
      // fetched, the report at 200 processed gives a share of 1.6, rounded to 2, and so 62
      // percent.
      if (processed % 200 == 0 || processed == fetched) {
        const auto share = std::round(static_cast<double>(processed) / static_cast<double>(fetched) * 40.0);
        // Capped at 99 because the full share would reach 100, which is reported only after the
        // transaction has succeeded.
        const auto percent = static_cast<std::uint8_t>(std::min(60.0 + share, 99.0));
        if (auto s = emit_update_securities_progress(run, percent,
                                                     fmt::format("证券信息同步处理中：{}/{}", processed, fetched));
            !s) {
          return s;
        }
      }
    }
    return {};
  });
  if (!written) return fail(std::move(written.error()));
  if (auto s = emit_update_securities_progress(run, 100,
                                               fmt::format("更新完成：新增 {} 条，更新 {} 条，未变更 {} 条，跳过 {} 条",
                                                           summary.inserted, summary.updated, summary.unchanged,
                                                           summary.skipped));
      !s) {
    return fail(std::move(s.error()));
  }
  return summary;
}

// Works on a copy of the run so that a deadline can be set without touching the caller's. One
// already set is kept, which lets a caller impose its own limit; otherwise the budget starts now
// and covers all the downloads together.
Result<SyncSummary> sync_securities_list(const SyncRun& given, const DbPool& pool,
                                         const std::function<SystemSettings()>& settings) {
  SyncRun run = given;
  if (run.deadline == std::chrono::steady_clock::time_point{}) {
    run.deadline = std::chrono::steady_clock::now() + kSecuritiesSyncBudget;
  }
  if (auto s = emit_update_securities_progress(run, 0, "开始更新证券信息"); !s) {
    return fail(std::move(s.error()));
  }
  auto list = gather(run, pool);
  if (!list) return fail(std::move(list.error()));
  if (auto s = emit_update_securities_progress(run, 60, fmt::format("数据汇总完成，共 {} 条记录", list->size())); !s) {
    return fail(std::move(s.error()));
  }
  return write_securities_list(run, pool, *list, settings());
}

}  // namespace vorlane
