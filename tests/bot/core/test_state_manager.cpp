// Trade store: load fallbacks, the save's file dance, record operations, and several
// stores of one file sharing a document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/core/state_manager.h"
#include "common/clock.h"
#include "common/isotime.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using bot::StateManager;
using common::json;
using Line = std::pair<std::string, std::string>;  // message, level

// Gives a test an engine loaded over its own data folder and collects the log messages with their
// levels, so that the exact wording and order can be compared. The helpers take bare file names
// inside that folder and go around the store, which lets a test prepare damage or inspect what a
// save really wrote.
class StateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, because BASE_DIR is set by the load that this triggers.
    env_ = std::make_unique<support::EngineEnv>();
    dir_ = bot::E().BASE_DIR;
    // Stores may log from several threads at once, so the list is filled under the lock.
    bot::set_log_function([this](std::string_view msg, std::string_view level) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(std::string(msg), std::string(level));
    });
  }

  // The log function and the rename hook are global. The first holds a pointer to this fixture and
  // the second may refer to locals of a test body that has already ended, so both are removed
  // before anything else happens. This also covers a test that stopped early at a failed ASSERT.
  void TearDown() override {
    bot::set_log_function({});
    common::set_rename_hook({});
    env_.reset();
  }

  // Returns a copy, so the lock is not held while a test compares the messages.
  std::vector<Line> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // Binary mode keeps the bytes as given, which the byte-order mark cases rely on. The stream is a
  // temporary, so the file is closed and complete when this returns.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A file that cannot be read yields "<missing>", which fails a comparison with a clear text and
  // makes read_json throw, as it is not JSON.
  std::string read(const std::string& name) const { return common::read_file(path(name)).value_or("<missing>"); }
  json read_json(const std::string& name) const { return json::parse(read(name)); }

  // A save writes to a file starting with ".state." and then renames it. One that is still here
  // after a save was left behind.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind(".state.", 0) == 0) out.push_back(n);
    }
    return out;
  }

  // Held by pointer so that TearDown decides when the environment ends, after the hooks are gone.
  std::unique_ptr<support::EngineEnv> env_;
  fs::path dir_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Line> lines_;
};

const std::string kTwoTrades =
    R"({"trades": {"BTC_USDT": {"total_margin": 1.5}, "ETH_USDT": {"total_margin": 2.0}}})";

// ---- load ----

TEST_F(StateManagerTest, NewInstallationStartsEmptyAndWritesNothing) {
  // A missing file is the normal first start, so it gives an info line and not a warning.
  StateManager sm;
  EXPECT_EQ(sm.get_trades(), json::object());
  EXPECT_EQ(lines(), (std::vector<Line>{{"ℹ️  No state file found yet (new installation) — starting empty", "info"}}));
  EXPECT_FALSE(fs::exists(path("state.json")));  // a store that only reads never saves
}

