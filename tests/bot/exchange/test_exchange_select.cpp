// Choice of the active exchange at the engine load: the broker key from "config.json", the
// adapter, the leverage clamp and which market operations are bound.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bot/core/credentials.h"
#include "bot/core/engine.h"
#include "bot/engine_load.h"
#include "bot/exchange/active_exchange.h"
#include "bot/exchange/exchange_select.h"
#include "bot/exchange/market.h"
#include "bot/exchange/scan.h"
#include "bot/exchange/adapter.h"
#include "brokers/factory.h"
#include "brokers/kraken.h"
#include "brokers/mexc.h"
#include "support/fake_adapter.h"
#include "support/temp_env.h"

namespace {

using common::json;

// A broker with its own leverage cap and a recognisable ticker list.
class CappedAdapter : public support::NeutralAdapter {
 public:
  // Static because it runs in the constructor's initialiser list, before the base class exists.
  static brokers::AdapterTraits traits_for(const std::string& name, int max_leverage) {
    brokers::AdapterTraits t;
    t.name = name;
    t.max_leverage = max_leverage;
    return t;
  }
  CappedAdapter(const std::string& name, int max_leverage) : NeutralAdapter(traits_for(name, max_leverage)) {}

  // The answer carries the adapter's name, so a test can tell that a call went through the
  // engine's function to this very adapter. The fixed values in the overrides below serve the same
  // purpose.
  json get_contract_info(const std::string& s) override { return json{{"from", name()}, {"symbol", s}}; }
  double usdt_to_contracts(const std::string&, double, double) override { return 7; }
  std::vector<json> get_tickers() override { return {json{{"from", name()}}}; }
  std::map<std::string, double> get_current_prices() override { return {{"X_USD", 2.0}}; }
  std::vector<bot::Gainer> get_top_gainers(const bot::SymbolSet&) override { return {{"X_USD", 90.0, 2.0, 0.0}}; }
  std::pair<bot::SymbolSet, bot::SymbolSet> get_delisted_symbols() override { return {{"OLD_USD"}, {}}; }
};

// The adapter builder and the bound market operations are global and outlive a test. SetUp
// therefore keeps the builder and TearDown puts both back, otherwise a later test would run on
// this one's fake adapter or on a lambda whose captured locals are gone.
class ExchangeSelectTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = bot::adapter_builder(); }
  void TearDown() override {
    bot::set_adapter_builder(saved_);
    bot::bind_market_ops(bot::mexc_market_ops());
  }

  void write_config(const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before load() reads it. Binary mode keeps the bytes exactly as given, including
    // the byte order mark used in one case.
    std::ofstream(env_.data() / "config.json", std::ios::binary) << text;
  }
  // Loads the engine again in the same data folder, capturing its log lines.
  std::vector<std::string> load() {
    // Capturing starts just before the reload, so the lines compared in the tests come from that
    // load alone.
    support::LogCapture cap;
    bot::testing::reload_engine();
    return cap.lines();
  }
  // Recognises the binding by function address. target() gives null unless the std::function holds
  // a plain function pointer of exactly this type, so a lambda that forwards to an adapter yields
  // false without being called.
  bool market_ops_are_mexc() {
    auto ops = bot::market_ops();
    auto* f = ops->get_tickers.target<std::vector<json> (*)()>();
    return f && *f == &bot::mexc_get_tickers;
  }

  support::EngineEnv env_;
  bot::AdapterBuilder saved_;
};

TEST_F(ExchangeSelectTest, MexcWhenTheChoiceIsAbsentEmptyOrUnusable) {
  brokers::register_adapters();
  // Several rows name okx and must still give mexc: the broker inside a list, a top-level array, a
  // document cut off before its closing brace, and one that starts with a byte order mark. In the
  // raw strings \t is a JSON escape, so the parsed value ends in a real tab.
  const char* configs[] = {
      nullptr,  // no config.json
      "{}",
      R"({"broker": ""})",
      R"({"broker": "   "})",
      R"({"broker": null})",
      R"({"broker": 5})",
      R"({"broker": ["okx"]})",
      R"({"broker": "mexc"})",
      R"({"broker": " MEXC\t"})",
      R"(["broker", "okx"])",
      R"({"broker": "okx")",  // cut off
      "\xEF\xBB\xBF{\"broker\": \"okx\"}",
  };
  for (const char* cfg : configs) {
    SCOPED_TRACE(cfg ? cfg : "(no file)");
    // Clears the previous round's file, which the row without a file depends on; removing a file
    // that is absent is not an error.
    std::filesystem::remove(env_.data() / "config.json");
    if (cfg) write_config(cfg);
    auto lines = load();
    EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "mexc");
    EXPECT_NE(dynamic_cast<brokers::MexcAdapter*>(bot::active_exchange().adapter().get()), nullptr);
    EXPECT_EQ(bot::E().LEVERAGE, 20);
    EXPECT_EQ(bot::active_exchange().max_leverage(), 20);
    EXPECT_TRUE(market_ops_are_mexc());
    // Falling back to MEXC for these inputs is silent; an error is logged only when a broker is
    // named that cannot be used, as in the next test.
    EXPECT_EQ(lines, std::vector<std::string>{});
  }
}

