/*
 * Checks how texts are looked up, filled with values and chosen by language, from single Layer
 * objects up to the process-wide i18n functions. Most tests write small language files into a
 * scratch folder and build a Layer on it, so they do not depend on the shipped translations. A few
 * read the files beside the program instead, and the last one compares the shipped languages with
 * the English file key by key. The process-wide functions share one installed layer, so a test
 * that swaps it has to put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "common/data_file.h"
#include "common/json.h"
#include "i18n/i18n.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using i18n::Layer;
using i18n::Values;

namespace {

// A scratch "lang" and "flags" pair, removed at the end of the test.
class LangFolder {
 public:
  LangFolder() {
    // mkdtemp overwrites the six X's in place, so it needs this writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "halvo_i18n_XXXXXX").string();
    root_ = fs::path(::mkdtemp(tmpl.data()));
    // Only "lang" is created. The "flags" folder stays absent, so the flag tests run without any
    // image.
    fs::create_directories(lang());
  }
  ~LangFolder() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing, which matters inside a
    // destructor.
    fs::remove_all(root_, ec);
  }
  fs::path lang() const { return root_ / "lang"; }
  fs::path flags() const { return root_ / "flags"; }
  void write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a Layer can read it, and an existing file is
    // replaced.
    std::ofstream(lang() / name, std::ios::binary) << bytes;
  }

 private:
  fs::path root_;
};

// Pairs with the German table below: "null.de" and "num.de" hold the texts that must show when the
// German value is unusable, and "only.en" has no German entry at all.
const char* kEnglish = R"({
  "tab.settings": "Settings",
  "only.en": "English only",
  "null.de": "English for null",
  "num.de": "English for number",
  "maint.shell_failed": "Command failed ({ret}), code {ret}",
  "fmt.bad": "Wallet {bal:.2f}"
})";
// "fmt.bad" lacks its closing brace here, so it is a valid text to look up but one that cannot be
// filled.
const char* kGerman = R"({
  "tab.settings": "Einstellungen",
  "empty.de": "",
  "null.de": null,
  "num.de": 5,
  "fmt.bad": "Saldo {bal:.2f"
})";

}  // namespace

TEST(Manifest, TwentyLanguagesInOrderWithTheirOwnNamesAndFlags) {
  // Columns are code, own name and flag file. The order counts too, since entries are compared by
  // index.
  const std::vector<std::array<std::string_view, 3>> want = {
      {"en", "English", "gb.png"},  {"nl", "Nederlands", "nl.png"},
      {"de", "Deutsch", "de.png"},  {"fr", "Français", "fr.png"},
      {"zh", "中文", "cn.png"},     {"es", "Español", "es.png"},
      {"pl", "Polski", "pl.png"},   {"ar", "العربية", "sa.png"},
      {"tr", "Türkçe", "tr.png"},   {"hi", "हिन्दी", "in.png"},
      {"ko", "한국어", "kr.png"},   {"id", "Bahasa Indonesia", "id.png"},
      {"it", "Italiano", "it.png"}, {"ja", "日本語", "jp.png"},
      {"pt", "Português", "br.png"}, {"ru", "Русский", "ru.png"},
      {"th", "ไทย", "th.png"},       {"tl", "Filipino", "ph.png"},
      {"ur", "اردو", "pk.png"},     {"vi", "Tiếng Việt", "vn.png"},
  };
  LangFolder dir;
  // The folder holds no language files, so the list has to come from the built-in manifest and not
  // from what is on disk.
  Layer layer(dir.lang(), dir.flags());
  auto got = layer.available();
  // An assertion that stops the test, as the loop below would index past the end of a shorter
  // list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i][0]) << i;
    EXPECT_EQ(got[i].name, want[i][1]) << i;
    EXPECT_EQ(got[i].flag, want[i][2]) << i;
  }
}

TEST(Lookup, ActiveLanguageThenEnglishThenTheKey) {
  LangFolder dir;
  dir.write("en.json", kEnglish);
  dir.write("de.json", kGerman);
  Layer layer(dir.lang(), dir.flags());
  // A new layer starts in English without any call to set_language.
  EXPECT_EQ(layer.get_language(), "en");
  EXPECT_EQ(layer.t("tab.settings"), "Settings");

  layer.set_language("de");
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"tab.settings", "Einstellungen"},
      {"only.en", "English only"},            // missing in German
      {"null.de", "English for null"},        // null counts as missing
      {"num.de", "English for number"},       // not a text: missing
      {"empty.de", ""},                       // an empty translation is used
      {"nowhere.at.all", "nowhere.at.all"},   // missing in both: the key
  };
  for (const auto& c : cases) EXPECT_EQ(layer.t(c.key), c.want) << c.key;
}

TEST(Lookup, NamedValuesAreFilledOnlyWhenPassedAndOnlyWhenTheyFit) {
  LangFolder dir;
  dir.write("en.json", kEnglish);
  dir.write("de.json", kGerman);
  Layer layer(dir.lang(), dir.flags());
  // Without values the text is not processed at all, so its braces stay.
  EXPECT_EQ(layer.t("maint.shell_failed"), "Command failed ({ret}), code {ret}");
  EXPECT_EQ(layer.t("maint.shell_failed", {{"ret", 3}}), "Command failed (3), code 3");
  // A field with no matching value refuses the whole text, and the caller gets it back unfilled. A
  // value with no matching field, as in the next check, does no harm.
  EXPECT_EQ(layer.t("maint.shell_failed", {{"code", 3}}), "Command failed ({ret}), code {ret}");
  EXPECT_EQ(layer.t("maint.shell_failed", {{"ret", 3}, {"unused", "x"}}), "Command failed (3), code 3");
  EXPECT_EQ(layer.t("fmt.bad", {{"bal", 12.345}}), "Wallet 12.35");
  EXPECT_EQ(layer.t("fmt.bad", {{"bal", "text"}}), "Wallet {bal:.2f}");  // the format does not suit a text
  layer.set_language("de");
  // The German text is broken: it comes back unfilled, not the English one filled.
  EXPECT_EQ(layer.t("fmt.bad", {{"bal", 12.345}}), "Saldo {bal:.2f");
  // A missing key with values is still the key.
  EXPECT_EQ(layer.t("no.such.key", {{"ret", 1}}), "no.such.key");
}

// Filling is all or nothing: one field that cannot be filled makes the result nullopt, even if
// others could be. Zero padding goes behind the sign, so -2.5 with "05.1f" is "-02.5", five
// characters wide. A number that rounds to zero loses its minus: -0.001 with ".2f" gives "0.00".
TEST(Fields, FillsFieldsByFormatSpecOrRefuses) {
  struct Case {
    const char* text;
    Values values;
    // nullopt stands for a refusal, which keeps it apart from a text that is filled and happens to
    // be empty.
    std::optional<std::string> want;
  } cases[] = {
      {"{x}", {{"x", 5}}, "5"},
      {"{x}", {{"x", 12.0}}, "12.0"},
      {"{x}", {{"x", 0.1}}, "0.1"},
      {"{x}", {{"x", "BTC_USDT"}}, "BTC_USDT"},
      {"{x:.2f}", {{"x", 2.675}}, "2.67"},  // 2.67499999... in binary
      {"{x:.2f}", {{"x", 0.125}}, "0.12"},  // exact tie to even
      {"{x:.2f}", {{"x", 7}}, "7.00"},
      {"{x:+.4f}", {{"x", -0.0}}, "+0.0000"},
      {"{x:.2f}", {{"x", -0.001}}, "0.00"},
      {"{x:+.2f}", {{"x", -1.5}}, "-1.50"},
      {"{x:,}", {{"x", 1234567}}, "1,234,567"},
      {"{x:,.2f}", {{"x", -1234567.891}}, "-1,234,567.89"},
      {"{x:_}", {{"x", 1000}}, "1_000"},
      {"{x:.1%}", {{"x", 0.256}}, "25.6%"},
      {"{x:>6}", {{"x", "ab"}}, "    ab"},
      {"{x:^7}", {{"x", "ab"}}, "  ab   "},
      {"{x:*<5}", {{"x", 7}}, "7****"},
      {"{x:05.1f}", {{"x", -2.5}}, "-02.5"},
      {"{x:=+6}", {{"x", 42}}, "+   42"},
      {"{x:→>4}", {{"x", 1}}, "→→→1"},
      {"{x:>4}", {{"x", "日本"}}, "  日本"},  // width counts code points
      {"{x:.2}", {{"x", "abc"}}, "ab"},
      {"{x:.3}", {{"x", 12.0}}, "12.0"},
      {"{x:.3}", {{"x", 1234.5}}, "1.23e+03"},
      {"{x:g}", {{"x", 0.00001}}, "1e-05"},
      {"{x:e}", {{"x", 1500.0}}, "1.500000e+03"},
      {"{x:x}", {{"x", 255}}, "ff"},
      {"{x:d}", {{"x", -12}}, "-12"},
      {"{{x}} {x} }}", {{"x", 1}}, "{x} 1 }"},
      {"no fields", {{"x", 1}}, "no fields"},
      {"{a}{b}", {{"a", 1}, {"b", "2"}}, "12"},
      // Refused: the caller then shows the unfilled text.
      {"{x:d}", {{"x", 1.5}}, std::nullopt},
      {"{x:.2f}", {{"x", "text"}}, std::nullopt},
      {"{x:+}", {{"x", "text"}}, std::nullopt},
      {"{x:.2d}", {{"x", 5}}, std::nullopt},
      {"{y}", {{"x", 1}}, std::nullopt},
      {"{}", {{"x", 1}}, std::nullopt},
      {"{0}", {{"x", 1}}, std::nullopt},
      {"{x.real}", {{"x", 1}}, std::nullopt},
      {"{x!r}", {{"x", 1}}, std::nullopt},
      {"{x", {{"x", 1}}, std::nullopt},
      {"x}", {{"x", 1}}, std::nullopt},
      {"{x:{w}}", {{"x", 1}, {"w", 3}}, std::nullopt},
      {"{x:q}", {{"x", 1}}, std::nullopt},
      {"{x:99999}", {{"x", 1}}, std::nullopt},
  };
  // The comparison covers both kinds of case, as an empty optional equals only another empty one.
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::fill_fields(c.text, c.values), c.want) << c.text;
  }
}

// Help texts are looked up by the whole Dutch sentence instead of a short key, so the source text
// itself is what shows when nothing is found.
TEST(Help, DutchSourceUnlessTheActiveLanguageHasATranslation) {
  LangFolder dir;
  dir.write("en.json", "{}");
  dir.write("help.de.json", R"({"Start Bot": "Bot starten"})");
  // This entry would give "never read" if the layer opened a help file for Dutch, so the check
  // after set_language("nl") proves that it does not.
  dir.write("help.nl.json", R"({"Start Bot": "never read"})");
  Layer layer(dir.lang(), dir.flags());
  // English has no help file here: the Dutch text shows, there is no English fallback.
  EXPECT_EQ(layer.tr("Start Bot"), "Start Bot");
  layer.set_language("nl");
  EXPECT_EQ(layer.tr("Start Bot"), "Start Bot");
  layer.set_language("de");
  EXPECT_EQ(layer.tr("Start Bot"), "Bot starten");
  // The German file exists but lacks this entry, so the source comes back unchanged.
  EXPECT_EQ(layer.tr("Stop Bot"), "Stop Bot");
}

TEST(Help, ShippedHelpTextsFollowTheActiveLanguage) {
  Layer layer;  // the files beside the program
  // Has to match the key in the shipped help files character for character. If the sentence is
  // reworded there, the German lookup below returns the Dutch text and fails.
  const std::string src = "Start de bot. Scant direct en opent trades bij kandidaten.";
  layer.set_language("nl");
  EXPECT_EQ(layer.tr(src), src);
  layer.set_language("de");
  EXPECT_EQ(layer.tr(src), "Startet den Bot. Scannt sofort und eröffnet Trades bei Kandidaten.");
  layer.set_language("ja");
  EXPECT_EQ(layer.tr("TRADE INSTELLINGEN"), "取引設定");
}

TEST(SetLanguage, UnknownCodesSelectEnglish) {
  LangFolder dir;
  Layer layer(dir.lang(), dir.flags());
  for (const char* code : {"de", "fa", "he", "xx", "", "DE"}) {
    // Each round starts from Urdu, so ending in English shows that a refused code switches the
    // language and does not just leave the previous one active. "DE" is among the refused ones:
    // codes are case-sensitive.
    layer.set_language("ur");
    layer.set_language(code);
    EXPECT_EQ(layer.get_language(), std::string(code) == "de" ? "de" : "en") << code;
  }
}

TEST(Names, CodeAndNameRoundTripOverTheManifest) {
  LangFolder dir;
  Layer layer(dir.lang(), dir.flags());
  for (const auto& lang : i18n::LANGUAGES) {
    // Going both ways over the manifest also proves that no two languages share a code or a name,
    // as a duplicate would come back as the other entry.
    EXPECT_EQ(layer.name_to_code(layer.code_to_name(lang.code)), lang.code);
    EXPECT_EQ(layer.code_to_name(layer.name_to_code(lang.name)), lang.name);
  }
  EXPECT_EQ(layer.name_to_code("Deutsch"), "de");
  // Only a language's own name counts, in its exact case. Anything else gives "en", so a caller
  // cannot tell a failed lookup from a real choice of English.
  EXPECT_EQ(layer.name_to_code("German"), "en");
  EXPECT_EQ(layer.name_to_code("deutsch"), "en");
  EXPECT_EQ(layer.code_to_name("xx"), "English");
  EXPECT_EQ(layer.code_to_name("fa"), "English");
}

TEST(Flags, PathInTheFlagsFolderWhetherOrNotTheImageExists) {
  LangFolder dir;
  Layer layer(dir.lang(), dir.flags());
  // The image is not there, so the path is built from the folder and the manifest without looking
  // at the disk.
  EXPECT_EQ(layer.flag_path("pt"), (dir.flags() / "br.png").string());
  EXPECT_TRUE(fs::path(layer.flag_path("pt")).is_absolute());
  // An unknown code gives an empty path, unlike code_to_name, which falls back to English.
  EXPECT_EQ(layer.flag_path("xx"), "");
  EXPECT_EQ(layer.flag_path(), (dir.flags() / "gb.png").string());
  layer.set_language("ja");
  EXPECT_EQ(layer.flag_path(), (dir.flags() / "jp.png").string());
}

TEST(Rtl, RightToLeftSetIncludesLanguagesWithoutEntries) {
  LangFolder dir;
  Layer layer(dir.lang(), dir.flags());
  // "fa" and "he" cannot be selected as languages, yet they are right-to-left when asked for by
  // code.
  for (const char* code : {"ar", "ur", "fa", "he"}) EXPECT_TRUE(layer.is_rtl(code)) << code;
  for (const char* code : {"en", "nl", "zh", "hi", "xx"}) EXPECT_FALSE(layer.is_rtl(code)) << code;
  // Without an argument the active language decides, which is English here.
  EXPECT_FALSE(layer.is_rtl());
  layer.set_language("ar");
  EXPECT_TRUE(layer.is_rtl());
  layer.set_language("fa");  // not in the manifest: English is active
  EXPECT_FALSE(layer.is_rtl());
}

TEST(Loading, DamagedFilesGiveEmptyTablesAndNothingIsReadTwice) {
  LangFolder dir;
  dir.write("en.json", R"({"k": "english"})");
  dir.write("de.json", "\xEF\xBB\xBF{\"k\": \"bom\"}");  // byte-order mark: damaged
  dir.write("fr.json", R"({"k": "fr)");
  dir.write("it.json", R"(["k", "it"])");
  dir.write("es.json", R"({"k": "spanish"})");
  Layer layer(dir.lang(), dir.flags());
  // Four ways to end up with an empty table: a byte-order mark, a text cut off, an array where an
  // object is needed, and no file at all. In each case the lookup falls through to English.
  for (const char* code : {"de", "fr", "it", "pl"}) {
    layer.set_language(code);
    EXPECT_EQ(layer.t("k"), "english") << code;
    // The result is dereferenced, so a failed load must still give a table and not a null pointer.
    EXPECT_TRUE(layer._load(code)->empty()) << code;
  }
  layer.set_language("es");
  EXPECT_EQ(layer.t("k"), "spanish");

  // Later changes to the folder make no difference to this layer.
  dir.write("es.json", R"({"k": "changed"})");
  // Polish was asked for in the loop above, when it had no file. That empty result is kept too, so
  // the file written now stays unseen by this layer.
  dir.write("pl.json", R"({"k": "polish"})");
  // English stays available after its file is gone, because its table was loaded earlier; the
  // Polish lookup below relies on it.
  fs::remove(dir.lang() / "en.json");
  EXPECT_EQ(layer.t("k"), "spanish");
  layer.set_language("pl");
  EXPECT_EQ(layer.t("k"), "english");
  // A new layer does read them.
  Layer fresh(dir.lang(), dir.flags());
  // en.json no longer exists for this layer, but the Polish file answers the key before English is
  // needed.
  fresh.set_language("pl");
  EXPECT_EQ(fresh.t("k"), "polish");
}

TEST(Loading, LookupsAndLanguageChangesFromManyThreads) {
  LangFolder dir;
  dir.write("en.json", R"({"k": "en {n}", "only.en": "x"})");
  dir.write("de.json", R"({"k": "de {n}"})");
  dir.write("help.de.json", R"({"Bron": "Quelle"})");
  Layer layer(dir.lang(), dir.flags());
  // Threads only count mismatches here, and the total is checked once after they have finished.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        // Only the first thread switches, on every tenth round and in turn: German at 0, English
        // at 10, German at 20, which makes 200 switches in 2000 rounds.
        if (w == 0 && i % 10 == 0) layer.set_language(i % 20 == 0 ? "de" : "en");
        std::string s = layer.t("k", {{"n", i}});
        // Either language is right, since a switch may fall at any moment, but the text must be
        // whole and carry this thread's own number.
        if (s != "en " + std::to_string(i) && s != "de " + std::to_string(i)) ++bad;
        // Exists in English only, so the answer is the same whichever language is active.
        if (layer.t("only.en") != "x") ++bad;
        std::string h = layer.tr("Bron");
        if (h != "Bron" && h != "Quelle") ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Fallback, AnswersFromConstants) {
  // Stands in for a Layer without reading files: texts come back as their own key, values are
  // ignored, and English is the only language, with no flag.
  i18n::I18nFallback fb;
  EXPECT_EQ(fb.t("tab.settings"), "tab.settings");
  EXPECT_EQ(fb.t("maint.shell_failed", {{"ret", 3}}), "maint.shell_failed");
  EXPECT_EQ(fb.tr("Start Bot"), "Start Bot");
  // Has no effect, as the next line shows: the language stays "en".
  fb.set_language("de");
  EXPECT_EQ(fb.get_language(), "en");
  auto langs = fb.available();
  ASSERT_EQ(langs.size(), 1u);
  EXPECT_EQ(langs[0], (i18n::Language{"en", "English", ""}));
  EXPECT_EQ(fb.name_to_code("Deutsch"), "en");
  EXPECT_EQ(fb.code_to_name("de"), "English");
  EXPECT_EQ(fb.flag_path("de"), "");
  EXPECT_FALSE(fb.is_rtl("ar"));
}

TEST(Program, SetUpBesideTheProgramAndRepointedForTests) {
  // The assertion stops the test here if setup fails, since the checks that follow need the
  // shipped files.
  ASSERT_TRUE(i18n::setup());
  EXPECT_EQ(i18n::lang_dir(), platform::program_dir() / "lang");
  EXPECT_EQ(i18n::get_language(), "en");
  EXPECT_EQ(i18n::t("tab.settings"), "Settings");
  i18n::set_language("nl");
  EXPECT_EQ(i18n::t("tab.settings"), "Instellingen");
  EXPECT_EQ(i18n::flag_path(), (platform::program_dir() / "flags" / "nl.png").string());

  LangFolder dir;
  dir.write("en.json", R"({"tab.settings": "Elsewhere"})");
  // Replaces the installed layer, so the Dutch chosen above is forgotten along with the old
  // folders.
  i18n::use_folders(dir.lang(), dir.flags());
  EXPECT_EQ(i18n::get_language(), "en");  // a fresh layer
  EXPECT_EQ(i18n::t("tab.settings"), "Elsewhere");

  // From here on the free functions answer from the fallback, through the same calls as before.
  i18n::install(std::make_shared<i18n::I18nFallback>());
  EXPECT_EQ(i18n::t("tab.settings", {{"x", 1}}), "tab.settings");
  EXPECT_EQ(i18n::available().size(), 1u);
  // Goes back to the program's own folders. The scratch folder is deleted when this test ends, and
  // the installed layer and lang_dir() are shared with later tests in the same process.
  i18n::setup();
}

// The files shipped beside the program: every language has every English key, keeps the
// named fields of the English text, and is really translated; every help file has every
// help text; every flag is there.
TEST(ShippedFiles, EveryLanguageHasEveryKeyHelpTextAndFlag) {
  const fs::path lang = i18n::lang_dir();
  auto en = common::read_json_file(lang / "en.json");
  ASSERT_EQ(en.status, common::ReadStatus::ok) << lang;
  ASSERT_TRUE(en.value.is_object());
  // An empty reference would let the loops below pass without comparing anything.
  ASSERT_FALSE(en.value.empty());
  // The English help file serves as the list of source texts that the other help files are
  // measured against.
  auto help_en = common::read_json_file(lang / "help.en.json");
  ASSERT_EQ(help_en.status, common::ReadStatus::ok);
  ASSERT_FALSE(help_en.value.empty());

  // Names of the fields of a text ("{ret}", "{pct:.1f}"), doubled braces skipped.
  auto field_names = [](const std::string& text) {
    // A multiset keeps repeats: "Command failed ({ret}), code {ret}" gives "ret" twice, so a
    // translation that drops one of them is caught, while a different order is accepted.
    std::multiset<std::string> names;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '{') continue;
      if (i + 1 < text.size() && text[i + 1] == '{') {
        // Steps over the second brace, which would otherwise be taken as the start of a field.
        ++i;
        continue;
      }
      // The name ends at the format spec or the closing brace. In "{pct:.1f}" the brace is at 0
      // and the colon at 4, so three characters from 1 give "pct". If neither follows, the rest of
      // the text is the name.
      size_t end = text.find_first_of(":}", i + 1);
      names.insert(text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
    }
    return names;
  };

  for (const auto& entry : i18n::LANGUAGES) {
    const std::string code(entry.code);
    // Adds the language code to failure messages from this round of the loop.
    SCOPED_TRACE(code);
    auto file = common::read_json_file(lang / (code + ".json"));
    // A failed assertion leaves the whole test, so languages after a missing or damaged file are
    // not checked in that run.
    ASSERT_EQ(file.status, common::ReadStatus::ok);
    ASSERT_TRUE(file.value.is_object());
    size_t translated = 0;
    for (const auto& [key, english] : en.value.items()) {
      // Presence and type are settled first, so that the get below meets a real text.
      ASSERT_TRUE(file.value.contains(key)) << key;
      ASSERT_TRUE(file.value[key].is_string()) << key;
      const std::string text = file.value[key].get<std::string>();
      EXPECT_FALSE(text.empty()) << key;
      // Texts equal to the English are only counted, not refused, since some words are the same in
      // both languages.
      if (text != english.get<std::string>()) ++translated;
      // The same named fields as English, and a text that fills.
      const auto names = field_names(english.get<std::string>());
      EXPECT_EQ(field_names(text), names) << key << ": " << text;
      Values v;
      // The integer 1 suits both plain fields and number formats, so ".2f" gives "1.00". A
      // translation whose format spec is damaged is refused and reported.
      for (const auto& n : names) v.push_back({n, 1});
      EXPECT_TRUE(i18n::fill_fields(text, v).has_value()) << key << ": " << text;
    }
    if (code != "en") {
      // More than half must differ from English: with 101 keys the division gives 50, so at least
      // 51 are needed.
      EXPECT_GT(translated, en.value.size() / 2);
    }

    // In the source language the help texts are the keys themselves, so no help file is demanded
    // for it.
    if (entry.code != i18n::SOURCE_LANG) {
      auto help = common::read_json_file(lang / ("help." + code + ".json"));
      ASSERT_EQ(help.status, common::ReadStatus::ok);
      for (const auto& [src, text] : help_en.value.items()) {
        ASSERT_TRUE(help.value.contains(src)) << src;
        // An empty help text fails here: the entry would exist but leave the user with nothing to
        // read.
        EXPECT_TRUE(help.value[src].is_string() && !help.value[src].get<std::string>().empty()) << src;
      }
    }
    EXPECT_TRUE(fs::is_regular_file(i18n::flag_dir() / entry.flag)) << entry.flag;
  }
}