// A store tries state.json, then state.bak, then state.bak2, and takes the first that parses to a
// map whose "trades", if present, is a map too. An unreadable file costs one warning. A missing
// one is passed over in silence, as the case with just state.bak2 shows.
TEST_F(StateManagerTest, LoadFallsBackThroughTheBackupFiles) {
  // Breaks off inside a key, as a write cut short would.
  const std::string half = R"({"trades": {"BTC_USDT": {"total_mar)";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected_symbols;
    std::vector<Line> expected_lines;  // a message ending in "*" is matched as a prefix
  };
  const std::vector<Case> cases = {
      {"half-written main file, good state.bak",
       {{"state.json", half}, {"state.bak", kTwoTrades}},
       {"BTC_USDT", "ETH_USDT"},
       {{"⚠️  Failed to load state (state.json): *", "warning"},
        {"⚠️  Main state corrupt — restored from state.bak", "warning"},
        {"✅ State loaded: 2 open trade(s)", "info"}}},
      {"list at the top, only state.bak2 usable",
       {{"state.json", "[1, 2]"}, {"state.bak2", R"({"trades": {"XRP_USDT": {}}})"}},
       {"XRP_USDT"},
       {{"⚠️  Failed to load state (state.json): *", "warning"},
        {"⚠️  Main state corrupt — restored from state.bak2", "warning"},
        {"✅ State loaded: 1 open trade(s)", "info"}}},
      {"byte-order mark and a non-map \"trades\" count as unreadable",
       {{"state.json", "\xEF\xBB\xBF" + kTwoTrades}, {"state.bak", R"({"trades": [1]})"}, {"state.bak2", kTwoTrades}},
       {"BTC_USDT", "ETH_USDT"},
       {{"⚠️  Failed to load state (state.json): *", "warning"},
        {"⚠️  Failed to load state (state.bak): *", "warning"},
        {"⚠️  Main state corrupt — restored from state.bak2", "warning"},
        {"✅ State loaded: 2 open trade(s)", "info"}}},
      {"all three unreadable",
       {{"state.json", half}, {"state.bak", "42"}, {"state.bak2", ""}},
       {},
       {{"⚠️  Failed to load state (state.json): *", "warning"},
        {"⚠️  Failed to load state (state.bak): *", "warning"},
        {"⚠️  Failed to load state (state.bak2): *", "warning"},
        {"⚠️  State files found but all unreadable — starting empty", "warning"}}},
      {"a good main file wins over its backups",
       {{"state.json", R"({"trades": {"SOL_USDT": {}}})"}, {"state.bak", kTwoTrades}},
       {"SOL_USDT"},
       {{"✅ State loaded: 1 open trade(s)", "info"}}},
      {"a map without \"trades\" loads as no trades",
       {{"state.json", R"({"other": 1})"}},
       {},
       {{"✅ State loaded: 0 open trade(s)", "info"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto n : {"state.json", "state.bak", "state.bak2"}) fs::remove(path(n));
    for (auto& [name, text] : c.files) write(name, text);
    clear_lines();
    std::vector<std::string> symbols;
    {
      // The store lives in this block alone. Stores of one file share a live document, so one that
      // survived into the next case would keep that case's files from being read.
      StateManager sm;
      // The copy needs a name: items() merely refers to it, and looping over the temporary result
      // directly would read a destroyed object.
      json trades = sm.get_trades();
      for (auto& [sym, rec] : trades.items()) symbols.push_back(sym);
    }
    EXPECT_EQ(symbols, c.expected_symbols);
    auto got = lines();
    // Stops here on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.expected_lines.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& want = c.expected_lines[i].first;
      if (want.back() == '*') {
        EXPECT_EQ(got[i].first.rfind(want.substr(0, want.size() - 1), 0), 0u) << got[i].first;
        // The wording after the prefix depends on the error, so it is enough that some text
        // follows: the star is not counted, hence the minus one.
        EXPECT_GT(got[i].first.size(), want.size() - 1) << "error text missing";
      } else {
        EXPECT_EQ(got[i].first, want);
      }
      EXPECT_EQ(got[i].second, c.expected_lines[i].second);
    }
    // Loading from a fallback never writes the main file.
    EXPECT_EQ(read("state.json"), c.files[0].second);
  }
}

// The files of the data folder whose name starts with `prefix`.
std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

