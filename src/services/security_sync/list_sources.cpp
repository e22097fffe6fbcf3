/*
 * Gathers the stock list and the fund list from two exchanges and a quote portal and merges each
 * into one list. Each source function hands its request builder and page handler to read_pages,
 * which drives the paging, and returns its rows to ListFetch::finish, which merges them or records
 * the failure. The first holder of a code and market keeps it, so the order of the finish calls
 * ranks the sources, exchanges before portal. A failed source does not stop the others, but a
 * closing message that cannot be sent does. Stocks also pass through enrich_industries before the
 * result is returned.
 */
#include "services/security_sync/list_sources.hpp"

#include <functional>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "db/unicode_text.hpp"
#include "services/net/http_reply.hpp"
#include "services/security_sync/industry.hpp"

namespace vorlane {

namespace {

using std::chrono::milliseconds;

// Given as the industry of every fund row, since the fund sources' own rows are not asked for one.
constexpr std::string_view kFundIndustry = "基金";
constexpr std::string_view kSseStockPath = "/security/stock/getStockListData2.do";
constexpr std::string_view kSseFundPath = "/commonSoaQuery.do";
constexpr std::string_view kSzseReportPath = "/api/report/ShowReport/data";
constexpr std::string_view kPortalNodePath = "/quotes_service/api/json_v2.php/Market_Center.getHQNodeData";

// Keys a row must have: a row lacking any of them is tallied for the drift report and skipped.
constexpr std::string_view kSseStockKeys[] = {"SECURITY_CODE_A", "SECURITY_ABBR_A"};
// Alternatives in order of preference. They are not in the required keys, so a row without any is
// kept with no industry and not tallied.
constexpr std::string_view kSseIndustryKeys[] = {"CSRC_DESC",     "CSRC_CODE_DESC", "CSRC_INDUSTRY", "INDUSTRY",
                                                 "INDUSTRY_NAME", "INDUSTRY_DESC",  "SW_HYMC"};
constexpr std::string_view kSzseStockKeys[] = {"agdm", "agjc"};
constexpr std::string_view kSseFundKeys[] = {"fundCode", "secNameFull"};
constexpr std::string_view kSzseFundKeys[] = {"sys_key", "jjjcurl", "jjlb"};

// What one source gathered: its rows and, for the exchange sources, the fields its rows lacked.
struct SourceRows {
  // read_pages also looks at this while it fills, to decide whether a failed page may end the
  // sequence quietly.
  std::vector<SecurityCandidate> rows;
  MissingFieldTally missing;
};

// The text of a cell: a string as it is, a number in its JSON form, anything else empty.
std::string cell_text(const Json& row, std::string_view key) {
  if (!row.is_object()) return {};
  const auto it = row.find(std::string(key));
  if (it == row.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Leading zeros are not restored: a code sent as the number 1 becomes "1" and fails the
  // six-digit check, while 600000 passes.
  if (it->is_number()) return it->dump();
  return {};
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

// A non-negative integer at value[outer][inner].
std::optional<std::uint64_t> count_at(const Json& value, const char* outer, const char* inner) {
  // A negative number, a fraction or a quoted number such as "12" gives nothing, which the page
  // handlers take to mean there is no further page.
  if (!value.is_object()) return std::nullopt;
  const auto o = value.find(outer);
  if (o == value.end() || !o->is_object()) return std::nullopt;
  const auto i = o->find(inner);
  if (i == o->end()) return std::nullopt;
  if (i->is_number_unsigned()) return i->get<std::uint64_t>();
  if (i->is_number_integer() && i->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(i->get<std::int64_t>());
  return std::nullopt;
}

AppError parse_failure(std::string_view what, const JsonError& error) {
  return AppError::invalid_argument(fmt::format("{}: {}", what, error.text()));
}

HttpRequest get(std::string url, std::string_view referer) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Referer", std::string(referer)}};
  return request;
}

// 800 ms plus the sub-second part of the wall clock in nanoseconds modulo 500, as ms:
// spreads the requests of a run over 800 to 1299 ms, as a person paging would.
milliseconds szse_pause(const SyncRun& run) {
  // At 0.123456789 s past the second, 123456789 mod 500 is 289, so the pause is 1089 ms. The cast
  // truncates toward zero, so a time before 1970 leaves a negative remainder, which counts as 0.
  const auto since = run.clock->now_utc().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         since - std::chrono::duration_cast<std::chrono::seconds>(since))
                         .count();
  return milliseconds(800 + (nanos < 0 ? 0 : nanos % 500));
}

// Handles one page's text: gathers its rows, sends its progress, and says whether the
// next page is wanted. An error fails the source.
using PageHandler = std::function<Result<bool>(const std::string& text, std::uint64_t page)>;
// Called when a later page fails after rows were gathered; the sequence then ends.
using EarlyEnd = std::function<Status(std::uint64_t page, const AppError& error)>;

// Reads one page sequence from page 1. A failed request after the first page with rows
// gathered ends the sequence (after `early_end`); before that it fails the source.
Status read_pages(const SyncRun& run, const std::function<milliseconds()>& pause,
                  const std::function<HttpRequest(std::uint64_t)>& request, const PageHandler& on_page,
                  const SourceRows& gathered, const EarlyEnd& early_end) {
  // The loop has no limit of its own; it relies on the handler to return false in the end, which
  // is why each handler caps its page number.
  for (std::uint64_t page = 1;; ++page) {
    // The pause precedes each page's request, the first included, so it also separates one board
    // or node from the next.
    run.pause(pause());
    auto text = http_get_with_retry(run, request(page));
    if (!text) {
      // `gathered` is the object the handler fills, and it may hold rows of earlier boards or
      // nodes. The page test still makes a failed first page fail the source, and those earlier
      // rows are then dropped with it. An early end returns success, so the caller goes on to its
      // next board or node.
      if (page > 1 && !gathered.rows.empty()) return early_end ? early_end(page, text.error()) : Status{};
      return fail(std::move(text.error()));
    }
    auto more = on_page(*text, page);
    // A handler's error, such as unreadable JSON or a progress event that could not be sent, fails
    // the source even when rows were gathered.
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
  }
}

Status progress(const SyncRun& run, std::uint8_t percent, std::string message) {
  return emit_update_securities_progress(run, percent, message);
}

// The working state of one fetcher.
class ListFetch {
 public:
  explicit ListFetch(const SyncRun& run) : run_(run) {}

  // The views are not copied, so the texts must outlive the finish call. `success` and `failure`
  // are format strings read at run time with one argument each; a placeholder for a second
  // argument would throw.
  struct Messages {
    std::string_view endpoint;  // empty for the portal: no drift report
    std::uint8_t success_percent = 0;
    std::string_view success;  // with the accumulated size; empty: none
    std::uint8_t failure_percent = 0;
    std::string_view failure;  // with the error's display text
  };

  // Files a source's outcome: drift report and merge on success, the failure list
  // otherwise, then its closing message, whose failure ends the whole fetch.
  Status finish(std::string_view tag, Result<SourceRows> gathered, const Messages& m) {
    // Must come before the merge: if the report cannot be sent, the outcome turns into an error,
    // the rows are not merged and the failure branch below handles it.
    if (gathered && !m.endpoint.empty() && !gathered->missing.empty()) {
      auto sent = progress(run_, 49,
                           fmt::format("字段漂移监控：来源 {}，端点 {}，缺失字段 {}", tag, m.endpoint,
                                       format_missing_fields(gathered->missing)));
      if (!sent) gathered = fail(std::move(sent.error()));
    }
    if (gathered) {
      // Rows whose code and market are already held are dropped here, so the size reported next
      // counts distinct pairs over all sources so far.
      index_by_code(accumulated, std::move(gathered->rows));
      if (m.success.empty()) return {};
      return progress(run_, m.success_percent, fmt::format(fmt::runtime(m.success), accumulated.size()));
    }
    const std::string why = gathered.error().text();
    // Recorded before the message is sent, and not returned: the caller goes on to the next source
    // unless the message itself fails.
    note_failure(tag, gathered.error());
    return progress(run_, m.failure_percent, fmt::format(fmt::runtime(m.failure), why));
  }

  void note_failure(std::string_view tag, const AppError& error) {
    failures.push_back(fmt::format("{}: {}", tag, error.text()));
    // Once false it stays false: one parse error among network errors is enough to show that
    // something was reached.
    every_failure_network = every_failure_network && error.kind() == AppError::Kind::Network;
  }

  // Nothing gathered: a network failure when no source could be reached at all (the
  // machine is offline), else the sources' own failures.
  Result<std::vector<SecurityCandidate>> result(std::string_view all_failed) {
    // Recorded failures matter only when no source gave a row; with even one row the list is
    // returned and they are left out.
    if (accumulated.empty()) {
      std::string joined;
      // Two failures read "SSE_STOCK: a | SZSE_STOCK: b".
      for (const auto& f : failures) joined += (joined.empty() ? "" : " | ") + f;
      std::string text = fmt::format(fmt::runtime(all_failed), joined);
      // The flag starts true, so the list must be checked too: sources that all answered without
      // rows are not a network failure.
      const bool offline = every_failure_network && !failures.empty();
      return fail(offline ? AppError::network(std::move(text)) : AppError::invalid_argument(std::move(text)));
    }
    // Moves the list out, so this is the last call on the object.
    return std::move(accumulated);
  }

  std::vector<SecurityCandidate> accumulated;
  std::vector<std::string> failures;
  bool every_failure_network = true;

 private:
  const SyncRun& run_;
};

// Of the paging fields only pageHelp.pageNo follows the page; the begin and end fields stay at 1.
std::string sse_stock_url(const SyncRun& run, std::string_view board, std::uint64_t page) {
  return fmt::format(
      "{}{}?isPagination=true&stockCode=&csrcCode=&areaName=&stockType={}&pageHelp.pageSize=200&pageHelp.pageNo={}"
      "&pageHelp.beginPage=1&pageHelp.cacheSize=1&pageHelp.endPage=1",
      run.addresses.sse_query_base, kSseStockPath, board, page);
}

// The subclass list is encoded because it contains commas, which become %2C in the query.
std::string sse_fund_url(const SyncRun& run, std::uint64_t page) {
  return fmt::format(
      "{}{}?isPagination=true&pageHelp.pageSize=200&pageHelp.pageNo={}&pageHelp.beginPage=1&pageHelp.cacheSize=1"
      "&pageHelp.endPage=1&pagecache=false&sqlId=FUND_LIST&fundType=00&subClass={}",
      run.addresses.sse_query_base, kSseFundPath, page, form_urlencode("01,02,03,04,06,08,09,31,32,33,34,35,36,37,38"));
}

// The 80 rows requested here must match the page-size test in portal_source, or nodes would end
// early or run one request too long.
std::string portal_url(const SyncRun& run, std::string_view node, std::uint64_t page, std::string_view sort, int asc) {
  return fmt::format("{}{}?page={}&num=80&sort={}&asc={}&node={}", run.addresses.quote_portal_base, kPortalNodePath,
                     page, sort, asc, node);
}

// The rows under `result` of an SSE reply, or nullptr when there is no such array.
const Json* sse_rows(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find("result");
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

// The first element of a SZSE report reply, when it is an object with a `data` array.
const Json* szse_table(const Json& reply) {
  if (!reply.is_array() || reply.empty() || !reply[0].is_object()) return nullptr;
  const auto data = reply[0].find("data");
  return data != reply[0].end() && data->is_array() ? &reply[0] : nullptr;
}

Result<SourceRows> sse_stock_source(const SyncRun& run) {
  SourceRows out;
  // All boards add to one `out`, so the totals in the progress messages run on from board to
  // board.
  for (std::string_view board : {"1", "2", "8"}) {
    auto read = read_pages(
        run, [] { return milliseconds(200); },
        [&](std::uint64_t page) { return get(sse_stock_url(run, board, page), kSseReferer); },
        [&](const std::string& text, std::uint64_t page) -> Result<bool> {
          auto reply = parse_json(text);
          if (!reply) return fail(parse_failure("解析上证股票列表失败", reply.error()));
          const Json* rows = sse_rows(*reply);
          // A reply without a result array ends this board without an error; the next board is
          // still read.
          if (rows == nullptr) return false;
          for (const Json& row : *rows) {
            if (count_missing_fields(row, kSseStockKeys, out.missing)) continue;
            std::string code = trimmed(cell_text(row, "SECURITY_CODE_A"));
            std::string name = trimmed(cell_text(row, "SECURITY_ABBR_A"));
            // A code padded with blanks passes after trimming; anything other than six digits is
            // dropped without being tallied.
            if (!is_six_digit_code(code) || name.empty()) continue;
            out.rows.push_back({std::move(code), std::move(name), first_text_field(row, kSseIndustryKeys),
                                SecurityType::Stock, Market::SH});
          }
          if (auto s = progress(run, 20,
                                fmt::format("上证股票获取进行中：类型 {} 第 {} 页，累计 {} 条", board, page,
                                            out.rows.size()));
              !s) {
            return fail(std::move(s.error()));
          }
          const auto pages = count_at(*reply, "pageHelp", "pageCount");
          // With a page count of 3, pages 1 and 2 ask for more and page 3 stops. Page 499 may
          // still ask for page 500, the last one possible, so a reply that keeps promising more
          // cannot run on forever.
          return pages && *pages > page && page <= 499;
        },
        out,
        [&](std::uint64_t page, const AppError& e) {
          return progress(run, 19, fmt::format("上证股票第 {} 页获取失败，提前结束并保留已获取数据：{}", page, e.text()));
        });
    if (!read) return fail(std::move(read.error()));
  }
  return out;
}

Result<SourceRows> szse_stock_source(const SyncRun& run) {
  SourceRows out;
  auto read = read_pages(
      run, [&] { return szse_pause(run); }, [&](std::uint64_t page) { return szse_report_request(run, "1110", page); },
      [&](const std::string& text, std::uint64_t page) -> Result<bool> {
        auto reply = parse_json(text);
        if (!reply) return fail(parse_failure("解析深证股票列表失败", reply.error()));
        const Json* table = szse_table(*reply);
        if (table == nullptr) return false;
        for (const Json& row : (*table)["data"]) {
          if (count_missing_fields(row, kSzseStockKeys, out.missing)) continue;
          std::string code = trimmed(cell_text(row, "agdm"));
          // Markup goes first and blanks after, since unescape_report_cell does not trim: "<a><u>
          // ABC </u></a>" becomes "ABC".
          std::string name = trimmed(unescape_report_cell(cell_text(row, "agjc")));
          if (!is_six_digit_code(code) || name.empty()) continue;
          std::optional<std::string> industry;
          // Kept as delivered, without cleaning; enrich_industries cleans both sides when it
          // compares.
          if (const auto it = row.find("sshymc"); it != row.end() && it->is_string()) industry = it->get<std::string>();
          out.rows.push_back({std::move(code), std::move(name), std::move(industry), SecurityType::Stock, Market::SZ});
        }
        if (auto s = progress(run, 33, fmt::format("深证股票获取进行中：第 {} 页，累计 {} 条", page, out.rows.size()));
            !s) {
          return fail(std::move(s.error()));
        }
        const auto pages = count_at(*table, "metadata", "pagecount");
        // As with the SSE stock list, page 500 is the last that can be requested, and a missing
        // count stops after the current page.
        return pages && *pages > page && page <= 499;
      },
      out,
      [&](std::uint64_t page, const AppError& e) {
        return progress(run, 34, fmt::format("深证股票第 {} 页获取失败，提前结束并使用已获取数据：{}", page, e.text()));
      });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// The portal's node pages: 80 rows a page, a shorter page ends the node.
struct PortalNodes {
  std::string_view parse_message;
  std::string_view sort;
  int asc = 1;
  // The last page number that may be requested for each node.
  std::uint64_t max_pages = 0;
  // Whether a row is kept; fills the candidate's type and industry.
  std::function<std::optional<SecurityCandidate>(std::string code, std::string name, Market market)> keep;
  // Progress after a page (stocks only).
  std::function<Status(std::string_view node, std::uint64_t page, std::size_t rows)> page_progress;
  std::function<Status(std::string_view node, std::uint64_t page, const AppError&)> early_end;
};

Result<SourceRows> portal_source(const SyncRun& run, std::span<const std::string_view> nodes, const PortalNodes& how) {
  SourceRows out;
  for (std::string_view node : nodes) {
    auto read = read_pages(
        run, [] { return milliseconds(100); },
        [&](std::uint64_t page) { return get(portal_url(run, node, page, how.sort, how.asc), kQuotePortalReferer); },
        [&](const std::string& raw, std::uint64_t page) -> Result<bool> {
          const std::string_view text = trim_unicode_white_space(raw);
          // An answer without rows is the normal end of a node, and the text "null" would
          // otherwise fail the array check below.
          if (text.empty() || text == "[]" || text == "null") return false;
          auto reply = parse_json(text);
          if (!reply) return fail(parse_failure(how.parse_message, reply.error()));
          if (!reply->is_array()) {
            // Builds the error by hand so that a reply of the wrong shape reads like any other
            // parse failure of this source.
            return fail(parse_failure(how.parse_message,
                                      JsonError{"invalid type: " + describe_json_value(*reply) + ", expected a sequence",
                                                std::nullopt}));
          }
          for (const Json& row : *reply) {
            // Stricter than the exchange sources, which skip a bad row: one row that is not an
            // object fails the whole source, and rows already gathered are lost.
            if (!row.is_object()) {
              return fail(parse_failure(
                  how.parse_message,
                  JsonError{"invalid type: " + describe_json_value(row) + ", expected a map", std::nullopt}));
            }
            // The code cell carries no market, so it comes from the symbol: "sh600000" gives SH,
            // an unknown prefix OTHER. What to do with OTHER is left to `keep`.
            const Market market = market_from_code_prefix(cell_text(row, "symbol"));
            if (auto kept = how.keep(trimmed(cell_text(row, "code")), trimmed(cell_text(row, "name")), market)) {
              out.rows.push_back(std::move(*kept));
            }
          }
          if (how.page_progress) {
            if (auto s = how.page_progress(node, page, out.rows.size()); !s) return fail(std::move(s.error()));
          }
          // Counts the rows delivered, not those kept. With 165 rows the third page holds 5 and
          // ends the node; with 160 the second page is full, so a third is requested and its empty
          // answer ends it.
          return reply->size() >= 80 && page < how.max_pages;
        },
        out,
        [&](std::uint64_t page, const AppError& e) { return how.early_end ? how.early_end(node, page, e) : Status{}; });
    if (!read) return fail(std::move(read.error()));
  }
  return out;
}

Result<SourceRows> sina_stock_source(const SyncRun& run) {
  static constexpr std::string_view kNodes[] = {"hs_a"};
  PortalNodes how;
  how.parse_message = "解析新浪股票数据失败";
  how.sort = "symbol";
  how.asc = 1;
  // At 80 rows a page this allows at most 16,000 rows for the node.
  how.max_pages = 200;
  how.keep = [](std::string code, std::string name, Market market) -> std::optional<SecurityCandidate> {
    const bool a_share = market == Market::SH || market == Market::SZ || market == Market::BJ;
    // Besides malformed rows this drops those with an unknown symbol prefix and those whose name
    // contains "指数", which are indices and not stocks.
    if (!is_six_digit_code(code) || !a_share || name.empty() || name.find("指数") != std::string::npos) {
      return std::nullopt;
    }
    return SecurityCandidate{std::move(code), std::move(name), std::nullopt, SecurityType::Stock, market};
  };
  how.page_progress = [&run](std::string_view node, std::uint64_t page, std::size_t rows) -> Status {
    // Only pages 20, 40 and so on are reported; the others return success without an event.
    if (page % 20 != 0) return {};
    return progress(run, 36, fmt::format("新浪股票补源进行中：节点 {} 第 {} 页，累计 {} 条", node, page, rows));
  };
  how.early_end = [&run](std::string_view node, std::uint64_t page, const AppError& e) {
    return progress(run, 37,
                    fmt::format("新浪股票节点 {} 第 {} 页失败，保留已获取数据并切换下一节点：{}", node, page, e.text()));
  };
  return portal_source(run, kNodes, how);
}

Result<SourceRows> sse_fund_source(const SyncRun& run) {
  SourceRows out;
  auto read = read_pages(
      run, [] { return milliseconds(200); },
      [&](std::uint64_t page) { return get(sse_fund_url(run, page), kSseReferer); },
      [&](const std::string& text, std::uint64_t page) -> Result<bool> {
        auto reply = parse_json(text);
        if (!reply) return fail(parse_failure("解析上证 ETF 列表失败", reply.error()));
        const Json* rows = sse_rows(*reply);
        if (rows == nullptr) return false;
        for (const Json& row : *rows) {
          if (count_missing_fields(row, kSseFundKeys, out.missing)) continue;
          std::string code = trimmed(cell_text(row, "fundCode"));
          std::string name = trimmed(cell_text(row, "secNameFull"));
          // The funds are narrowed by the fund type and subclasses in the URL, so the code is only
          // required to be non-empty and is not tested with is_etf_code.
          if (code.empty() || name.empty()) continue;
          out.rows.push_back(
              {std::move(code), std::move(name), std::string(kFundIndustry), SecurityType::Fund, Market::SH});
        }
        if (auto s = progress(run, 44, fmt::format("上证 ETF 获取进行中：第 {} 页，累计 {} 条", page, out.rows.size()));
            !s) {
          return fail(std::move(s.error()));
        }
        const auto pages = count_at(*reply, "pageHelp", "pageCount");
        // Page 400 is the last that can be requested.
        return pages && *pages > page && page <= 399;
      },
      out,
      [&](std::uint64_t page, const AppError& e) {
        return progress(run, 45, fmt::format("上证 ETF 第 {} 页获取失败，提前结束并保留已获取数据：{}", page, e.text()));
      });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// The digits need not be adjacent: "15-9001x7" gives "159001". With fewer than six the result is
// empty, which is_etf_code then rejects.
std::string first_six_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() == 6) return digits;
  }
  return {};
}

bool mentions_etf(std::string text) {
  // Only ASCII letters change, so "Etf" is found too; the bytes of Chinese characters in UTF-8 lie
  // outside a to z and are untouched.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text.find("ETF") != std::string::npos;
}

Result<SourceRows> szse_fund_source(const SyncRun& run) {
  SourceRows out;
  auto read = read_pages(
      run, [&] { return szse_pause(run); }, [&](std::uint64_t page) { return szse_report_request(run, "1105", page); },
      [&](const std::string& text, std::uint64_t page) -> Result<bool> {
        auto reply = parse_json(text);
        if (!reply) return fail(parse_failure("解析深证 ETF 列表失败", reply.error()));
        const Json* table = szse_table(*reply);
        if (table == nullptr) return false;
        for (const Json& row : (*table)["data"]) {
          if (count_missing_fields(row, kSzseFundKeys, out.missing)) continue;
          // Comes after the tally, so only rows that do carry a category are judged by it, and
          // other fund kinds are left out without counting as drift.
          if (!mentions_etf(cell_text(row, "jjlb"))) continue;
          std::string code = first_six_digits(cell_text(row, "sys_key"));
          std::string name = trimmed(unescape_report_cell(cell_text(row, "jjjcurl")));
          // For SZ the code must also start with 15 or 16, so a number of another range picked up
          // from the cell is dropped.
          if (!is_etf_code(code, Market::SZ) || name.empty()) continue;
          out.rows.push_back(
              {std::move(code), std::move(name), std::string(kFundIndustry), SecurityType::Fund, Market::SZ});
        }
        if (auto s = progress(run, 47, fmt::format("深证 ETF 获取进行中：第 {} 页，累计 {} 条", page, out.rows.size()));
            !s) {
          return fail(std::move(s.error()));
        }
        const auto pages = count_at(*table, "metadata", "pagecount");
        // Page 300 is the last that can be requested.
        return pages && *pages > page && page <= 299;
      },
      out,
      [&](std::uint64_t page, const AppError& e) {
        return progress(run, 47, fmt::format("深证 ETF 第 {} 页获取失败，提前结束并使用已获取数据：{}", page, e.text()));
      });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<SourceRows> sina_fund_source(const SyncRun& run) {
  // A fund listed under more than one node is gathered each time; the repeats fall away when
  // finish merges the rows.
  static constexpr std::string_view kNodes[] = {"etf_hq_fund", "etf_hq_fund_sh", "etf_hq_fund_sz"};
  PortalNodes how;
  how.parse_message = "解析新浪 ETF 数据失败";
  how.sort = "volume";
  how.asc = 0;
  how.max_pages = 40;
  how.keep = [](std::string code, std::string name, Market market) -> std::optional<SecurityCandidate> {
    // The start of the code is checked for SH and SZ only. For any other market six digits
    // suffice, so a row with an unknown symbol prefix is kept as OTHER.
    if (code.empty() || name.empty() || !is_etf_code(code, market)) return std::nullopt;
    return SecurityCandidate{std::move(code), std::move(name), std::string(kFundIndustry), SecurityType::Fund, market};
  };
  // No callbacks are set, so this source reports nothing while paging, and a failed later page
  // moves on to the next node without a message.
  return portal_source(run, kNodes, how);
}

std::string endpoint(std::string_view base, std::string_view path) { return std::string(base) + std::string(path); }

}  // namespace

Result<std::vector<SecurityCandidate>> fetch_stock_lists(const SyncRun& run, const DbPool& pool) {
  ListFetch fetch(run);
  // Named locals, because Messages holds only views of them. They serve the drift report; the
  // requests build their own URLs.
  const std::string sse = endpoint(run.addresses.sse_query_base, kSseStockPath);
  const std::string szse = endpoint(run.addresses.szse_report_base, kSzseReportPath);
  // An empty success text means no closing message: after a good read the last event is that of
  // the final page, or the drift report.
  if (auto s = fetch.finish("SSE_STOCK", sse_stock_source(run),
                            {.endpoint = sse, .success_percent = 0, .success = {}, .failure_percent = 18, .failure = "上证股票源失败，尝试其他源：{}"});
      !s) {
    return fail(std::move(s.error()));
  }
  if (auto s = fetch.finish("SZSE_STOCK", szse_stock_source(run),
                            {.endpoint = szse, .success_percent = 0, .success = {}, .failure_percent = 34, .failure = "深证股票源暂不可用，已降级为备用源：{}"});
      !s) {
    return fail(std::move(s.error()));
  }
  // Runs even when both exchanges succeeded. Being last, it adds only the pairs they did not
  // deliver and never replaces an exchange's name or industry.
  if (auto s = fetch.finish("SINA_STOCK", sina_stock_source(run),
                            {.endpoint = {},
                             .success_percent = 38,
                             .success = "新浪股票补源完成，累计 {} 条",
                             .failure_percent = 38,
                             .failure = "新浪股票补源失败，继续使用已获取数据：{}"});
      !s) {
    return fail(std::move(s.error()));
  }

  // Runs once on the merged list, so stocks of all sources get their industry from the same
  // service. With nothing gathered it returns 0 before using cache or network, so it adds no
  // failure that could change how result judges an offline run.
  auto changed = enrich_industries(run, pool, fetch.accumulated);
  Status told;
  if (changed) {
    told = progress(run, 39, fmt::format("行业信息统一完成，更新 {} 条", *changed));
  } else {
    fetch.note_failure("CNINFO_INDUSTRY", changed.error());
    // Without industries the list is still worth returning, so this is reported and the candidates
    // keep what their sources gave.
    told = progress(run, 39, fmt::format("行业信息统一失败，继续使用已获取数据：{}", changed.error().text()));
  }
  if (!told) return fail(std::move(told.error()));
  return fetch.result("股票源全部失败：{}");
}

Result<std::vector<SecurityCandidate>> fetch_etf_lists(const SyncRun& run) {
  // Sent before any request, so a fetch whose events cannot be delivered ends without network use.
  if (auto s = progress(run, 42, "开始同步 ETF 基础信息"); !s) return fail(std::move(s.error()));
  ListFetch fetch(run);
  const std::string sse = endpoint(run.addresses.sse_query_base, kSseFundPath);
  const std::string szse = endpoint(run.addresses.szse_report_base, kSzseReportPath);
  // Unlike the stock fetch, each fund source has a success text, so its closing message gives the
  // merged size so far.
  if (auto s = fetch.finish("SSE_ETF", sse_fund_source(run),
                            {.endpoint = sse,
                             .success_percent = 46,
                             .success = "上证 ETF 获取完成，{} 条",
                             .failure_percent = 46,
                             .failure = "上证 ETF 源失败，尝试其他源：{}"});
      !s) {
    return fail(std::move(s.error()));
  }
  if (auto s = fetch.finish("SZSE_ETF", szse_fund_source(run),
                            {.endpoint = szse,
                             .success_percent = 48,
                             .success = "深证 ETF 合并完成，{} 条",
                             .failure_percent = 48,
                             .failure = "深证 ETF 源暂不可用，已降级为备用源：{}"});
      !s) {
    return fail(std::move(s.error()));
  }
  // The portal has no drift report, as its rows are not checked for missing fields, so the
  // endpoint stays empty.
  if (auto s = fetch.finish("SINA_ETF", sina_fund_source(run),
                            {.endpoint = {},
                             .success_percent = 52,
                             .success = "新浪 ETF 补源完成，累计 {} 条",
                             .failure_percent = 52,
                             .failure = "新浪 ETF 补源失败，继续使用已获取数据：{}"});
      !s) {
    return fail(std::move(s.error()));
  }
  // Fails only when all three sources left the list empty; a single fund from any of them makes
  // the fetch a success.
  return fetch.result("ETF 源全部失败：{}");
}

}  // namespace vorlane
