// The wizard's finish: what lies on disk afterwards (paper account, settings, marker, the
// copy of a replaced account) and whether a relaunch was asked for, over the exchange, the
// stored leverage, the state of config.json and an existing paper account.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/paper/account_store.h"
#include "onboarding/finish.h"
#include "onboarding_support.h"
#include "support/temp_env.h"

namespace {

using namespace onboarding_test;
using onboarding::AccountChoice;
using onboarding::FinishResult;
using Status = FinishResult::Status;

enum class Config { missing, valid, unreadable, list, read_only };
enum class Account { none, keep, replace };

const json kOldAccount = json{{"balance", 432.5}, {"trades", json::object()}, {"note", "mine"}};

struct Row {
  const char* name;
  std::string broker;
  Config config;
  json stored_leverage;  // null: no "leverage" key in a valid file
  Account account;
  // Expected.
  Status status;
  json leverage_after;  // null: the file holds no "leverage"
};

class FinishTable : public ::testing::TestWithParam<Row> {
 protected:
  support::EngineEnv env;
  fs::path data() const { return bot::E().BASE_DIR; }
};

TEST_P(FinishTable, FilesMarkerAndRelaunch) {
  const Row& row = GetParam();
  bot::E().ACTIVE_BROKER.set("mexc");
  const fs::path cfg = data() / "config.json";
  const fs::path demo = data() / "demo_state.json";
  const fs::path marker = data() / ".onboarding_done";

  switch (row.config) {
    case Config::missing:
      break;
    case Config::valid: {
      json stored = {{"language", "nl"}, {"okx_region", "global"}};
      if (!row.stored_leverage.is_null()) stored["leverage"] = row.stored_leverage;
      write_text(cfg, stored.dump(2));
      break;
    }
    case Config::unreadable:
      fs::create_directories(cfg);  // there, but no file that can be read
      break;
    case Config::list:
      write_text(cfg, "[1, 2]");
      break;
    case Config::read_only:
      write_text(cfg, R"({"language": "nl"})");
      fs::permissions(cfg, fs::perms(0444));
      break;
  }
  if (row.account != Account::none) write_text(demo, kOldAccount.dump(2));

  std::vector<double> asked;
  bool relaunch_asked = false;
  onboarding::FinishHooks hooks;
  hooks.existing_account = [&](double stored_balance, double) {
    asked.push_back(stored_balance);
    return row.account == Account::replace ? AccountChoice::start_fresh : AccountChoice::keep;
  };
  hooks.relaunch = [&] {
    relaunch_asked = true;
    // Everything the new instance reads is on disk before it is started.
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(read_json(cfg).value("broker", ""), row.broker);
    EXPECT_TRUE(fs::is_regular_file(demo));
    return true;
  };

  const FinishResult result = onboarding::finish_onboarding({2500.0, row.broker, "eea"}, hooks);
  ASSERT_EQ(result.status, row.status) << result.error;

  if (row.status == Status::failed) {
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(relaunch_asked);
    if (row.config == Config::read_only) {
      EXPECT_EQ(support::slurp(cfg), R"({"language": "nl"})") << "a read-only config.json is left alone";
      EXPECT_EQ(fs::status(cfg).permissions(), fs::perms(0444));
    } else {
      EXPECT_TRUE(fs::is_directory(cfg)) << "an unreadable config.json is left alone";
    }
    if (row.account == Account::none)
      EXPECT_FALSE(fs::exists(demo));
    else
      EXPECT_EQ(read_json(demo), kOldAccount);
    EXPECT_TRUE(asked.empty()) << "nothing is asked once the finish cannot complete";
    return;
  }

  EXPECT_EQ(relaunch_asked, row.broker != "mexc");
  EXPECT_EQ(row.status == Status::relaunched, row.broker != "mexc");
  EXPECT_EQ(support::slurp(marker), "done");

  // Paper account.
  if (row.account == Account::none) {
    EXPECT_TRUE(asked.empty());
  } else {
    EXPECT_EQ(asked, std::vector<double>{432.5});
  }
  const json expected_account = row.account == Account::keep ? kOldAccount : onboarding::first_demo_state(2500.0);
  EXPECT_EQ(read_json(demo), expected_account);
  EXPECT_EQ(read_json(demo).dump(), expected_account.dump()) << "keys in their order";
  const auto copies = names_starting(data() / "demo_backups", "demo_state_");
  if (row.account == Account::replace) {
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(read_json(data() / "demo_backups" / copies.front()), kOldAccount) << "the old account is kept aside";
  }

  // Settings.
  const json after = read_json(cfg);
  ASSERT_TRUE(fs::is_regular_file(cfg));
  EXPECT_EQ(after.value("broker", ""), row.broker);
  if (row.broker == "okx") {
    EXPECT_EQ(after.value("okx_region", ""), "eea");
  } else if (row.config == Config::valid) {
    EXPECT_EQ(after.value("okx_region", ""), "global") << "another exchange leaves the region alone";
  } else {
    EXPECT_FALSE(after.contains("okx_region"));
  }
  EXPECT_EQ(after.value("leverage", json()), row.leverage_after);  // null: no such key
  if (row.config == Config::valid) {
    EXPECT_EQ(after.value("language", ""), "nl") << "other keys survive";
  }
  if (row.config == Config::missing) {
    // Only the wizard's keys, in their order.
    std::vector<std::string> keys;
    for (auto it = after.begin(); it != after.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected_keys = {"broker"};
    if (row.broker == "okx") expected_keys.push_back("okx_region");
    if (!row.leverage_after.is_null()) expected_keys.push_back("leverage");
    EXPECT_EQ(keys, expected_keys);
  }
  if (row.config == Config::list) {
    const auto aside = names_starting(data(), "config.corrupt_");
    ASSERT_EQ(aside.size(), 1u) << "the damaged file is kept aside, not lost";
    EXPECT_EQ(support::slurp(data() / aside.front()), "[1, 2]");
  }
}

const json absent;  // no "leverage" key

INSTANTIATE_TEST_SUITE_P(
    Finish, FinishTable,
    ::testing::Values(
        // A first start: no files at all.
        Row{"okx_first_start", "okx", Config::missing, absent, Account::none, Status::relaunched, 10},
        Row{"kraken_first_start", "kraken", Config::missing, absent, Account::none, Status::relaunched, 10},
        Row{"mexc_first_start", "mexc", Config::missing, absent, Account::none, Status::accepted, absent},
        // Stored leverage against each exchange's cap.
        Row{"okx_15_capped", "okx", Config::valid, 15, Account::none, Status::relaunched, 10},
        Row{"okx_10_stays", "okx", Config::valid, 10, Account::none, Status::relaunched, 10},
        Row{"okx_5_stays", "okx", Config::valid, 5, Account::none, Status::relaunched, 5},
        Row{"okx_text_capped", "okx", Config::valid, "veel", Account::none, Status::relaunched, 10},
        Row{"okx_absent_capped", "okx", Config::valid, absent, Account::none, Status::relaunched, 10},
        Row{"kraken_15_capped", "kraken", Config::valid, 15, Account::keep, Status::relaunched, 10},
        Row{"kraken_numeric_text_5_stays", "kraken", Config::valid, "5", Account::none, Status::relaunched, "5"},
        Row{"mexc_15_stays", "mexc", Config::valid, 15, Account::none, Status::accepted, 15},
        Row{"mexc_25_capped", "mexc", Config::valid, 25, Account::none, Status::accepted, 20},
        Row{"mexc_absent_stays_absent", "mexc", Config::valid, absent, Account::keep, Status::accepted, absent},
        // An existing paper account, kept or replaced.
        Row{"okx_account_replaced", "okx", Config::valid, 20, Account::replace, Status::relaunched, 10},
        Row{"mexc_account_replaced", "mexc", Config::missing, absent, Account::replace, Status::accepted, absent},
        // config.json that cannot be read stops everything; a list is set aside and a new file
        // holds the wizard's keys.
        Row{"okx_unreadable", "okx", Config::unreadable, absent, Account::none, Status::failed, absent},
        Row{"mexc_unreadable_account_kept", "mexc", Config::unreadable, absent, Account::keep, Status::failed, absent},
        // A read-only config.json stops everything too, before the account is touched.
        Row{"okx_read_only", "okx", Config::read_only, absent, Account::none, Status::failed, absent},
        Row{"mexc_read_only_account_kept", "mexc", Config::read_only, absent, Account::replace, Status::failed, absent},
        Row{"okx_list", "okx", Config::list, absent, Account::replace, Status::relaunched, 10},
        Row{"mexc_list", "mexc", Config::list, absent, Account::none, Status::accepted, absent}),
    [](const ::testing::TestParamInfo<Row>& param_info) { return std::string(param_info.param.name); });

// A step that cannot store its file stops the finish there: no marker, no relaunch, and
// the steps after it leave their files alone.
TEST(FinishFailure, AFailedWriteStopsBeforeTheMarker) {
  struct Case {
    const char* refused;
    bool config_written;
  };
  for (const Case& c : {Case{"demo_state.json", false}, Case{"config.json", false}, Case{".onboarding_done", true}}) {
    SCOPED_TRACE(c.refused);
    support::EngineEnv env;
    bot::E().ACTIVE_BROKER.set("mexc");
    const fs::path data = bot::E().BASE_DIR;
    bool relaunch_asked = false;
    onboarding::FinishHooks hooks;
    hooks.relaunch = [&] { return relaunch_asked = true; };
    FinishResult result;
    {
      RefuseRenameOnto refuse(c.refused);
      result = onboarding::finish_onboarding({1000.0, "okx", "eea"}, hooks);
    }
    EXPECT_EQ(result.status, Status::failed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(data / ".onboarding_done"));
    EXPECT_FALSE(relaunch_asked);
    EXPECT_EQ(read_json(data / "config.json").value("broker", "") == "okx", c.config_written);
  }
}

// The wizard's account is the user's first: it is backed up, no backup ever holds an account
// the user never had, and a damaged file at the next start comes back with the chosen balance.
TEST(FinishAccount, TheChosenBalanceIsWhatTheRepairBringsBack) {
  for (const bool over_old : {false, true}) {
    SCOPED_TRACE(over_old ? "started fresh over an existing account" : "first start");
    support::EngineEnv env;
    bot::E().ACTIVE_BROKER.set("mexc");
    const fs::path data = bot::E().BASE_DIR;
    if (over_old) write_text(data / "demo_state.json", kOldAccount.dump(2));
    onboarding::FinishHooks hooks;
    hooks.existing_account = [](double, double) { return AccountChoice::start_fresh; };
    ASSERT_EQ(onboarding::finish_onboarding({3000.0, "mexc", "eea"}, hooks).status, Status::accepted);

    const json chosen = onboarding::first_demo_state(3000.0);
    auto backed_up = [&] {
      std::vector<json> out;
      for (const auto& name : names_starting(data / "demo_backups", "demo_state_"))
        out.push_back(read_json(data / "demo_backups" / name));
      return out;
    };
    const std::vector<json> users = over_old ? std::vector<json>{kOldAccount, chosen} : std::vector<json>{chosen};
    EXPECT_EQ(backed_up(), users) << "only the user's accounts, oldest first";

    // The next start finds the account damaged.
    write_text(data / "demo_state.json", "{\"balance\": 30");
    bot::paper_account().unload();
    EXPECT_EQ(bot::paper_account().snapshot(), chosen);
    EXPECT_EQ(read_json(data / "demo_state.json"), chosen);
    EXPECT_EQ(backed_up(), users);
  }
}

// The relaunch that does not start (false or an error) leaves this process running on: the
// wizard is accepted, with the files already written.
TEST(FinishRelaunch, AFailedRelaunchAccepts) {
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "answers false" : "throws");
    support::EngineEnv env;
    bot::E().ACTIVE_BROKER.set("kraken");
    onboarding::FinishHooks hooks;
    hooks.relaunch = [mode]() -> bool {
      if (mode == 1) throw std::runtime_error("no process");
      return false;
    };
    const FinishResult result = onboarding::finish_onboarding({1000.0, "okx", "eea"}, hooks);
    EXPECT_EQ(result.status, Status::accepted);
    EXPECT_TRUE(fs::exists(bot::E().BASE_DIR / ".onboarding_done"));
    EXPECT_EQ(read_json(bot::E().CONFIG_FILE).value("broker", ""), "okx");
  }
}

// The engine's own exchange, in any case of letters, is no change.
TEST(FinishRelaunch, TheRunningExchangeNeedsNoRelaunch) {
  support::EngineEnv env;
  bot::E().ACTIVE_BROKER.set("Kraken");
  bool relaunch_asked = false;
  onboarding::FinishHooks hooks;
  hooks.relaunch = [&] { return relaunch_asked = true; };
  EXPECT_EQ(onboarding::finish_onboarding({1000.0, "kraken", "eea"}, hooks).status, Status::accepted);
  EXPECT_FALSE(relaunch_asked);
}

}  // namespace