// Loading leaves a damaged state.json where it is. The first save after it keeps that file under a
// state.corrupt_ name before the new state.json takes its place, so whatever could still be
// recovered by hand is not lost.
TEST_F(StateManagerTest, ADamagedMainFileIsSetAsideByTheFirstSaveNeverOverwritten) {
  const std::string half = R"({"trades": {"BTC_USDT": {"total_mar)";
  struct Case {
    const char* name;
    std::string main;
    bool bak_usable;  // state.bak holds kTwoTrades
  };
  const Case cases[] = {
      {"half a JSON text", half, true},
      {"a list at the top", "[1, 2]", true},
      {"a byte-order mark", "\xEF\xBB\xBF" + kTwoTrades, true},
      {"\"trades\" not a map", R"({"trades": [1]})", false},
      // parses, but would overflow the stack when the record is copied or written
      {"a record nested 100000 levels deep",
       R"({"trades": {"BTC_USDT": {"note": )" + std::string(100000, '[') + std::string(100000, ']') + "}}}", true},
      {"nothing usable at all", half, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix also matches the set-aside copies of the previous case, so the count below
    // belongs to this case alone.
    for (auto& f : files_starting(dir_, "state.")) fs::remove(f);
    write("state.json", c.main);
    if (c.bak_usable) write("state.bak", kTwoTrades);
    {
      StateManager sm;
      // Drops the warnings of the load, so that the first line left is the one about setting the
      // file aside.
      clear_lines();
      sm.upsert_trade("SOL_USDT", {{"total_margin", 1.0}});
      // The second save finds the good file of the first one and must not set anything aside
      // again.
      sm.upsert_trade("SOL_USDT", {{"total_margin", 2.0}});
    }
    auto kept = files_starting(dir_, "state.corrupt_");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].extension(), ".json");
    EXPECT_EQ(read(kept[0].filename().string()), c.main);  // the user's copy, byte for byte
    EXPECT_EQ(lines().front(),
              Line("⚠️  state.json was damaged; kept as " + kept[0].filename().string(), "warning"));
    EXPECT_EQ(lines().size(), 1u);  // set aside once
    json doc = read_json("state.json");
    EXPECT_EQ(doc["trades"]["SOL_USDT"]["total_margin"], 2.0);
    // The two trades from state.bak plus SOL_USDT make 3. Without a usable backup SOL_USDT stands
    // alone.
    EXPECT_EQ(doc["trades"].size(), c.bak_usable ? 3u : 1u);
    // The backup the trades came from is never replaced by the damaged file.
    if (c.bak_usable) {
      // By now state.bak may hold the output of the first save, so its exact text is left open.
      // The half text stops at "total_mar" and would fail this search, but the byte-order mark
      // case contains the whole word, which is why the comparison on the next line is needed too.
      EXPECT_NE(read("state.bak").find("total_margin"), std::string::npos);
      EXPECT_NE(read("state.bak"), c.main);
    }
  }
}

TEST_F(StateManagerTest, RecordsThatAreNoMapAreReportedLeftOutAndTheirFileKept) {
  const std::string text =
      R"({"trades": {"BTC_USDT": null, "ETH_USDT": [1, 2], "SOL_USDT": {"total_margin": 1.5}, "XRP_USDT": 7}})";
  write("state.json", text);
  StateManager sm;
  // A bad record costs only itself: the sound one beside it is loaded as usual.
  EXPECT_EQ(sm.get_trades().dump(), R"({"SOL_USDT":{"total_margin":1.5}})");
  // A record that was left out looks the same to a caller as a symbol that was never stored.
  EXPECT_TRUE(sm.get_trade("BTC_USDT").empty());
  EXPECT_EQ(sm.get_total_margin(), 1.5);
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"[BTC_USDT] ⚠️  Unreadable trade record in state.json (null) — left out", "warning"},
                         {"[ETH_USDT] ⚠️  Unreadable trade record in state.json (a list) — left out", "warning"},
                         {"[XRP_USDT] ⚠️  Unreadable trade record in state.json (a number) — left out", "warning"},
                         {"✅ State loaded: 1 open trade(s)", "info"},
                     }));
  EXPECT_EQ(read("state.json"), text);  // loading writes nothing
  clear_lines();

  // The file parsed as a whole, but this save would drop the three unreadable records from it. It
  // is therefore treated like a damaged file and kept under another name first.
  sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});  // a record made afresh for the symbol

  auto kept = files_starting(dir_, "state.corrupt_");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0].filename().string()), text);
  EXPECT_EQ(lines(), (std::vector<Line>{{"⚠️  state.json was damaged; kept as " + kept[0].filename().string(),
                                         "warning"}}));
  json doc = read_json("state.json");
  EXPECT_EQ(doc["trades"]["BTC_USDT"]["total_margin"], 1.0);
  EXPECT_EQ(doc["trades"]["SOL_USDT"], json({{"total_margin", 1.5}}));
  // Left-out records are not carried over into the new file. Their text lives on in the kept copy.
  EXPECT_FALSE(doc["trades"].contains("ETH_USDT"));
  EXPECT_FALSE(fs::exists(path("state.bak"))) << "the damaged file never becomes the backup";
}

TEST_F(StateManagerTest, ARestoredDocumentReplacesADamagedFileWithoutSettingItAside) {
  write("state.json", "{broken");
  StateManager sm;
  // The store loaded a damaged file and would set it aside at its next save. Replacing the
  // document ends that state, so the upsert below is an ordinary save.
  ASSERT_FALSE(StateManager::replace_document(path("state.json"), json{{"trades", {{"ADA_USDT", json::object()}}}}));
  sm.upsert_trade("ADA_USDT", {{"total_margin", 1.0}});
  EXPECT_TRUE(files_starting(dir_, "state.corrupt_").empty());
  EXPECT_EQ(read_json("state.json")["trades"]["ADA_USDT"]["total_margin"], 1.0);
}

