/*
 * Exercises JSON parsing and writing, the reading of amounts, and the files that hold the
 * documents. The parse tests use the library's own parser or a second entry point as the
 * yardstick, so that the different ways in cannot drift apart in verdict or result. The file tests
 * work in a temporary directory and put a hook in place of the rename to provoke refusals, with a
 * fake clock that counts the pauses between tries. Damaged files are followed to their new name to
 * show that their content survives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/clock.h"
#include "common/data_file.h"
#include "common/json.h"
#include "support/temp_env.h"

using namespace common;
namespace fs = std::filesystem;

namespace {
// The placeholder keeps an unreadable file distinct from an empty one in a failed comparison.
std::string slurp(const fs::path& p) { return read_file(p).value_or("<missing>"); }
// Counts the direct entries, subdirectories included, without descending; a leftover temporary
// file next to the target therefore shows up as a higher count.
size_t count_files(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
  return n;
}
// `levels` nested lists around `core`, wrapped in an otherwise ordinary object so that a
// parse succeeds and the value travels on (copied, compared, written).
std::string nested(int levels, const std::string& core = "1") {
  // The object adds one level of its own: nested(255) is 256 levels deep.
  return "{\"trades\": {}, \"deep\": " + std::string(levels, '[') + core + std::string(levels, ']') + "}";
}
// Clears the hook on every way out of a test, including the early return of a failed ASSERT, so
// that a refusing rename does not leak into the next test.
struct RenameHookGuard {
  ~RenameHookGuard() { set_rename_hook({}); }
};
}  // namespace

TEST(DumpJson, IndentTwoAsciiEscapesAndKeyOrder) {
  json j = json::object();
  j["zeta"] = 1;
  j["alpha"] = "BTC_USDT永续";
  j["list"] = json::array({1.0, 0.1, 12});
  j["empty"] = json::object();
  EXPECT_EQ(dump_json(j),
            "{\n  \"zeta\": 1,\n  \"alpha\": \"BTC_USDT\\u6c38\\u7eed\",\n  \"list\": [\n    1.0,\n    0.1,\n"
            "    12\n  ],\n  \"empty\": {}\n}");
  // With false as the second argument the character stays as it is instead of becoming an escape.
  EXPECT_EQ(dump_json(json("é"), false), "\"é\"");
  // invalid UTF-8 never throws
  EXPECT_NO_THROW(dump_json(json(std::string("\xff\xfe"))));
}

TEST(ParseJson, RejectsByteOrderMarkAndGarbage) {
  // The check without a document gives the parse's verdict.
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"{\"a\": 1}", true}, {"\xEF\xBB\xBF{\"a\": 1}", false}, {"{\"a\": ", false},
           {"<html>", false}, {"[1] x", false}, {"", false}}) {
    EXPECT_EQ(parse_json(text).has_value(), ok) << text;
    EXPECT_EQ(json_readable(text), ok) << text;
  }
}

// The parse builds what the library's own parser builds (order, repeated names, number kinds,
// escapes), with no spare room in any object: a long history is mostly small objects.
TEST(ParseJson, BuildsTheLibrarysDocumentWithObjectsOfExactSize) {
  // The samples include repeated names at two levels, the largest unsigned 64-bit integer,
  // exponents, escapes, empty containers and documents that are a bare text or number.
  const char* docs[] = {
      R"({"trades": [{"order_id": "a1", "symbol": "BTC_USDT", "pnl": -1.25, "closed_at": "2026-01-02T03:04:05",
          "source": "demo", "qty": 3, "big": 18446744073709551615, "ok": true, "none": null}], "last_sync": null})",
      R"({"b": 1, "a": 2, "b": 3, "c": {"x": [], "y": {}, "x": [1, [2, {"z": "\u00e9\n\"q\""}]]}})",
      R"([1, -2, 2.50, 1e3, "", {}, [], [{}], {"k": {"k": {"k": 0}}}])",
      R"("just text")",
      "42",
  };
  // Walks the whole document; it is a std::function because a plain lambda has no name by which to
  // call itself.
  std::function<void(const json&)> exact = [&](const json& j) {
    if (j.is_object()) {
      EXPECT_EQ(j.get_ref<const json::object_t&>().capacity(), j.size()) << j.dump();
    }
    // The check ends the recursion: iterating a number or text in this library yields the value
    // itself once, so without it the walk would call itself without end.
    if (j.is_structured()) {
      for (const auto& v : j) exact(v);
    }
  };
  for (const char* text : docs) {
    SCOPED_TRACE(text);
    const json want = json::parse(text);
    auto got = parse_json(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // Equality alone is too weak here, since the library treats 1 and 1.0 as equal; the written
    // text tells them apart.
    EXPECT_EQ(got->dump(), want.dump());  // the same number kinds and member order
    exact(*got);
    EXPECT_EQ(parse_json_or_throw(text).dump(), want.dump());
  }
  // The library's message for text that is not JSON.
  try {
    parse_json_or_throw(R"({"a": tru})");
    // Reached only if the parse did not throw, which would otherwise let the test pass without
    // checking a message.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
}

// Each element of a list is handed over as the filtered parse would hold it in the list, and
// the verdict is that parse's, given a list.
TEST(ParseJson, ListElementsHandedOneByOneMatchTheFilteredDocument) {
  const MemberFilter keep = [](const std::string& k) { return k == "ts" || k == "equity"; };
  // Beyond ordinary lists there are an object and a text at the top, a list cut off inside its
  // second element, a byte order mark and 300 nested lists, which is past the limit of 256.
  const std::string texts[] = {
      R"([{"ts": "a", "balance": 1, "equity": 2.5}, {"equity": [1, [2]], "x": {"ts": 3}}, [1, {"ts": 4, "y": 5}], 7, null])",
      R"([[], [[{"a": 1}]], {}])",
      "[]",
      R"({"ts": "a", "equity": 1})",
      R"("text")",
      R"([{"ts": "a"}, {"ts": )",
      "\xEF\xBB\xBF[1]",
      std::string(300, '[') + std::string(300, ']'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    json handed = json::array();
    const bool ok = parse_json_list_each(text, keep, [&](json&& v) { handed.push_back(std::move(v)); });
    const auto doc = parse_json_keeping(text, 1, keep);
    // An object or a text can parse well and still has to give false here, because there is no
    // list whose elements could be handed over.
    ASSERT_EQ(ok, doc && doc->is_array());
    // Elements may already have been handed over when a later part of the text turns out broken,
    // so what was collected is compared only after a true verdict.
    if (ok) {
      EXPECT_EQ(handed.dump(), doc->dump());
    }
  }
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  // With the limit at 256, nested(256) makes 257 levels and is refused, while nested(255) makes
  // exactly 256 and passes. The depths of 100000 go far beyond the limit to show that refusal
  // itself copes with such texts.
  const std::vector<Case> cases = {
      {"100000 lists", std::string(100000, '[') + std::string(100000, ']'), false},
      {"100000 lists in an object", nested(100000), false},
      {"100000 objects", objects, false},
      {"unclosed lists", std::string(100000, '['), false},
      {"one past the limit", nested(kMaxJsonDepth), false},  // the outer object adds a level
      {"at the limit", nested(kMaxJsonDepth - 1), true},
      // brackets inside texts are not nesting, escaped quotes do not end a text
      {"brackets in a text", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The depth check, the verdict without a document and both parses must agree on each text; the
    // accepted ones are all valid JSON, so depth is the only ground for refusal.
    EXPECT_EQ(json_depth_within(c.text), c.accepted);
    EXPECT_EQ(json_readable(c.text), c.accepted);
    auto j = parse_json(c.text);
    EXPECT_EQ(j.has_value(), c.accepted);
    if (c.accepted) {
      json copy = *j;  // the parsed value can be used like any other
      EXPECT_EQ(copy, *j);
      EXPECT_FALSE(dump_json(copy).empty());
      EXPECT_NO_THROW(parse_json_or_throw(c.text));
    } else {
      EXPECT_THROW(parse_json_or_throw(c.text), std::runtime_error);
    }
  }
  // The loop above already requires this text to throw; only the wording is checked here.
  try {
    parse_json_or_throw(nested(100000));
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels");
  }
}

// The lenient reader answers with the fallback, here -1, while the other two throw. The bound is
// 2^53 = 9007199254740992: that value is accepted, and the next double, 9007199254740994, is
// refused. The rule also covers numbers written as text, such as "1e300".
TEST(JsonNumbers, ValuesNoAmountCanBeAreDamaged) {
  const json doc = json::parse(R"({"huge": 1e308, "low": -1e308, "inf": "inf", "nan": "nan", "text": "1e300",
                                   "edge": 9007199254740992, "past": 9007199254740994.0, "ok": 12.5})");
  for (const char* key : {"huge", "low", "inf", "nan", "text", "past"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(json_number(doc, key, -1.0), -1.0);
    EXPECT_THROW(json_amount(doc, key), std::invalid_argument);
    EXPECT_THROW(json_number_strict(doc, key, 0.0), std::invalid_argument);
  }
  for (const char* key : {"edge", "ok"}) {
    SCOPED_TRACE(key);
    const double want = doc[key].get<double>();
    EXPECT_EQ(json_number(doc, key, -1.0), want);
    EXPECT_EQ(json_amount(doc, key), want);
    EXPECT_EQ(json_number_strict(doc, key, 0.0), want);
  }
  // a number literal too large for a double is no JSON the parser accepts
  EXPECT_FALSE(parse_json(R"({"a": 1e999})"));
}

TEST(AtomicWrite, ReplacesTargetAndLeavesNoTempFile) {
  support::TempDir d;
  fs::path target = d.path() / "sub" / "state.json";
  // The result is an error code, so false means success. The folder "sub" does not exist yet, and
  // the write has to create it.
  ASSERT_FALSE(write_json_atomic(target, json{{"trades", json::object()}}));
  EXPECT_EQ(slurp(target), "{\n  \"trades\": {}\n}");
  ASSERT_FALSE(write_file_atomic(target, "second"));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(count_files(target.parent_path()), 1u);
}

TEST(AtomicWrite, RefusedRenameKeepsOldFileAndRemovesTemp) {
  support::TempDir d;
  RenameHookGuard g;
  fs::path target = d.path() / "config.json";
  ASSERT_FALSE(write_file_atomic(target, "old"));
  // The hook takes the place of the real rename, so each try fails and the old file must remain
  // untouched.
  set_rename_hook([](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); });
  auto fake = std::make_shared<FakeClock>();
  ScopedClock sc(fake);
  WriteOptions opt;
  opt.rename_tries = 5;
  auto ec = write_file_atomic(target, "new", opt);
  EXPECT_EQ(ec, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(count_files(d.path()), 1u);
  EXPECT_EQ(fake->sleeps(), 4);  // five tries, four pauses
}

TEST(AtomicWrite, RetriedRenameSucceeds) {
  support::TempDir d;
  RenameHookGuard g;
  int refused = 0;
  // Refuses four times, then does the real rename itself on the fifth and last allowed try. Had it
  // merely returned success, no file would appear under the target name.
  set_rename_hook([&](const fs::path& a, const fs::path& b) -> std::error_code {
    if (refused < 4) {
      ++refused;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec;
  });
  auto fake = std::make_shared<FakeClock>();
  ScopedClock sc(fake);
  WriteOptions opt;
  opt.rename_tries = 5;
  EXPECT_FALSE(write_file_atomic(d.path() / "x.json", "ok", opt));
  EXPECT_EQ(slurp(d.path() / "x.json"), "ok");
  // Four pauses add up to 800 ms, 200 ms each on average.
  EXPECT_EQ(fake->total_slept(), std::chrono::milliseconds(800));
}

TEST(MoveAside, KeepsTheDamagedFileUnderANewName) {
  support::TempDir d;
  fs::path p = d.path() / "pnl_history.json";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the file is moved.
  std::ofstream(p) << "{broken";
  auto fake = std::make_shared<FakeClock>();
  ScopedClock sc(fake);
  auto moved = move_aside_corrupt(p);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(slurp(*moved), "{broken");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(moved->filename().string().rfind("pnl_history.corrupt_", 0), 0u);
  EXPECT_EQ(moved->extension(), ".json");
  // a second damaged file in the same second does not overwrite the first copy
  std::ofstream(p) << "{again";
  auto moved2 = move_aside_corrupt(p);
  ASSERT_TRUE(moved2);
  EXPECT_NE(*moved, *moved2);
  EXPECT_EQ(slurp(*moved), "{broken");
}

TEST(ReadJsonFile, TellsMissingFromInvalid) {
  support::TempDir d;
  EXPECT_EQ(read_json_file(d.path() / "none.json").status, ReadStatus::missing);
  std::ofstream(d.path() / "bad.json") << "[1,";
  auto r = read_json_file(d.path() / "bad.json");
  EXPECT_EQ(r.status, ReadStatus::invalid);
  EXPECT_EQ(r.error.find("[1,"), std::string::npos);  // never quotes content
  std::ofstream(d.path() / "ok.json") << "[1]";
  EXPECT_EQ(read_json_file(d.path() / "ok.json").value, json::array({1}));
  std::ofstream(d.path() / "deep.json") << nested(100000);
  auto deep = read_json_file(d.path() / "deep.json");
  EXPECT_EQ(deep.status, ReadStatus::invalid);
  // The message gives the file name without its directory.
  EXPECT_EQ(deep.error, "deep.json is nested deeper than 256 levels");
}

TEST(ReadDataFile, DamagedOrWrongKindIsSetAsideAndAFailedMoveIsStuck) {
  support::TempDir d;
  RenameHookGuard g;
  fs::path p = d.path() / "history.json";
  auto missing = read_data_file(p, json::value_t::array);
  // A file that is not there is no damage: there is no value, but also nothing set aside and
  // nothing stuck.
  EXPECT_FALSE(missing.value || missing.kept_as || missing.stuck);

  std::ofstream(p) << "[1, 2]";
  auto good = read_data_file(p, json::value_t::array);
  ASSERT_TRUE(good.value);
  EXPECT_EQ(*good.value, json::array({1, 2}));

  // valid JSON of the wrong kind is as damaged as broken text
  auto wrong = read_data_file(p, json::value_t::object);
  EXPECT_FALSE(wrong.value);
  ASSERT_TRUE(wrong.kept_as);
  EXPECT_EQ(slurp(*wrong.kept_as), "[1, 2]");
  EXPECT_FALSE(fs::exists(p));
  EXPECT_NE(wrong.error.find("does not contain an object"), std::string::npos);

  // nesting too deep to use is damage too, moved aside before anything copies it
  std::ofstream(p) << std::string(100000, '[') + std::string(100000, ']');
  auto deep = read_data_file(p, json::value_t::array);
  EXPECT_FALSE(deep.value);
  ASSERT_TRUE(deep.kept_as);
  // All 200000 bytes, 100000 opening and 100000 closing brackets, must arrive under the new name.
  EXPECT_EQ(read_file(*deep.kept_as)->size(), 200000u);
  EXPECT_FALSE(fs::exists(p));

  std::ofstream(p) << "{broken";
  set_rename_hook([](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); });
  auto stuck = read_data_file(p, json::value_t::array);
  // When the move is refused, the damaged file is still at its old path with its content
  // unchanged, and stuck tells the caller so; kept_as stays empty because no copy exists.
  EXPECT_TRUE(stuck.stuck);
  EXPECT_FALSE(stuck.kept_as);
  EXPECT_EQ(slurp(p), "{broken");
}
