#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/utf8.hpp"
#include "db/seed_data/builtin_securities.hpp"
#include "domain/models/enums.hpp"
#include "pinyin/mandarin_readings.hpp"

namespace vorlane {
namespace {

// Inflates a whole gzip stream (zlib with the gzip wrapper); fails on trailing garbage
// or a truncated stream.
std::string gunzip(std::span<const std::uint8_t> gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << (zs.msg ? zs.msg : "");
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&zs);
  return out;
}

class BuiltinSecurities : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto gz = builtin_securities_gzip_json();
    ASSERT_GT(gz.size(), 18u);
    ASSERT_EQ(gz[0], 0x1f);
    ASSERT_EQ(gz[1], 0x8b);
    list_ = new nlohmann::json(nlohmann::json::parse(gunzip(gz)));
  }
  static void TearDownTestSuite() {
    delete list_;
    list_ = nullptr;
  }
  static const nlohmann::json& list() { return *list_; }

 private:
  static inline nlohmann::json* list_ = nullptr;
};

TEST_F(BuiltinSecurities, DecompressesToUniqueSortedRecords) {
  ASSERT_TRUE(list().is_array());
  ASSERT_GE(list().size(), 4000u);
  const std::set<std::string> keys = {"code", "name", "market", "secType", "apiCode", "industry"};
  std::string previous;
  for (const auto& r : list()) {
    ASSERT_TRUE(r.is_object()) << r.dump();
    std::set<std::string> have;
    for (const auto& [k, v] : r.items()) have.insert(k);
    ASSERT_EQ(have, keys) << r.dump();

    const std::string code = r["code"].get<std::string>();
    ASSERT_EQ(code.size(), 6u) << r.dump();
    ASSERT_GT(code, previous) << "not sorted or duplicate: " << r.dump();
    previous = code;
    ASSERT_FALSE(r["name"].get<std::string>().empty()) << r.dump();

    const std::string market = r["market"].get<std::string>();
    const auto m = enum_from_json_text<Market>(market);
    ASSERT_TRUE(m == Market::SH || m == Market::SZ || m == Market::BJ) << r.dump();
    const auto t = enum_from_json_text<SecurityType>(r["secType"].get<std::string>());
    ASSERT_TRUE(t == SecurityType::Stock || t == SecurityType::Fund) << r.dump();

    std::string api = market;
    for (auto& c : api) c = static_cast<char>(c - 'A' + 'a');
    ASSERT_EQ(r["apiCode"], api + code) << r.dump();
    ASSERT_TRUE(r["industry"].is_null() || r["industry"].is_string()) << r.dump();
  }
}

TEST_F(BuiltinSecurities, KnownSecuritiesAreListedOnTheirExchange) {
  // 000001 is both the SSE composite index and 平安银行 on Shenzhen: the index must not
  // have displaced the stock.
  std::map<std::string, const nlohmann::json*> by_code;
  for (const auto& r : list()) by_code[r["code"].get<std::string>()] = &r;
  struct Known {
    const char* code;
    const char* name;
    const char* market;
  };
  for (const Known& k : {Known{"000001", "平安银行", "SZ"}, Known{"600000", "浦发银行", "SH"},
                         Known{"300750", "宁德时代", "SZ"}, Known{"688981", "中芯国际", "SH"}}) {
    ASSERT_TRUE(by_code.contains(k.code)) << k.code;
    const auto& r = *by_code[k.code];
    EXPECT_EQ(r["name"], k.name);
    EXPECT_EQ(r["market"], k.market);
    EXPECT_EQ(r["secType"], "STOCK");
  }
}

TEST_F(BuiltinSecurities, EveryHanCharacterOfANameHasAReading) {
  // The securities seed stores pinyin spellings for every name; a Han character without
  // a reading would silently drop a syllable from the search keys.
  std::set<std::u32string> missing;
  for (const auto& r : list()) {
    for (const char32_t c : utf8::decode_code_points(r["name"].get<std::string>())) {
      const bool han = (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
      if (han && !mandarin_reading(c)) missing.insert(std::u32string(1, c));
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " characters without a reading";
}

}  // namespace
}  // namespace vorlane
