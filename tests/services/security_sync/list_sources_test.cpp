/*
 * Runs the security list sync and its parts against a local replay server that plays the snapshot,
 * exchange, portal and company lookup services. Tests point run.addresses at routes on that
 * server, or at a closed port, then compare the returned result with the progress events, the
 * stored rows, the recorded pauses and the requests the server saw. The cases go from the full
 * fallback and a small snapshot to failing sources, the industry cache, and finally retries and
 * decoding. Routes must be registered before the call under test, and the expected totals depend
 * on the exact rows served here.
 */
#include "services/security_sync/list_sources.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "services/security_sync/industry.hpp"
#include "services/security_sync/sync.hpp"
#include "services/security_sync/sync_fixture.hpp"

namespace vorlane {
namespace {

using testing::query_rows;
using testing::query_text;
using testing::to_gbk;
using Events = std::vector<std::pair<int, std::string>>;

// The body function runs on each request, so one route can answer differently by query parameter.
// It is moved into the handler because the route outlives this call.
void json_route(testing::ReplayServer& server, const std::string& path,
                std::function<std::string(const httplib::Request&)> body) {
  server.route(path, [body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
    res.set_content(body(req), "application/json");
  });
}

// A portal page of `rows` stock rows from sz`first`, in GBK as the portal sends it.
std::string portal_page(int first, int rows, const std::string& lead = "") {
  // `lead` holds ready-made objects without a trailing comma. The comma is added before the first
  // generated row only when there is a lead, which keeps the array valid JSON.
  std::string json = "[" + lead;
  for (int i = 0; i < rows; ++i) {
    if (i || !lead.empty()) json += ",";
    // The doubled braces are literal braces to fmt. The number is not padded, so `first` must
    // already have six digits.
    json += fmt::format(R"({{"symbol":"sz{0}","code":"{0}","name":"创业{1}"}})", first + i, i);
  }
  return to_gbk(json + "]");
}

std::string sse_board(const std::string& board) {
  // Of these three rows only the first becomes a candidate, with its code trimmed. The
  // five-character code is dropped, and the row without a name is dropped and counted as the one
  // missing SECURITY_ABBR_A in the drift event.
  if (board == "1") {
    return R"({"pageHelp":{"pageCount":2},"result":[
      {"SECURITY_CODE_A":" 600000 ","SECURITY_ABBR_A":"浦发银行","CSRC_DESC":"","INDUSTRY":"J 金融业"},
      {"SECURITY_CODE_A":"60001","SECURITY_ABBR_A":"五位"},
      {"SECURITY_CODE_A":"600002"}]})";
  }
  if (board == "8") return R"({"result":[{"SECURITY_CODE_A":"688001","SECURITY_ABBR_A":"华兴源创"}]})";
  return R"({"result":[]})";
}

// What the fund lists served by serve_lists() report.
const Events kFundListEvents = {
      {42, "开始同步 ETF 基础信息"},
      {44, "上证 ETF 获取进行中：第 1 页，累计 1 条"},
      {46, "上证 ETF 获取完成，1 条"},
      {47, "深证 ETF 获取进行中：第 1 页，累计 1 条"},
      {48, "深证 ETF 合并完成，2 条"},
      {52, "新浪 ETF 补源完成，累计 2 条"},
};

