// Helpers of the storage tests: one-value queries on a real file, a gzip maker, small
// seed lists, and a fixture that gives each test its own user environment.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/securities_db.hpp"
#include "support/temp_dir.hpp"

namespace vorlane::testing {

inline std::vector<std::uint8_t> gzip_bytes(std::string_view text) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A speller that marks what it was given, so a test sees which name reached it.
inline std::pair<std::optional<std::string>, std::optional<std::string>> marking_speller(std::string_view name) {
  if (name == "NOPINYIN") return {std::nullopt, std::nullopt};
  return {"abbr:" + std::string(name), "full:" + std::string(name)};
}

// A small securities list written the way the built-in one is described, as JSON records
//   {"code", "name", "market", "secType", "apiCode"?, "industry"?}
// turned into seed rows: a missing quote code is derived from the market, and the pinyin
// columns come from marking_speller. The rows point into the seed's own strings.
class SmallSeed {
 public:
  explicit SmallSeed(std::string_view json) {
    const auto records = nlohmann::json::parse(json);
    texts_.reserve(records.size());
    for (const auto& r : records) {
      const std::string code = r.at("code").get<std::string>();
      const std::string name = r.at("name").get<std::string>();
      const std::string market = r.at("market").get<std::string>();
      auto [abbr, full] = marking_speller(name);
      const auto text = [&](const char* key) -> std::optional<std::string> {
        if (!r.contains(key) || r[key].is_null()) return std::nullopt;
        return r[key].get<std::string>();
      };
      const auto api_code = text("apiCode");
      texts_.push_back({code,
                        api_code ? *api_code : derive_api_code(*enum_from_json_text<Market>(market), code),
                        name,
                        std::move(abbr),
                        std::move(full),
                        market,
                        r.at("secType").get<std::string>(),
                        text("industry")});
    }
    for (const auto& t : texts_) {
      const auto view = [](const std::optional<std::string>& o) {
        return o ? std::optional<std::string_view>(*o) : std::nullopt;
      };
      rows_.push_back({t.code, t.api_code, t.name, view(t.pinyin_abbr), view(t.pinyin_full), t.market, t.sec_type,
                       view(t.industry)});
    }
  }
  SmallSeed(const SmallSeed&) = delete;
  SmallSeed& operator=(const SmallSeed&) = delete;

  SecuritiesSeedSource source() const { return SecuritiesSeedSource{rows_}; }

 private:
  struct Texts {
    std::string code, api_code, name;
    std::optional<std::string> pinyin_abbr, pinyin_full;
    std::string market, sec_type;
    std::optional<std::string> industry;
  };
  std::vector<Texts> texts_;
  std::vector<SeedSecurityRow> rows_;
};

inline constexpr std::string_view kTwoSecuritiesJson =
    R"([{"code":"000001","name":"平安银行","market":"SZ","secType":"STOCK","apiCode":"sz000001","industry":"银行"},
        {"code":"600000","name":"浦发银行","market":"SH","secType":"STOCK"}])";

inline Result<std::int64_t> query_i64(const DbPool& pool, std::string_view sql) {
  return pool.with_connection([&](sqlite::Connection& c) -> Result<std::int64_t> {
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step != sqlite::Step::Row) return fail(AppError::db("no row"));
    return stmt->column_i64(0);
  });
}

// The first column of the first row as text; none for NULL or no row.
inline std::optional<std::string> query_text(const DbPool& pool, std::string_view sql) {
  auto r = pool.with_connection([&](sqlite::Connection& c) -> Result<std::optional<std::string>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step != sqlite::Step::Row || stmt->column_type(0) == sqlite::ColumnType::Null) return std::nullopt;
    return std::string(stmt->column_text(0));
  });
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().detail());
  return r ? *r : std::nullopt;
}

// Every row of a query as text, columns joined by '|'; for comparing whole tables.
inline std::vector<std::string> query_rows(const DbPool& pool, std::string_view sql) {
  auto r = pool.with_connection([&](sqlite::Connection& c) -> Result<std::vector<std::string>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    std::vector<std::string> rows;
    for (;;) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) break;
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i) row += '|';
        row += stmt->column_type(i) == sqlite::ColumnType::Null ? "NULL" : std::string(stmt->column_text(i));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  });
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().detail());
  return r ? *r : std::vector<std::string>{};
}

inline Status exec(const DbPool& pool, std::string_view sql) {
  return pool.with_connection([&](sqlite::Connection& c) { return c.exec(sql); });
}

// The detail column of EXPLAIN QUERY PLAN for the statement, one entry a step.
inline std::vector<std::string> query_plan(const DbPool& pool, std::string_view sql) {
  std::vector<std::string> details;
  for (auto& row : query_rows(pool, "EXPLAIN QUERY PLAN " + std::string(sql))) {
    details.push_back(row.substr(row.rfind('|') + 1));
  }
  return details;
}

// A private HOME and XDG folders for one test.
class StorageTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedUserEnvironment env{dir.path()};

  std::filesystem::path roaming() const { return dir.path() / "data" / "com.vorlane.desk"; }
  std::filesystem::path local() const { return dir.path() / "config" / "com.vorlane.desk"; }
};

}  // namespace vorlane::testing
