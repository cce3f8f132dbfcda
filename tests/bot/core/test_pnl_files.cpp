// The history on disk: the recent part, its archive files, and the one view every reader gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bot/core/engine.h"
#include "bot/core/pnl_files.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using common::json;

// Shrinks the limits for one test and puts the real ones back.
struct LimitsScope {
  explicit LimitsScope(bot::PnlArchiveLimits limits) : old(bot::pnl_archive_limits()) {
    bot::set_pnl_archive_limits(limits);
  }
  ~LimitsScope() { bot::set_pnl_archive_limits(old); }
  bot::PnlArchiveLimits old;
};

json record(const std::string& id, double pnl = 1.0) {
  return json{{"order_id", id}, {"symbol", "AAA_USDT"}, {"pnl", pnl}, {"closed_at", "2026-01-02T10:00:00"},
              {"source", "demo"}};
}

json history(std::vector<json> trades) {
  json h = json::object();
  h["trades"] = json::array();
  for (auto& t : trades) h["trades"].push_back(std::move(t));
  h["last_sync"] = "2026-01-02T10:00:00";
  h["excluded_order_ids"] = json{"gone"};
  return h;
}

std::vector<std::string> ids_of(const json& trades) {
  std::vector<std::string> out;
  for (const auto& t : trades) out.push_back(t.contains("order_id") ? t["order_id"].dump() : "-");
  return out;
}

std::vector<std::string> quoted(std::initializer_list<const char*> ids) {
  std::vector<std::string> out;
  for (const char* id : ids) out.push_back(std::string(id) == "-" ? "-" : json(id).dump());
  return out;
}

class PnlFiles : public ::testing::Test {
 protected:
  fs::path main_file() const { return bot::E().PNL_HISTORY_FILE; }
  fs::path archive(int n) const {
    std::string digits = std::to_string(n);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return bot::E().PNL_ARCHIVE_DIR / ("pnl_history_" + digits + ".json");
  }
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    ASSERT_FALSE(common::write_file_atomic(p, text));
  }
  void put(const fs::path& p, const json& j) { put(p, j.dump(2)); }
  static json read(const fs::path& p) {
    auto r = common::read_json_file(p);
    EXPECT_EQ(r.status, common::ReadStatus::ok) << p;
    return r.value;
  }

  support::EngineEnv env_;
};