TEST_F(ExchangeSelectTest, UnknownBrokerLogsAnErrorAndLoadsWithMexc) {
  brokers::register_adapters();
  struct Case {
    const char* config;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {R"({"broker": "binance", "okx_region": "global"})",
       {"ERROR|❌ Broker 'binance' niet geladen: Onbekende broker 'binance'. Ondersteund: mexc, okx, kraken — de "
        "engine draait op MEXC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write_config(c.config);
    auto lines = load();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "mexc");
    // The configuration is kept as read although its broker was refused, so other settings such as
    // okx_region stay available.
    EXPECT_EQ(bot::active_exchange().config(), json::parse(c.config));
    EXPECT_NE(dynamic_cast<brokers::MexcAdapter*>(bot::active_exchange().adapter().get()), nullptr);
    EXPECT_EQ(bot::E().LEVERAGE, 20);
    EXPECT_TRUE(market_ops_are_mexc());
  }
}

TEST_F(ExchangeSelectTest, KrakenChoiceRunsOnTheKrakenAdapterWithOrWithoutKeys) {
  // The registry's builder, watched: which keys reach the adapter.
  json passed;
  // Wraps the real builder to record the credentials before passing the call on. The lambda holds
  // a reference to a local, which is acceptable because TearDown replaces the builder before
  // another test can load.
  bot::set_adapter_builder([&passed](const std::string& broker, const brokers::AdapterConfig& config) {
    passed = config.credentials;
    return brokers::build_active_exchange(broker, config);
  });
  // "note" is not among the expected keys: only the fields the broker needs are handed on,
  // whatever else the record holds.
  const std::string record = R"({"api_key": "k", "api_secret": "QUJD", "note": "x"})";
  const std::string clamp = "INFO|⚙️  Hefboom afgeklemd: 20x → 10x (max voor kraken)";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // bytes of kraken_keys.json
    json keys;
    std::vector<std::string> lines;
  };
  // A missing key file gives a warning and empty credentials but does not stop the Kraken adapter
  // from being built. The plain and the encrypted record must give the same keys, so the loader
  // has to accept both forms.
  const Case cases[] = {
      {"no key file", std::nullopt, json::object(),
       {"WARNING|⚠️  Kraken gekozen maar kraken_keys.json ontbreekt/onleesbaar — vul de sleutels in", clamp}},
      {"plain", record, json{{"api_key", "k"}, {"api_secret", "QUJD"}}, {clamp}},
      {"protected", bot::_dpapi_encrypt(record), json{{"api_key", "k"}, {"api_secret", "QUJD"}}, {clamp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(env_.data() / "kraken_keys.json");
    if (c.file) std::ofstream(env_.data() / "kraken_keys.json", std::ios::binary) << *c.file;
    // The spaces and the capital are deliberate: the key is normalised to "kraken" before it is
    // used.
    write_config(R"({"broker": " Kraken "})");
    auto lines = load();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(passed, c.keys);
    EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "kraken");
    auto* kr = dynamic_cast<brokers::KrakenAdapter*>(bot::active_exchange().adapter().get());
    // ASSERT and not EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(kr, nullptr);
    EXPECT_EQ(kr->base(), bot::E().KRAKEN_BASE_URL.get());
    // The default of 20 exceeds this adapter's cap of 10, so the lower value wins, matching the
    // clamp line in the log.
    EXPECT_EQ(bot::E().LEVERAGE, 10);
    EXPECT_FALSE(market_ops_are_mexc());
  }
}

TEST_F(ExchangeSelectTest, AdapterThatCannotBeBuiltFallsBackToMexc) {
  bot::set_adapter_builder(
      [](const std::string& broker, const brokers::AdapterConfig&) -> std::shared_ptr<brokers::ExchangeAdapter> {
        if (broker == "mexc") return std::make_shared<brokers::MexcAdapter>();
        // The exception must not escape the load. Its text turns up in the logged error, between
        // the broker's name and the notice that the engine runs on MEXC.
        throw std::runtime_error("key file damaged");
      });
  write_config(R"({"broker": "kraken"})");
  std::ofstream(env_.data() / "kraken_keys.json") << R"({"api_key": "k", "api_secret": "s"})";
  auto lines = load();
  // A single line is expected: there is no clamp message, since the MEXC adapter that takes over
  // allows the default leverage.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "ERROR|❌ Broker 'kraken' niet geladen: key file damaged — de engine draait op MEXC"});
  EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "mexc");
  EXPECT_EQ(bot::active_exchange().adapter()->name(), "mexc");
}