// Joining whole groups lets two tests share the fund events while each keeps its own steps before
// and after them.
Events joined(std::initializer_list<Events> parts) {
  Events all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The routes live in the fixture because the full fallback and the small snapshot must see the
// same fund lists.
class ListSourcesTest : public testing::SyncTest {
 protected:
  // The exchange and portal lists of a typical day, with the failures the sources must survive.
  void serve_lists() {
    // Board 1 announces two pages and its second page fails on every attempt.
    server().route("/security/stock/getStockListData2.do", [](const httplib::Request& req, httplib::Response& res) {
      const std::string board = req.get_param_value("stockType");
      if (board == "1" && req.get_param_value("pageHelp.pageNo") == "2") {
        res.status = 503;
        return;
      }
      res.set_content(sse_board(board), "application/json");
    });
    // One path serves two catalogues: 1110 is the stock list and any other id gets the fund list.
    json_route(server(), "/api/report/ShowReport/data", [](const httplib::Request& req) -> std::string {
      if (req.get_param_value("CATALOGID") == "1110") {
        return R"([{"metadata":{"pagecount":1},"data":[
          {"agdm":"000001","agjc":"<a href='/x'><u>平安银行</u></a>","sshymc":"银行"}]}])";
      }
      // Only 159919 survives. Its code sits inside a link and its name holds an entity, so both
      // need unescaping, and the lower-case "etf" is accepted. 510999 does not belong to this
      // market and 159001 is of another fund category.
      return R"([{"metadata":{"pagecount":1},"data":[
        {"sys_key":"<a href='/f?code=159919'>159919</a>","jjjcurl":"沪深300ETF&amp;嘉实","jjlb":"etf"},
        {"sys_key":"510999","jjjcurl":"错市","jjlb":"ETF"},
        {"sys_key":"159001","jjjcurl":"货币","jjlb":"货币基金"}]}])";
    });
    server().route("/quotes_service/api/json_v2.php/Market_Center.getHQNodeData",
                   [](const httplib::Request& req, httplib::Response& res) {
                     const std::string node = req.get_param_value("node");
                     const std::string page = req.get_param_value("page");
                     // Any other node, such as the one asked for funds, gets a JSON null. The fund
                     // step must take that as an empty list, which is why its total stays at 2.
                     if (node != "hs_a") return res.set_content("null", "text/plain");
                     // The lead's 3 rows and 77 generated ones make 80, and the next page has 79.
                     // 600000 is already known, and the sh000001 and hk00700 rows are not taken,
                     // so the portal adds 77 + 79 = 156 stocks.
                     if (page == "1") {
                       return res.set_content(
                           portal_page(300001, 77,
                                       R"({"symbol":"sh600000","code":"600000","name":"浦发银行"},)"
                                       R"({"symbol":"sh000001","code":"000001","name":"上证指数"},)"
                                       R"({"symbol":"hk00700","code":"00700","name":"腾讯控股"})"),
                           "text/plain");
                     }
                     return res.set_content(portal_page(300078, 79), "text/plain");
                   });
    json_route(server(), "/commonSoaQuery.do", [](const httplib::Request&) -> std::string {
      return R"({"result":[{"fundCode":"510300","secNameFull":"沪深300ETF"}]})";
    });
    // This server does not read the form body of a GET, so it answers by the code in the
    // Referer, and closes the connection so the unread body cannot reach the next request.
    server().route("/data20/companyOverview/getCompanyIntroduction",
                   [](const httplib::Request& req, httplib::Response& res) {
                     const std::string referer = req.get_header_value("Referer");
                     std::string body = R"({"data":{"records":[]}})";
                     // The "&" ends the code, so a longer code with the same start cannot match.
                     // F032V is empty here, so the industry has to come from INDUSTRY.
                     if (referer.find("stockCode=600000&") != std::string::npos) {
                       body = R"({"data":{"records":[{"basicInformation":[{"F032V":"","INDUSTRY":"银行"}]}]}})";
                     } else if (referer.find("stockCode=000001&") != std::string::npos) {
                       body = R"({"data":{"records":[{"basicInformation":[{"F032V":"货币金融服务"}]}]}})";
                     }
                     res.set_header("Connection", "close");
                     res.set_content(body, "application/json");
                   });
  }
};