// ---- save ----

TEST_F(StateManagerTest, SaveWritesOrderedAsciiJsonAndKeepsUnknownEntries) {
  // "schema_note" is an entry the store does not use itself, and initial_vol is an integer. Both
  // have to survive a load and a save unchanged.
  write("state.json", R"({"trades": {"BTC_USDT": {"initial_vol": 100, "total_margin": 1.5}}, "schema_note": "x"})");
  auto clock = std::make_shared<common::FakeClock>();
  common::ScopedClock sc(clock);
  StateManager sm;
  sm.upsert_trade("ETH_USDT", {{"order_id", "é-1"}, {"dca_count", 0}});
  sm.upsert_trade("BTC_USDT", {{"total_margin", 3.0}, {"peak_pnl", 0.5}});

  std::string text = read("state.json");
  EXPECT_NE(text.find("\"order_id\": \"\\u00e9-1\""), std::string::npos) << text;  // ASCII escapes
  EXPECT_NE(text.find("\"initial_vol\": 100,"), std::string::npos) << text;       // integers stay integers
  EXPECT_NE(text.find("\n  \"trades\": {\n    \"BTC_USDT\": {\n      \""), std::string::npos) << text;  // indent 2

  json doc = json::parse(text);
  EXPECT_EQ(doc["schema_note"], "x");
  std::vector<std::string> symbols, btc_keys;
  for (auto& [k, v] : doc["trades"].items()) symbols.push_back(k);
  for (auto& [k, v] : doc["trades"]["BTC_USDT"].items()) btc_keys.push_back(k);
  EXPECT_EQ(symbols, (std::vector<std::string>{"BTC_USDT", "ETH_USDT"}));
  // Keys keep the order in which they were added, not alphabetical order: total_margin was
  // replaced in its old place, peak_pnl was appended, and the stamp came last.
  EXPECT_EQ(btc_keys, (std::vector<std::string>{"initial_vol", "total_margin", "peak_pnl", "updated_at"}));
  EXPECT_EQ(doc["trades"]["BTC_USDT"]["total_margin"], 3.0);
  EXPECT_EQ(doc["trades"]["BTC_USDT"]["updated_at"], common::iso_local(clock->now()));
}

TEST_F(StateManagerTest, UpsertStampsEveryCallAndReplacesOnlyGivenKeys) {
  auto clock = std::make_shared<common::FakeClock>(common::parse_iso_local("2026-02-02T10:00:00").value());
  common::ScopedClock sc(clock);
  StateManager sm;
  sm.upsert_trade("BTC_USDT", {{"total_vol", 100}, {"dca_count", 0}});
  EXPECT_EQ(sm.get_trade("BTC_USDT")["updated_at"], "2026-02-02T10:00:00");
  // 1500250 microseconds are 1.5 seconds and 250 microseconds, so 10:00:00 becomes
  // 10:00:01.500250. The first stamp, on a whole second, has no fraction.
  clock->advance(std::chrono::microseconds(1500250));
  // Without fields the call changes nothing but the stamp.
  sm.upsert_trade("BTC_USDT");
  json rec = sm.get_trade("BTC_USDT");
  EXPECT_EQ(rec["updated_at"], "2026-02-02T10:00:01.500250");
  EXPECT_EQ(rec["total_vol"], 100);
  sm.upsert_trade("BTC_USDT", {{"dca_count", 1}});
  rec = sm.get_trade("BTC_USDT");
  EXPECT_EQ(rec["dca_count"], 1);
  EXPECT_EQ(rec["total_vol"], 100);
  EXPECT_EQ(read_json("state.json")["trades"]["BTC_USDT"], rec);
  // The fields must be a map, as a list has no keys to merge.
  EXPECT_THROW(sm.upsert_trade("BTC_USDT", json::array()), std::invalid_argument);
}

