// The adapter contract's defaults, the registry and the factory.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bot/exchange/adapter.h"
#include "brokers/factory.h"
#include "brokers/kraken.h"
#include "brokers/mexc.h"
#include "support/fake_adapter.h"

namespace {

using brokers::BrokerCancelResult;
using brokers::BrokerOrderResult;
using common::json;

// An adapter that declares none of the class attributes and none of the defaults.
class BareAdapter : public support::NeutralAdapter {};

// Checks what an adapter does when it overrides nothing, which brokers the registry lists, and how
// the factory turns a name and credentials into an adapter. The factory trims the name and ignores
// its case, looks it up in the registry and constructs the class found there. The tests recognise
// the result by a dynamic_cast and by how it behaves, since the keys it received are not compared
// directly.
TEST(AdapterContract, BaseAttributesAndDefaults) {
  BareAdapter a;
  EXPECT_EQ(a.name(), "base");
  EXPECT_EQ(a.credential_fields(), (std::vector<std::string>{"api_key", "api_secret"}));
  EXPECT_EQ(a.max_leverage(), 20);
  EXPECT_TRUE(a.margin_is_committed());
  EXPECT_FALSE(a.supports_broker_tp());
  EXPECT_FALSE(a.has_place_broker_tp());

  // An adapter without broker stops answers with a failed result and a message instead of
  // throwing, so a caller can handle it like any refused order.
  EXPECT_EQ(a.place_broker_stop("NEBU_USDT", 0.05, 3),
            (BrokerOrderResult{false, std::nullopt, "broker-stop niet ondersteund"}));
  EXPECT_EQ(a.cancel_broker_stop("NEBU_USDT", "1"), (BrokerCancelResult{false, "broker-stop niet ondersteund"}));
  // The default rounds to eight decimals: 0.123456789 becomes 0.12345679, while a price with fewer
  // decimals comes back unchanged.
  EXPECT_EQ(a.round_price("NEBU_USDT", 0.123456789), 0.12345679);
  EXPECT_EQ(a.round_price("NEBU_USDT", 97234.5), 97234.5);
  EXPECT_EQ(a.get_funding_rate("NEBU_USDT"), 0.0);
  EXPECT_TRUE(a.get_closed_pnl(1, 5).empty());
  // With both sets empty, no symbol of such an adapter is treated as delisted or locked.
  auto [delisted, locked] = a.get_delisted_symbols();
  EXPECT_TRUE(delisted.empty() && locked.empty());
}

TEST(AdapterContract, CanonicalPositionKeys) {
  auto keys = brokers::canonical_position_keys();
  // Has to hold before front() and back() are used, which are undefined on an empty container.
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys.front(), "symbol");
  EXPECT_EQ(keys.back(), "realised");
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"symbol", "holdVol", "im", "openAvgPrice", "liquidatePrice", "positionType",
                                      "unRealizedPnl", "realised"}));
}

// The texts are compared whole, which fixes the order of the fields. A missing order id is written
// as null and not left out, so readers always find the key.
TEST(AdapterContract, ResultRecordsAsJson) {
  EXPECT_EQ(BrokerOrderResult({false, std::nullopt, "x"}).to_json().dump(),
            R"({"success":false,"order_id":null,"message":"x"})");
  EXPECT_EQ(BrokerCancelResult({true, "paper"}).to_json().dump(), R"({"success":true,"message":"paper"})");
  EXPECT_EQ(brokers::ClosedPnlItem({"p1", "NEBU_USDT", 1.25, 1770024600000}).to_json().dump(),
            R"({"id":"p1","symbol":"NEBU_USDT","pnl":1.25,"closed_ms":1770024600000})");
}

TEST(Factory, RegistryListsEachBrokerWithItsClassAttributes) {
  // The order counts too: the message for an unknown broker lists the names in this same sequence.
  EXPECT_EQ(brokers::available_brokers(), (std::vector<std::string>{"mexc", "kraken"}));
  ASSERT_EQ(brokers::SUPPORTED().size(), 2u);
  const auto& [key, cls] = brokers::SUPPORTED().front();
  EXPECT_EQ(key, "mexc");
  EXPECT_EQ(cls.traits->name, key);
  EXPECT_EQ(cls.traits->max_leverage, 20);
  EXPECT_TRUE(cls.traits->supports_broker_tp);
  EXPECT_TRUE(cls.traits->margin_is_committed);

  const auto& [kkey, kraken] = brokers::SUPPORTED().back();
  EXPECT_EQ(kkey, "kraken");
  EXPECT_EQ(kraken.traits->name, kkey);
  EXPECT_EQ(kraken.traits->max_leverage, 10);
  EXPECT_TRUE(kraken.traits->supports_broker_tp);
  // Kraken departs from the contract's default here, which is true, and from its default leverage
  // of 20.
  EXPECT_FALSE(kraken.traits->margin_is_committed);
  // These are the credential names the class accepts. An object with a further name is not passed
  // on in part; the adapter is then built without keys.
  EXPECT_EQ(kraken.parameters, (std::vector<std::string>{"api_key", "api_secret"}));
}