// Both snapshot addresses fail here, so the stock lists, the industry lookups and the fund lists
// must all run.
TEST_F(ListSourcesTest, TheFallbackGathersEveryListWithIndustriesAndReportsEachStep) {
  serve_lists();
  run.addresses.securities_snapshot_url = server().url("/missing");
  run.addresses.securities_snapshot_mirror_url = server().url("/commonSoaQuery.do");  // JSON, but no array

  auto summary = sync_securities_list(run, db(), default_system_settings);
  ASSERT_TRUE(summary) << summary.error().text();
  // 600000, 688001 and 000001 plus 156 portal stocks make 159, and the two funds bring it to 161.
  // The database starts without securities, so all of them are inserts.
  EXPECT_EQ(*summary, (SyncSummary{161, 161, 0, 0, 0}));

  // The failure event quotes the full URL, so the order of the parameters matters here. Only
  // pageNo moves to 2; beginPage, cacheSize and endPage stay at 1.
  const std::string page2 =
      server().url("/security/stock/getStockListData2.do?isPagination=true&stockCode=&csrcCode=&areaName=&stockType=1"
                   "&pageHelp.pageSize=200&pageHelp.pageNo=2&pageHelp.beginPage=1&pageHelp.cacheSize=1&pageHelp.endPage=1");
  // Events are compared in order, and the percentages are not monotonic: a failed page reports 19
  // after 20, and the drift notice reports 49 before the SZSE step's 33.
  const Events expected = joined({{
      {0, "开始更新证券信息"},
      {5, "正在获取最新证券快照..."},
      {10, "官网快照暂未连通（参数错误: 官网快照暂不可用: HTTP 404 Not Found），已自动切换备用数据源..."},
      {20, "上证股票获取进行中：类型 1 第 1 页，累计 1 条"},
      {19, "上证股票第 2 页获取失败，提前结束并保留已获取数据：参数错误: 请求失败（重试后仍失败）: HTTP 503 Service "
           "Unavailable for url (" + page2 + ")"},
      {20, "上证股票获取进行中：类型 2 第 1 页，累计 1 条"},
      {20, "上证股票获取进行中：类型 8 第 1 页，累计 2 条"},
      {49, "字段漂移监控：来源 SSE_STOCK，端点 " + server().url("/security/stock/getStockListData2.do") +
               "，缺失字段 SECURITY_ABBR_Ax1"},
      {33, "深证股票获取进行中：第 1 页，累计 1 条"},
      {38, "新浪股票补源完成，累计 159 条"},
      {38, "开始获取股票行业信息，共 159 条待处理，缓存命中 0 条"},
      {39, "行业信息补全进行中：100/159，已获取 2 条行业"},
      {39, "行业信息补全进行中：159/159，已获取 2 条行业"},
      {39, "行业信息统一完成，更新 2 条"},
      {40, "A 股获取完成，共 159 条"},
  }, kFundListEvents, {
      {55, "ETF 数据同步完成，新增 2 条候选"},
      {60, "数据汇总完成，共 161 条记录"},
      {61, "健康校验通过：历史 0 条，本次 161 条（阈值 80%）"},
      {99, "证券信息同步处理中：161/161"},
      {100, "更新完成：新增 161 条，更新 0 条，未变更 0 条，跳过 0 条"},
  }});
  // Lookups answer in whatever order they finish, so how many of the two known industries
  // have arrived by the hundredth answer depends on the scheduler; only its bounds are fixed.
  Events events = progress();
  const std::string mid_prefix = "行业信息补全进行中：100/159，已获取 ";
  for (auto& [percent, text] : events) {
    if (!text.starts_with(mid_prefix)) continue;
    EXPECT_TRUE(text == mid_prefix + "0 条行业" || text == mid_prefix + "1 条行业" || text == mid_prefix + "2 条行业")
        << text;
    // Once its bounds are checked, the varying count is set to the final one, so the whole event
    // list can still be compared for equality.
    text = mid_prefix + "2 条行业";
  }
  EXPECT_EQ(events, expected);

  // Both stocks had an industry in their exchange list, yet the looked-up text is what is stored.
  // 300156 is row 78 of the page starting at 300078; its lookup answered with no records, so its
  // industry stays NULL. Funds get a fixed industry instead of a lookup.
  EXPECT_EQ(query_rows(db(), "SELECT code, name, market, sec_type, industry FROM securities WHERE code IN ('600000', "
                             "'000001', '510300', '159919', '300156') ORDER BY code"),
            (std::vector<std::string>{"000001|平安银行|SZ|STOCK|货币金融服务", "159919|沪深300ETF&嘉实|SZ|FUND|基金",
                                      "300156|创业78|SZ|STOCK|NULL", "510300|沪深300ETF|SH|FUND|基金",
                                      "600000|浦发银行|SH|STOCK|银行"}));
  // Pauses before each request, the SSE retries backing off 250, 500 and 1000 ms.
  std::vector<long> first(sleeps.begin(), sleeps.begin() + 7);
  // In order: board 1 page 1, then page 2 with its three backoffs, then boards 2 and 8. The
  // snapshot requests add no entry, so index 0 is already the first SSE request.
  EXPECT_EQ(first, (std::vector<long>{200, 200, 250, 500, 1000, 200, 200}));
  // The next pause belongs to the SZSE request. It is checked as a range rather than one value.
  EXPECT_GE(sleeps[7], 800);
  EXPECT_LE(sleeps[7], 1299);

  // The SZSE request and one company lookup as they went out.
  bool saw_szse = false, saw_company = false;
  for (const auto& seen : server().server().seen()) {
    // Only the prefix is compared, because the value after "random=" is not fixed.
    if (seen.target.starts_with("/api/report/ShowReport/data?SHOWTYPE=JSON&CATALOGID=1110&TABKEY=tab1&PAGENO=1&random=")) {
      saw_szse = true;
      EXPECT_EQ(seen.headers.find("X-Requested-With")->second, "XMLHttpRequest");
      EXPECT_EQ(seen.headers.find("Referer")->second, "https://www.szse.cn");
    }
    // The target is the same for every company, so the code in the Referer is what picks out this
    // lookup.
    if (seen.target == "/data20/companyOverview/getCompanyIntroduction" &&
        seen.headers.find("Referer")->second.find("=600000&") != std::string::npos) {
      saw_company = true;
      EXPECT_EQ(seen.method, "GET");
      // The server does not read this body, so its length stands in for its content: six
      // characters for "scode=" and six for the code.
      EXPECT_EQ(seen.headers.find("Content-Length")->second, "12");  // "scode=600000"
      EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
      EXPECT_EQ(seen.headers.find("Referer")->second,
                "https://" + server().url("").substr(7) +
                    "/new/disclosure/stock?tabName=data&f002v=001001&stockCode=600000&type=info");
    }
  }
  // The checks above sit inside conditions, so without these flags the test would pass even if
  // neither request had gone out.
  EXPECT_TRUE(saw_szse);
  EXPECT_TRUE(saw_company);
}