TEST_F(StateManagerTest, StateBakKeepsThePreviousFileOnlyWhileTradesAreOpen) {
  StateManager sm;
  sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
  EXPECT_FALSE(fs::exists(path("state.bak"))) << "first save of a new installation";

  std::string first = read("state.json");
  // Before state.json is replaced, its current content goes to state.bak, which therefore lags one
  // save behind.
  sm.upsert_trade("ETH_USDT", {{"total_margin", 2.0}});
  EXPECT_EQ(read("state.bak"), first);

  std::string bak_before = read("state.bak");
  // ETH_USDT is still open, so state.bak is refreshed with the file that held both trades.
  sm.remove_trade("BTC_USDT");
  EXPECT_NE(read("state.bak"), bak_before);  // still open trades: refreshed
  bak_before = read("state.bak");
  // With no trade left, the refresh is skipped and state.bak goes on holding both trades.
  // Otherwise the last copy with any trades in it would soon be replaced by an empty one.
  sm.remove_trade("ETH_USDT");
  EXPECT_EQ(read("state.bak"), bak_before) << "removing the last trade leaves state.bak alone";
  EXPECT_EQ(read_json("state.json"), json({{"trades", json::object()}}));

  // Unknown symbol: nothing to drop, the file is still rewritten.
  fs::remove(path("state.json"));
  sm.remove_trade("NOPE_USDT");
  EXPECT_EQ(read_json("state.json"), json({{"trades", json::object()}}));
}

TEST_F(StateManagerTest, EmptyMainFileWinsOverAnOlderBackup) {
  {
    StateManager sm;
    sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
    sm.upsert_trade("BTC_USDT", {{"total_margin", 2.0}});
    // Leaves state.json with no trades, while state.bak still holds BTC_USDT with a margin of 1.0.
    sm.remove_trade("BTC_USDT");
  }
  ASSERT_TRUE(fs::exists(path("state.bak")));
  clear_lines();
  // An empty map of trades is a valid state and not damage. Falling back to state.bak here would
  // bring a closed trade back to life.
  StateManager again;
  EXPECT_EQ(again.get_trades(), json::object());
  EXPECT_EQ(lines(), (std::vector<Line>{{"✅ State loaded: 0 open trade(s)", "info"}}));
}