TEST(Factory, BuildsKrakenWithItsKeysOrWithoutAny) {
  auto a = brokers::get_adapter(" Kraken ");
  auto* bare = dynamic_cast<brokers::KrakenAdapter*>(a.get());
  ASSERT_NE(bare, nullptr);
  // Without a base address in the call the adapter falls back to its own default.
  EXPECT_EQ(bare->base(), brokers::KrakenAdapter::kDefaultBase);

  // Which keys arrive shows in a signed call: without both nothing is sent; with both the
  // call goes out (to a port where nothing listens).
  struct Case {
    json credentials;
    bool has_keys;
  };
  // A secret that is absent, null or not a string counts as missing, and so do credentials given
  // as a list. The factory still returns an adapter in each case.
  const Case cases[] = {
      {json{{"api_key", "k"}, {"api_secret", "QUJD"}}, true},
      {json{{"api_key", "k"}}, false},
      {json{{"api_key", "k"}, {"api_secret", nullptr}}, false},
      {json{{"api_key", "k"}, {"api_secret", 5}}, false},
      {json{{"api_key", "k"}, {"api_secret", "QUJD"}, {"other", "x"}}, false},  // refused: built without any
      {json::array({"k", "QUJD"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials.dump());
    brokers::AdapterConfig config;
    config.credentials = c.credentials;
    config.base_url = "http://127.0.0.1:1";
    auto built = brokers::build_active_exchange("kraken", config);
    auto* kr = dynamic_cast<brokers::KrakenAdapter*>(built.get());
    // Ends the test if another class was built, since the pointer is used right below.
    ASSERT_NE(kr, nullptr);
    EXPECT_EQ(kr->base(), "http://127.0.0.1:1");
    json r = kr->get_private("/accounts");
    EXPECT_EQ(r["result"], "error");
    // Both outcomes are errors, so only the text tells them apart: the missing-keys message has to
    // appear exactly when the case has no keys.
    EXPECT_EQ(r["error"] == "kraken keys ontbreken", !c.has_keys) << r.dump();
  }
}

// Spaces, tabs, line breaks and capitals around or in the name must not matter, and the adapter
// reports the plain name whatever was passed.
TEST(Factory, BuildsMexcForAnySpellingAndDropsCredentialsItCannotTake) {
  for (const char* name : {"mexc", " MEXC ", "Mexc\t", "\nmexc"}) {
    SCOPED_TRACE(name);
    auto a = brokers::get_adapter(name);
    ASSERT_NE(dynamic_cast<brokers::MexcAdapter*>(a.get()), nullptr);
    EXPECT_EQ(a->name(), "mexc");
  }
  auto with_keys = brokers::get_adapter("mexc", json{{"api_key", "k"}, {"api_secret", "s"}});
  EXPECT_NE(dynamic_cast<brokers::MexcAdapter*>(with_keys.get()), nullptr);
  // Every call builds a new adapter.
  EXPECT_NE(brokers::get_adapter("mexc").get(), with_keys.get());
}

// The lookup uses the cleaned name, but the message quotes the text as it was passed, spaces and
// capitals included. An empty name has no default, and a known name with something appended does
// not match.
TEST(Factory, UnknownBrokerIsAValueErrorNamingTheKeyAsPassed) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", "Onbekende broker ''. Ondersteund: mexc, kraken"},
      {"binance", "Onbekende broker 'binance'. Ondersteund: mexc, kraken"},
      {" Binance ", "Onbekende broker ' Binance '. Ondersteund: mexc, kraken"},
      {"okx", "Onbekende broker 'okx'. Ondersteund: mexc, kraken"},
      {"kraken2", "Onbekende broker 'kraken2'. Ondersteund: mexc, kraken"},
      {"mexc2", "Onbekende broker 'mexc2'. Ondersteund: mexc, kraken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      brokers::get_adapter(c.name);
      // Reached only if nothing was thrown; without it a wrongly accepted name would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