// The snapshot loads, so the stock lists and industry lookups are skipped; only the fund lists
// run.
TEST_F(ListSourcesTest, ASmallSnapshotIsToppedUpWithTheFundListsAndMerged) {
  serve_lists();
  // 510300 is in the snapshot as a stock: the fund list's entry replaces it.
  server().route("/small.json.gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::gzip_text(R"([{"code":"600000","name":"浦发银行","market":"SH","secType":"STOCK"},
        {"code":"510300","name":"旧名","market":"SH","secType":"STOCK","industry":"金融"}])"),
                    "application/gzip");
  });
  run.addresses.securities_snapshot_url = server().url("/small.json.gz");
  auto summary = sync_securities_list(run, db(), default_system_settings);
  ASSERT_TRUE(summary) << summary.error().text();
  // Two snapshot entries and two funds share 510300, which leaves three records.
  EXPECT_EQ(*summary, (SyncSummary{3, 3, 0, 0, 0}));
  const Events expected = joined({{
      {0, "开始更新证券信息"},
      {5, "正在获取最新证券快照..."},
  }, kFundListEvents, {
      {60, "数据汇总完成，共 3 条记录"},
      {61, "健康校验通过：历史 0 条，本次 3 条（阈值 80%）"},
      {99, "证券信息同步处理中：3/3"},
      {100, "更新完成：新增 3 条，更新 0 条，未变更 0 条，跳过 0 条"},
  }});
  EXPECT_EQ(progress(), expected);
  // The fund entry replaced name, type and industry of 510300. 600000 keeps NULL although the
  // lookup route would have answered, which shows that no lookup was made.
  EXPECT_EQ(query_rows(db(), "SELECT code, name, sec_type, industry FROM securities ORDER BY code"),
            (std::vector<std::string>{"159919|沪深300ETF&嘉实|FUND|基金", "510300|沪深300ETF|FUND|基金",
                                      "600000|浦发银行|STOCK|NULL"}));
}

