// One full reply of the quote-list service: 120 GBK lines decoded and parsed, as every
// polling tick and every chunk of the close settlement does.
#include <benchmark/benchmark.h>

#include <string>

#include "services/market_data/quote_text.hpp"
#include "services/market_data/realtime_quotes.hpp"

namespace {

std::string reply_of_120_codes() {
  // 浦发银行 in GBK; a real reply carries about 33 fields per line.
  const std::string name = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";
  std::string body;
  for (int i = 0; i < 120; ++i) {
    body += "var hq_str_sh" + std::to_string(600000 + i) + "=\"" + name +
            ",10.250,10.200,10.300,10.350,10.150,10.290,10.300,12345678,126543210.000,"
            "100,10.290,200,10.280,300,10.270,400,10.260,500,10.250,"
            "100,10.300,200,10.310,300,10.320,400,10.330,500,10.340,2024-03-05,15:00:00,00\";\n";
  }
  return body;
}

void BM_DecodeAndParseQuoteReply(benchmark::State& state) {
  const std::string body = reply_of_120_codes();
  for (auto _ : state) {
    auto lines = vorlane::parse_quote_list_reply(vorlane::decode_quote_text(body));
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeAndParseQuoteReply);

}  // namespace