TEST_F(ExchangeSelectTest, OtherBrokerClampsLeverageAndTakesOverTheMarketOperations) {
  std::vector<std::string> asked;
  bot::set_adapter_builder([&asked](const std::string& broker, const brokers::AdapterConfig& config) {
    // Puts what the builder receives into one string per call, so comparing the whole vector also
    // proves that the builder was called exactly once. dump() sorts the keys by name, which keeps
    // the text stable.
    asked.push_back(broker + " " + config.region + " " + config.base_url + " " + config.credentials.dump());
    return std::make_shared<CappedAdapter>(broker, 10);
  });
  write_config(R"({"broker": "OKX", "okx_region": "global"})");
  // "other" must be dropped, and the absent passphrase arrives as null instead of being left out.
  std::ofstream(env_.data() / "okx_keys.json") << R"({"api_key": "k", "api_secret": "s", "other": 1})";
  auto lines = load();
  // A key record without "passphrase" passes none for it, silently.
  EXPECT_EQ(asked, std::vector<std::string>{"okx global " + bot::E().OKX_BASE_URL.get() +
                                            R"( {"api_key":"k","api_secret":"s","passphrase":null})"});
  EXPECT_EQ(lines, std::vector<std::string>{"INFO|⚙️  Hefboom afgeklemd: 20x → 10x (max voor okx)"});
  EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "okx");
  EXPECT_EQ(bot::E().LEVERAGE, 10);
  EXPECT_EQ(bot::active_exchange().max_leverage(), 10);

  // All seven engine names reach the adapter.
  EXPECT_EQ(bot::get_contract_info("X_USD"), (json{{"from", "okx"}, {"symbol", "X_USD"}}));
  // CappedAdapter has no override for this one, so unlike its neighbours the answer is not one of
  // the marker values set above.
  EXPECT_TRUE(bot::is_contract_tradeable("X_USD"));
  EXPECT_EQ(bot::usdt_to_contracts("X_USD", 20, 2), 7);
  EXPECT_EQ(bot::get_tickers(), (std::vector<json>{json{{"from", "okx"}}}));
  EXPECT_EQ(bot::get_current_prices().at("X_USD"), 2.0);
  EXPECT_EQ(bot::get_top_gainers({}).at(0).symbol, "X_USD");
  EXPECT_EQ(bot::get_delisted_symbols().first, bot::SymbolSet{"OLD_USD"});
}

TEST_F(ExchangeSelectTest, LeverageWithinTheCapIsLeftAloneSilently) {
  // Three kinds of cap against the default of 20: equal, higher, and 0, which means no limit.
  // Taking the plain minimum would turn the last one into a leverage of 0.
  for (int cap : {20, 25, 0}) {
    SCOPED_TRACE(cap);
    // The cap is captured by value, since the builder stays installed after this loop round has
    // ended.
    bot::set_adapter_builder([cap](const std::string& broker, const brokers::AdapterConfig&) {
      return std::make_shared<CappedAdapter>(broker, cap);
    });
    write_config(R"({"broker": "kraken"})");
    std::ofstream(env_.data() / "kraken_keys.json") << R"({"api_key": "k", "api_secret": "s"})";
    auto lines = load();
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(bot::E().LEVERAGE, 20);
    EXPECT_EQ(bot::active_exchange().max_leverage(), cap);
  }
}