TEST_F(StateManagerTest, RenameRefusedFourTimesThenAcceptedWaitsWithoutMessage) {
  auto clock = std::make_shared<common::FakeClock>();
  common::ScopedClock sc(clock);
  StateManager sm;
  clear_lines();
  int refusals = 4;
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::error_code {
    // The name is tested first, so the counter drops only for renames onto state.json: four are
    // refused and the fifth goes through. The hook stands in for the rename and has to do the real
    // one itself.
    if (to.filename() == "state.json" && refusals-- > 0) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
  EXPECT_EQ(clock->sleeps(), 4);
  // Four waits of 200 ms each. The fake clock counts them without the test really waiting.
  EXPECT_EQ(clock->total_slept(), std::chrono::milliseconds(800));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(read_json("state.json")["trades"]["BTC_USDT"]["total_margin"], 1.0);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(StateManagerTest, FailedSaveWarnsKeepsMemoryAndNeverLosesTheMainFile) {
  auto clock = std::make_shared<common::FakeClock>();
  common::ScopedClock sc(clock);
  StateManager sm;
  sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
  std::string saved = read("state.json");
  clear_lines();

  bool refuse = true;
  bool main_missing_at_rename = false;
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::error_code {
    // The main file must be there at each rename. Were the backup made by moving state.json away,
    // a refused rename or a crash at this point would leave no main file at all.
    if (!fs::exists(to.parent_path() / "state.json")) main_missing_at_rename = true;
    if (refuse) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  sm.upsert_trade("ETH_USDT", {{"total_margin", 2.0}});
  // There is a wait between tries but none after the last one, so five tries make four waits.
  EXPECT_EQ(clock->sleeps(), 4);  // five tries
  EXPECT_EQ(lines(), (std::vector<Line>{{"⚠️  Failed to save state: " +
                                             std::make_error_code(std::errc::permission_denied).message(),
                                         "warning"}}));
  EXPECT_FALSE(main_missing_at_rename);
  EXPECT_EQ(read("state.json"), saved);
  // Although every rename is refused, state.bak is there, so the backup does not depend on the
  // rename that fails.
  EXPECT_EQ(read("state.bak"), saved);
  EXPECT_TRUE(temp_files().empty()) << "a failed save removes its temp file";
  EXPECT_FALSE(sm.get_trade("ETH_USDT").empty()) << "the change stays in memory";

  refuse = false;
  // A save writes the whole document, so ETH_USDT from the failed save reaches the disk along with
  // this change.
  sm.upsert_trade("SOL_USDT", {});
  json doc = read_json("state.json");
  EXPECT_TRUE(doc["trades"].contains("ETH_USDT"));
  EXPECT_TRUE(doc["trades"].contains("SOL_USDT"));
}

// ---- record operations ----

TEST_F(StateManagerTest, GettersReturnCopies) {
  StateManager sm;
  EXPECT_EQ(sm.get_trade("NOPE_USDT"), json::object());
  sm.upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
  json all = sm.get_trades();
  // Changes to a returned value, including a whole new symbol, must not reach the store, since
  // they would bypass its lock and its save.
  all["BTC_USDT"]["total_margin"] = 99.0;
  all["X_USDT"] = json::object();
  json one = sm.get_trade("BTC_USDT");
  one["total_margin"] = 77.0;
  EXPECT_EQ(sm.get_trade("BTC_USDT")["total_margin"], 1.0);
  EXPECT_EQ(sm.get_trades().size(), 1u);
}

TEST_F(StateManagerTest, TotalMarginAddsStoredValues) {
  StateManager sm;
  EXPECT_EQ(sm.get_total_margin(), 0.0);
  sm.upsert_trade("A_USDT", {{"total_margin", 1.5}});
  sm.upsert_trade("B_USDT", {{"total_margin", 2.25}});
  sm.upsert_trade("C_USDT", {{"initial_margin", 7.0}});  // no total_margin: counts 0
  // 1.5 + 2.25 + 0. These values are exact in binary, so plain equality is enough.
  EXPECT_EQ(sm.get_total_margin(), 3.75);
}

TEST_F(StateManagerTest, UpdateVwapWeighsTheStepAgainstTheStoredVolume) {
  struct Case {
    const char* name;
    json record;
    double vol, price, expected;
  };
  // The result is (stored vwap * stored volume + price * vol) / (stored volume + vol): (1.0 * 100
  // + 0.5 * 100) / 200 = 0.75, and (1.0 * 2 + 0.0 * 1) / 3 = 0.66666667 after rounding. A missing
  // vwap is not taken as 0, which would give 1.5 in the last case instead of 3.0.
  const std::vector<Case> cases = {
      {"documented example", {{"vwap_entry", 1.0}, {"total_vol", 100}}, 100, 0.5, 0.75},
      {"no vwap or volume stored: the step's price", {{"order_id", "1"}}, 40, 2.5, 2.5},
      {"rounded to 8 decimals", {{"vwap_entry", 1.0}, {"total_vol", 2}}, 1, 0.0, 0.66666667},
      {"volume stored, vwap missing: the step's price", {{"total_vol", 10}}, 10, 3.0, 3.0},
  };
  StateManager sm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // upsert_trade merges into an existing record, so without this a vwap_entry from the case
    // before would leak into one that must have none. Removing an unknown symbol, as in the first
    // round, is allowed.
    sm.remove_trade("X_USDT");
    sm.upsert_trade("X_USDT", c.record);
    EXPECT_DOUBLE_EQ(sm.update_vwap("X_USDT", c.vol, c.price), c.expected);
    EXPECT_EQ(read_json("state.json")["trades"]["X_USDT"]["vwap_entry"].get<double>(), c.expected);
    if (c.record.contains("total_vol")) {
      EXPECT_EQ(sm.get_trade("X_USDT")["total_vol"], c.record["total_vol"]) << "the volume is the caller's to raise";
    }
  }
}

TEST_F(StateManagerTest, UpdateVwapRefusesMissingRecordAndZeroVolume) {
  StateManager sm;
  EXPECT_THROW(sm.update_vwap("NOPE_USDT", 10, 1.0), std::runtime_error);
  EXPECT_FALSE(fs::exists(path("state.json"))) << "nothing saved";
  // The refused call must not leave an empty record for the symbol behind.
  EXPECT_EQ(sm.get_trades(), json::object());

  sm.upsert_trade("Z_USDT", {{"vwap_entry", 2.0}, {"total_vol", 0}});
  std::string before = read("state.json");
  // Stored volume and step are both 0, so there is no weight to divide by. The call throws before
  // it changes the record or the file.
  EXPECT_THROW(sm.update_vwap("Z_USDT", 0, 1.0), std::runtime_error);
  EXPECT_EQ(read("state.json"), before);
  EXPECT_EQ(sm.get_trade("Z_USDT")["vwap_entry"], 2.0);
}

// ---- several stores of one file ----

TEST_F(StateManagerTest, StoresOfTheSameFileShareOneDocument) {
  // Held by pointer so that it can be dropped further down while the second store lives on.
  auto a = std::make_unique<StateManager>();
  a->upsert_trade("BTC_USDT", {{"total_margin", 1.0}});
  // Whatever is on disk now, a second store attaches to the live document.
  write("state.json", "garbage");
  clear_lines();
  StateManager b;
  EXPECT_TRUE(lines().empty()) << "an attaching store reads no file";
  EXPECT_EQ(b.get_trade("BTC_USDT")["total_margin"], 1.0);

  b.upsert_trade("ETH_USDT", {{"total_margin", 2.0}});
  EXPECT_EQ(a->get_total_margin(), 3.0);
  a->remove_trade("BTC_USDT");
  EXPECT_TRUE(b.get_trade("BTC_USDT").empty());
  // The document belongs to no single store: it outlives the one that loaded it as long as another
  // is attached.
  a.reset();
  b.upsert_trade("SOL_USDT", {});
  json doc = read_json("state.json");
  EXPECT_EQ(doc["trades"].size(), 2u);
  EXPECT_TRUE(doc["trades"].contains("ETH_USDT"));
  EXPECT_TRUE(doc["trades"].contains("SOL_USDT"));
}

TEST_F(StateManagerTest, WithNoLiveStoreANewOneLoadsTheFile) {
  {
    StateManager a;
    // The only store ends with this block and its document goes with it, so the next store has to
    // read the file, with whatever was written there in the meantime.
    a.upsert_trade("BTC_USDT", {});
  }
  write("state.json", R"({"trades": {"XRP_USDT": {"total_margin": 4.0}}})");
  clear_lines();
  StateManager b;
  EXPECT_EQ(lines(), (std::vector<Line>{{"✅ State loaded: 1 open trade(s)", "info"}}));
  EXPECT_FALSE(b.get_trade("XRP_USDT").empty());
  EXPECT_TRUE(b.get_trade("BTC_USDT").empty());
}

// Several threads change and save one document at the same time. A save built from an outdated
// copy would drop another thread's trade, which the check of all symbols at the end would show.
TEST_F(StateManagerTest, ConcurrentStoresNeverLoseAChange) {
  std::mutex tmp_mu;
  std::vector<std::string> temps;
  common::set_rename_hook([&](const fs::path& from, const fs::path& to) -> std::error_code {
    {
      // The hook runs on the saving threads, so the list needs a lock. The rename itself stays
      // outside it, so that the test does not line up the saves on its own.
      std::lock_guard lk(tmp_mu);
      temps.push_back(from.filename().string());
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      StateManager sm;  // each thread builds its own store, as an old and a new worker would
      for (int i = 0; i < kEach; ++i) {
        sm.upsert_trade("T" + std::to_string(t) + "N" + std::to_string(i) + "_USDT", {{"total_margin", 1.0}});
        // Removes i = 0, 3, 6, 9 and 12, which is 5 of 15, so 10 trades per thread and 60 in all
        // remain.
        if (i % 3 == 0) sm.remove_trade("T" + std::to_string(t) + "N" + std::to_string(i) + "_USDT");
      }
    });
  }
  for (auto& th : threads) th.join();
  // The hook refers to locals of this test, so it is removed once the threads have been joined.
  common::set_rename_hook({});

  json trades = read_json("state.json")["trades"];
  EXPECT_EQ(trades.size(), static_cast<size_t>(kThreads * (kEach - 5)));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(trades.contains("T" + std::to_string(t) + "N" + std::to_string(i) + "_USDT"), i % 3 != 0);
  // Two saves that shared a temp name could write into each other's file or rename it away, so a
  // name must not come up twice.
  EXPECT_EQ(std::set<std::string>(temps.begin(), temps.end()).size(), temps.size()) << "temp names repeated";
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