TEST_F(ListSourcesTest, EveryStockSourceFailingNamesEachFailureInOrder) {
  // The three sources answer with success but fail in parsing, each in its own way: markup instead
  // of JSON, broken JSON, and valid JSON of the wrong shape.
  json_route(server(), "/security/stock/getStockListData2.do", [](const httplib::Request&) { return std::string("<html>"); });
  json_route(server(), "/api/report/ShowReport/data", [](const httplib::Request&) { return std::string("{oops"); });
  json_route(server(), "/quotes_service/api/json_v2.php/Market_Center.getHQNodeData",
             [](const httplib::Request&) { return std::string(R"({"a":1})"); });
  auto stocks = fetch_stock_lists(run, db());
  ASSERT_FALSE(stocks);
  const std::string text = stocks.error().detail();
  // The error lists the sources in the order they are tried, joined by " | ", each with its own
  // cause.
  EXPECT_TRUE(text.starts_with("股票源全部失败：SSE_STOCK: 参数错误: 解析上证股票列表失败: ")) << text;
  EXPECT_NE(text.find(" | SZSE_STOCK: 参数错误: 解析深证股票列表失败: "), std::string::npos) << text;
  EXPECT_NE(text.find(" | SINA_STOCK: 参数错误: 解析新浪股票数据失败: invalid type: map, expected a sequence"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("CNINFO_INDUSTRY"), std::string::npos) << text;  // no stock, no lookup
  // Sources that answered with rubbish are no network failure.
  EXPECT_EQ(to_command_error(stocks.error()).code, "INVALID_ARGUMENT");
}

TEST_F(ListSourcesTest, NoSourceReachableIsANetworkFailureEvenWhenOneOfThemAnswered) {
  // Nothing listens on this port, so connections fail before any HTTP status exists. That is what
  // separates this case from sources that answer badly.
  const std::string offline = fmt::format("http://127.0.0.1:{}", testing::closed_loopback_port());
  run.addresses.sse_query_base = offline;
  run.addresses.szse_report_base = offline;
  run.addresses.quote_portal_base = offline;
  auto stocks = fetch_stock_lists(run, db());
  ASSERT_FALSE(stocks);
  const CommandError error = to_command_error(stocks.error());
  EXPECT_EQ(error.code, "NETWORK_ERROR");
  // The message is the general one; the list of failed sources is found only in the detail.
  EXPECT_EQ(error.message, "网络错误");
  ASSERT_TRUE(error.detail);
  EXPECT_TRUE(error.detail->starts_with("网络错误: 股票源全部失败：SSE_STOCK: 网络错误: 请求失败（重试后仍失败）: "))
      << *error.detail;

  // One source that answers with an error status makes it the sources' failure, not the network's.
  server().route("/security/stock/getStockListData2.do",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // Only the SSE address changes. The other two sources are still offline, so a single HTTP answer
  // is enough to change the error code.
  run.addresses.sse_query_base = server().base();
  auto mixed = fetch_stock_lists(run, db());
  ASSERT_FALSE(mixed);
  EXPECT_EQ(to_command_error(mixed.error()).code, "INVALID_ARGUMENT") << mixed.error().text();
}

TEST_F(ListSourcesTest, IndustryCacheHitsExpiryAtNowAndLookupsThatAllFail) {
  // 600000 cached until exactly now (a hit), 600001 expired a second ago (purged, asked).
  ASSERT_TRUE(testing::exec(db(),
                            "INSERT INTO security_industry_cache VALUES "
                            "('600000', 'cninfo_f10_public_v2', '银行', '2024-05-09 10:00:00', '2024-06-08 10:00:00'),"
                            "('600001', 'cninfo_f10_public_v2', '旧', '2024-05-09 09:59:59', '2024-06-08 09:59:59')"));
  // The clock stands at 2024-06-08 10:00:00, as the fetched_at stored later shows. The fund in
  // third place is neither looked up nor changed.
  std::vector<SecurityCandidate> list = {{"600000", "a", std::nullopt, SecurityType::Stock, Market::SH},
                                         {"600001", "b", std::nullopt, SecurityType::Stock, Market::SH},
                                         {"510300", "c", "基金", SecurityType::Fund, Market::SH}};
  // Every lookup fails: the call fails and not even the hit is applied.
  server().route("/data20/companyOverview/getCompanyIntroduction",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // Only 600001 is asked, since 600000 is cached, so its one failure means that every lookup
  // failed.
  auto failed = enrich_industries(run, db(), list);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::invalid_argument("行业信息全部请求失败，未能补全股票行业信息"));
  EXPECT_FALSE(list[0].industry);
  // The expired row is gone even though the call failed: the purge is not undone by the error.
  EXPECT_EQ(query_rows(db(), "SELECT code FROM security_industry_cache"), std::vector<std::string>{"600000"});

  // The service answers: the new answer is cached for 30 days and both stocks change.
  json_route(server(), "/data20/companyOverview/getCompanyIntroduction", [](const httplib::Request&) {
    // The text needs trimming and the loss of its leading letter, and the cleaned form is what
    // must reach both the candidate and the cache.
    return std::string(R"({"data":{"records":[{"basicInformation":[{"F032V":" C  汽车制造业 "}]}]}})");
  });
  auto changed = enrich_industries(run, db(), list);
  ASSERT_TRUE(changed) << changed.error().text();
  // One change comes from the cache and one from the lookup.
  EXPECT_EQ(*changed, 2u);
  EXPECT_EQ(list[0].industry, "银行");
  EXPECT_EQ(list[1].industry, "汽车制造业");
  EXPECT_EQ(list[2].industry, "基金");
  // A hit does not extend its row: 600000 keeps its old times. The new row expires 30 days after
  // the fetch, from 8 June to 8 July.
  EXPECT_EQ(query_rows(db(), "SELECT code, industry, fetched_at, expires_at FROM security_industry_cache ORDER BY code"),
            (std::vector<std::string>{"600000|银行|2024-05-09 10:00:00|2024-06-08 10:00:00",
                                      "600001|汽车制造业|2024-06-08 10:00:00|2024-07-08 10:00:00"}));

  // All cached now: no lookup, and a candidate already carrying the text is not counted.
  const auto requests = server().server().seen().size();
  // The first stock already carries the cached text and the second is cleared, so just one change
  // is counted.
  list[0].industry = "银行";
  list[1].industry = std::nullopt;
  auto cached = enrich_industries(run, db(), list);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, 1u);
  // An unchanged request count proves that both industries came from the cache.
  EXPECT_EQ(server().server().seen().size(), requests);
}

TEST_F(ListSourcesTest, RetriesGiveUpAfterFourAttemptsAndBodiesAreDecodedByTheirBytes) {
  server().route("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server().route("/gbk", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(to_gbk("[\"浦发银行\"]"), "text/plain");
  });
  server().route("/utf16", [](const httplib::Request&, httplib::Response& res) {
    // The length must be given because the bytes contain zeros, where a plain literal would be cut
    // short. FF FE is the little-endian UTF-16 mark, followed by "[" and "]" at two bytes each.
    // The content type names no charset, so only the bytes can tell.
    res.set_content(std::string("\xFF\xFE[\0]\0", 6), "text/plain");
  });
  HttpRequest busy;
  busy.url = server().url("/busy");
  // Counting from here leaves out any earlier requests the server has recorded.
  const auto before = server().server().seen().size();
  auto failed = http_get_with_retry(run, busy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(),
            "请求失败（重试后仍失败）: HTTP 503 Service Unavailable for url (" + busy.url + ")");
  // One first try and three retries make four requests. The pauses fall between them, with none
  // after the last failure.
  EXPECT_EQ(server().server().seen().size() - before, 4u);
  // No 200 ms entry appears, so the pause before a request comes from the list sources and not
  // from this function.
  EXPECT_EQ(sleeps, (std::vector<long>{250, 500, 1000}));

  HttpRequest gbk;
  gbk.url = server().url("/gbk");
  // The body is labelled plain text, yet the GBK bytes must come back as UTF-8.
  EXPECT_EQ(http_get_with_retry(run, gbk), "[\"浦发银行\"]");
  HttpRequest utf16;
  utf16.url = server().url("/utf16");
  EXPECT_EQ(http_get_with_retry(run, utf16), "[]");
}

}  // namespace
}  // namespace vorlane
