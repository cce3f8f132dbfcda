// OKX instrument ids and symbols both ways, order-size decimals and the X-Perp map.
#include <gtest/gtest.h>

#include <string>

#include "brokers/okx_symbols.h"
#include "fakes/fake_exchange.h"

namespace {

using common::json;
namespace okx = brokers::okx;

TEST(OkxSymbols, SwapRuleBothWays) {
  struct Case {
    std::string symbol, inst_id;
  };
  // Towards OKX, underscores become hyphens and "-SWAP" is appended; the way back drops that
  // suffix first.
  const Case cases[] = {
      {"BTC_USDT", "BTC-USDT-SWAP"},
      {"1000PEPE_USDT", "1000PEPE-USDT-SWAP"},
      {"NEBU_USDT", "NEBU-USDT-SWAP"},
      {"BTC_USDC", "BTC-USDC-SWAP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(okx::to_native(c.symbol), c.inst_id);
    EXPECT_EQ(okx::from_native(c.inst_id), c.symbol);
  }
  // Case is kept; the suffix is always upper case.
  EXPECT_EQ(okx::to_native("btc_usdt"), "btc-usdt-SWAP");
  // Without the "-SWAP" suffix there is nothing to drop, and each hyphen simply becomes an
  // underscore.
  EXPECT_EQ(okx::from_native("BTC-USD-260423"), "BTC_USD_260423");
}

TEST(OkxSymbols, XPerpSymbolIsTheCoinInUsdc) {
  EXPECT_EQ(okx::xperp_symbol("XRP-USD_UM_XPERP-310404"), "XRP_USDC");
  EXPECT_EQ(okx::xperp_symbol("1000PEPE-USD_UM_XPERP-310404"), "1000PEPE_USDC");
  // The coin is the text before the first hyphen; with no hyphen the whole id is taken.
  EXPECT_EQ(okx::xperp_symbol("NOHYPHEN"), "NOHYPHEN_USDC");
}

TEST(OkxSymbols, LotSizeToDecimals) {
  struct Case {
    json lot;
    int decimals;
  };
  // Counts the digits after the point without trailing zeros: "0.10" gives 1 and "1.0" gives 0.
  // Text without a point gives 0, so "1e-05" does too. A JSON number works like text, while null
  // and an array give 0.
  const Case cases[] = {
      {"0.001", 3}, {"0.10", 1}, {"1", 0},   {"1.0", 0}, {"10", 0},  {"0.5", 1},        {"1e-05", 0},
      {"1.2.34", 1}, {"", 0},    {".25", 2}, {0.01, 2},  {1, 0},     {json(nullptr), 0}, {json::array(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(okx::lotsz_to_precision(c.lot), c.decimals) << c.lot.dump();
}

TEST(OkxSymbols, XPerpMapFromTheInstrumentsReply) {
  json reply = fakes::FakeExchange::fixture_json("okx/api_v5_public_instruments__instType_FUTURES.json");
  auto map = okx::xperp_map(reply);
  EXPECT_EQ(map.size(), 23u);  // the dated BTC-USD-260423 is no X-Perp
  // Asserted before map[...] is used, since operator[] would insert an empty entry for a missing
  // key.
  ASSERT_TRUE(map.count("NEBU_USDC"));
  EXPECT_EQ(map["NEBU_USDC"], (okx::Instrument{"NEBU-USD_UM_XPERP-310404", 10.0, 0, 0.00001, "live"}));
  // Suspended instruments stay in the map, so callers have to look at the state themselves.
  EXPECT_EQ(map["HALTA_USDC"].state, "suspend");
  EXPECT_FALSE(map.count("BTC_USD"));

  // Six entries yield three coins: the plain string and the record without instId are skipped, and
  // both CCC records share one key. Numbers that are empty, absent or not numeric become 0, and an
  // absent state becomes "live".
  json odd{{"code", "0"},
           {"data",
            {{{"instId", "AAA-USD_UM_XPERP-1"}, {"ctVal", ""}, {"lotSz", "0.01"}, {"tickSz", "x"}},
             {{"instId", "BBB-USD_UM_XPERP-1"}, {"ctVal", "5"}},
             {{"instId", "CCC-USD_UM_XPERP-1"}, {"ctVal", "1"}, {"state", "expired"}},
             {{"instId", "CCC-USD_UM_XPERP-2"}, {"ctVal", "2"}},
             "not a record",
             {{"ctVal", "1"}}}}};
  map = okx::xperp_map(odd);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map["AAA_USDC"], (okx::Instrument{"AAA-USD_UM_XPERP-1", 0.0, 2, 0.0, "live"}));
  EXPECT_EQ(map["BBB_USDC"], (okx::Instrument{"BBB-USD_UM_XPERP-1", 5.0, 0, 0.0, "live"}));
  EXPECT_EQ(map["CCC_USDC"].inst_id, "CCC-USD_UM_XPERP-2");  // the later one replaces

  // The first reply carries the full instrument list, yet its code is not "0", so none of it is
  // used.
  for (const json& bad : {json{{"code", "51001"}, {"data", reply["data"]}}, json::object(), json::array(), json("x")})
    EXPECT_TRUE(okx::xperp_map(bad).empty());
}

}  // namespace