TEST_F(ExchangeSelectTest, WithoutTheAdapterLibraryTheEngineRunsOnItsOwnMexcOperations) {
  // An empty builder stands for a program that never called register_adapters().
  bot::set_adapter_builder({});
  for (const char* cfg : {"{}", R"({"broker": "okx"})"}) {
    SCOPED_TRACE(cfg);
    write_config(cfg);
    // Empty operations are bound first, so the check at the end of the round can only pass if the
    // load itself binds the MEXC functions, and not because they were still there.
    bot::bind_market_ops(bot::MarketOps{});  // whatever an earlier user left bound
    auto lines = load();
    // Even the okx choice is silent here: with no builder there is no attempt to build an adapter,
    // hence no error and no warning about keys, and the active broker stays mexc.
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(bot::active_exchange().adapter(), nullptr);
    EXPECT_EQ(bot::E().ACTIVE_BROKER.get(), "mexc");
    EXPECT_EQ(bot::E().LEVERAGE, 20);
    EXPECT_TRUE(market_ops_are_mexc());
  }
}

// Calls adapter_config directly, without loading the engine, to check how the site, host and
// credentials follow from the broker and the files in the data folder.
TEST_F(ExchangeSelectTest, ConfigurationCarriesSiteHostAndStoredKeys) {
  struct Case {
    const char* broker;
    const char* config;
    const char* keys_file;  // written when not null
    const char* keys;
    std::string region;
    std::string host;
    const char* credentials;
    std::vector<std::string> lines;
  };
  const auto& e = bot::E();
  // For okx the region picks the host: absent or not a string gives "eea", while "GLOBAL" is
  // lower-cased and selects the other host. A key file that is not a JSON object, such as [1] or
  // broken text, is treated like a missing one, with a warning and empty credentials. A record
  // lacking a field is accepted without a warning and gets null for it.
  const Case cases[] = {
      {"mexc", "{}", nullptr, "", "", e.BASE_URL.get(), "{}", {}},
      {"okx", "{}", nullptr, "", "eea", e.OKX_EEA_BASE_URL.get(), "{}",
       {"WARNING|⚠️  OKX gekozen maar okx_keys.json ontbreekt/onleesbaar — vul de sleutels in"}},
      {"okx", R"({"okx_region": "GLOBAL"})", "okx_keys.json", R"({"api_key":"a","api_secret":"b","passphrase":"c"})",
       "global", e.OKX_BASE_URL.get(), R"({"api_key":"a","api_secret":"b","passphrase":"c"})", {}},
      {"okx", R"({"okx_region": 3})", "okx_keys.json", "[1]", "eea", e.OKX_EEA_BASE_URL.get(), "{}",
       {"WARNING|⚠️  OKX gekozen maar okx_keys.json ontbreekt/onleesbaar — vul de sleutels in"}},
      {"kraken", "{}", "kraken_keys.json", R"({"api_key":"a"})", "", e.KRAKEN_BASE_URL.get(),
       R"({"api_key":"a","api_secret":null})", {}},
      {"kraken", "{}", "kraken_keys.json", "{broken", "", e.KRAKEN_BASE_URL.get(), "{}",
       {"WARNING|⚠️  Kraken gekozen maar kraken_keys.json ontbreekt/onleesbaar — vul de sleutels in"}},
  };
  for (const auto& c : cases) {
    // Rows without a key file use "" for keys and not null, because adding a null char pointer to
    // a std::string is undefined behaviour.
    SCOPED_TRACE(std::string(c.broker) + " " + c.config + " " + c.keys);
    // Both key files go, so a record written for an earlier row cannot satisfy a later one that
    // expects the warning.
    std::filesystem::remove(env_.data() / "okx_keys.json");
    std::filesystem::remove(env_.data() / "kraken_keys.json");
    if (c.keys_file) std::ofstream(env_.data() / c.keys_file) << c.keys;
    support::LogCapture cap;
    brokers::AdapterConfig config = bot::adapter_config(c.broker, json::parse(c.config));
    EXPECT_EQ(config.region, c.region);
    EXPECT_EQ(config.base_url, c.host);
    EXPECT_EQ(config.credentials.dump(), c.credentials);
    EXPECT_EQ(cap.lines(), c.lines);
  }
}

TEST(BrokerKey, TrimmedAndLowerCased) {
  EXPECT_EQ(bot::normalise_broker_key(" MEXC "), "mexc");
  // Tabs and line ends are trimmed as well as spaces.
  EXPECT_EQ(bot::normalise_broker_key("\tOkX\r\n"), "okx");
  EXPECT_EQ(bot::normalise_broker_key("   "), "");
  EXPECT_EQ(bot::normalise_broker_key(""), "");
  // Only the ends are trimmed. The inner space stays, so this key does not match "kraken" and
  // would be handled as an unknown broker.
  EXPECT_EQ(bot::normalise_broker_key("Kra ken"), "kra ken");
}

}  // namespace