// What a reader sees for each way the files can lie on disk.
TEST_F(PnlFiles, ReadersSeeOneHistoryWhateverTheFilesHold) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> archives;  // number, text
    std::optional<std::string> main;
    common::ReadStatus status;
    std::vector<std::string> ids;  // the trades' ids in order, when the status is ok
  };
  const std::string a1 = history({record("a"), record("b")}).dump();
  const std::string a2 = history({record("c")}).dump();
  const Case cases[] = {
      {"nothing", {}, std::nullopt, common::ReadStatus::missing, {}},
      // An older file, ids repeated inside it and a record without id: read as it stands.
      {"one file as before",
       {},
       history({record("x"), record("x"), json{{"symbol", "B_USDT"}, {"pnl", 2}}}).dump(),
       common::ReadStatus::ok,
       quoted({"x", "x", "-"})},
      {"archive then recent", {{1, a1}, {2, a2}}, history({record("d"), record("e"), record("e")}).dump(),
       common::ReadStatus::ok, quoted({"a", "b", "c", "d", "e", "e"})},
      // Files are taken by number, not by name order of the folder.
      {"numbers past six digits", {{1234567, a2}, {2, a1}}, history({}).dump(), common::ReadStatus::ok,
       quoted({"a", "b", "c"})},
      // A crash between the archive write and the rewrite of the recent part.
      {"batch left behind by a crash", {{1, a1}}, history({record("a"), record("b"), record("c")}).dump(),
       common::ReadStatus::ok, quoted({"a", "b", "c"})},
      {"recent part missing", {{1, a1}}, std::nullopt, common::ReadStatus::ok, quoted({"a", "b"})},
      {"recent part damaged", {{1, a1}}, std::string("{\"trades\": ["), common::ReadStatus::invalid, {}},
      {"archive file damaged", {{1, "not json"}, {2, a2}}, history({record("d")}).dump(), common::ReadStatus::ok,
       quoted({"c", "d"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bot::E().PNL_ARCHIVE_DIR);
    fs::remove(main_file());
    for (const auto& [n, text] : c.archives) put(archive(n), text);
    if (c.main) put(main_file(), *c.main);

    common::JsonRead r = bot::read_pnl_history();
    ASSERT_EQ(r.status, c.status) << r.error;
    if (c.status != common::ReadStatus::ok) continue;
    EXPECT_EQ(ids_of(r.value["trades"]), c.ids);
    // The rest of the object is the recent part's own.
    if (c.main && c.archives.size() == 2) {
      EXPECT_EQ(r.value["excluded_order_ids"], json{"gone"});
    }
  }
}

// Writes move the oldest records out in batches, each into a file of its own that no later
// write touches, and never lose or repeat a record.
TEST_F(PnlFiles, WritesMoveOldRecordsInBatchesAndLeaveArchivesAlone) {
  LimitsScope limits({3, 2});
  std::vector<json> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(record("r" + std::to_string(i)));
  ASSERT_FALSE(bot::write_pnl_history(history(ten)));

  // 10 -> 8 -> 6 -> 4 records in the recent part: three batches of two.
  ASSERT_EQ(bot::pnl_archive_files(), (std::vector<fs::path>{archive(1), archive(2), archive(3)}));
  EXPECT_EQ(ids_of(read(archive(1))["trades"]), quoted({"r0", "r1"}));
  EXPECT_EQ(ids_of(read(archive(3))["trades"]), quoted({"r4", "r5"}));
  const json recent = read(main_file());
  EXPECT_EQ(ids_of(recent["trades"]), quoted({"r6", "r7", "r8", "r9"}));
  EXPECT_EQ(recent["excluded_order_ids"], json{"gone"});
  EXPECT_EQ(read(archive(2))["excluded_order_ids"], json::array());

  // A window save writes back the whole view with one more record; an archived record changed
  // in memory stays as archived.
  json view = bot::read_pnl_history().value;
  ASSERT_EQ(view["trades"].size(), 10u);
  view["trades"][0]["pnl"] = 99.0;
  view["trades"].push_back(record("r10"));
  const auto archive_text = common::read_file(archive(1));
  const auto archive_time = fs::last_write_time(archive(1));
  ASSERT_FALSE(bot::write_pnl_history(view));
  EXPECT_EQ(common::read_file(archive(1)), archive_text);
  EXPECT_EQ(fs::last_write_time(archive(1)), archive_time);
  EXPECT_EQ(bot::pnl_archive_files().size(), 4u);  // 5 recent records: one more batch
  const json all = bot::read_pnl_history().value["trades"];
  EXPECT_EQ(ids_of(all), quoted({"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"}));
  EXPECT_EQ(all[0]["pnl"], 1.0);
  EXPECT_EQ(bot::archived_pnl_ids()->size(), 8u);

  // The batch a crash left in the recent part goes at the next write, without a second copy.
  json leftover = read(main_file());
  leftover["trades"].insert(leftover["trades"].begin(), record("r7"));
  leftover["trades"].insert(leftover["trades"].begin(), record("r6"));
  put(main_file(), leftover);
  ASSERT_FALSE(bot::write_pnl_history(read(main_file())));
  EXPECT_EQ(ids_of(read(main_file())["trades"]), quoted({"r8", "r9", "r10"}));
  EXPECT_EQ(ids_of(bot::read_pnl_history().value["trades"]).size(), 11u);
}

// Records without an order id stay in the recent part: only an id tells a moved record from
// its copy left behind by a crash.
TEST_F(PnlFiles, RecordsWithoutIdStayRecent) {
  LimitsScope limits({1, 2});
  json idless = json{{"symbol", "B_USDT"}, {"pnl", 2.0}, {"closed_at", "2026-01-01T00:00:00"}};
  ASSERT_FALSE(bot::write_pnl_history(history({idless, record("a"), idless, record("b"), record("c")})));
  ASSERT_EQ(bot::pnl_archive_files().size(), 1u);
  EXPECT_EQ(ids_of(read(archive(1))["trades"]), quoted({"a", "b"}));
  EXPECT_EQ(ids_of(read(main_file())["trades"]), quoted({"-", "-", "c"}));
}

// An archive write that fails moves nothing: every record stays in the recent part, which is
// still written, and a damaged archive file is never replaced.
TEST_F(PnlFiles, AFailedArchiveWriteKeepsRecordsInTheRecentPart) {
  LimitsScope limits({1, 2});
  put(archive(1), std::string("damaged"));
  common::set_rename_hook([](const fs::path& from, const fs::path& to) -> std::error_code {
    if (to.parent_path().filename() == "pnl_archive") return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  const std::error_code ec = bot::write_pnl_history(history({record("a"), record("b"), record("c")}));
  common::set_rename_hook({});
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(ids_of(read(main_file())["trades"]), quoted({"a", "b", "c"}));
  EXPECT_EQ(common::read_file(archive(1)), "damaged");
  EXPECT_EQ(bot::pnl_archive_files().size(), 1u);

  // Writing works again: the batch goes to the next number.
  ASSERT_FALSE(bot::write_pnl_history(read(main_file())));
  EXPECT_EQ(ids_of(read(archive(2))["trades"]), quoted({"a", "b"}));
  EXPECT_EQ(common::read_file(archive(1)), "damaged");
  EXPECT_EQ(ids_of(bot::read_pnl_history().value["trades"]), quoted({"a", "b", "c"}));
}

TEST(PnlIdSet, HoldsEachIdOnceAndFindsOnlyThose) {
  const bot::PnlIdSet set({"b", "ab", "", "a", "ab", "10", "1"});
  EXPECT_EQ(set.size(), 6u);
  for (const char* id : {"", "a", "ab", "b", "1", "10"}) EXPECT_EQ(set.count(id), 1u) << '"' << id << '"';
  for (const char* id : {"aa", "abc", "c", "0", "100", " a", "B"}) EXPECT_EQ(set.count(id), 0u) << '"' << id << '"';
  EXPECT_EQ(bot::PnlIdSet().count(""), 0u);
}

}  // namespace
