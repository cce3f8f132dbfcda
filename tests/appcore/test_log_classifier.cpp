// The dashboard's handling of engine log lines: noise, colour, label, toast and grace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/log_classifier.h"

namespace {

using appcore::route_dashboard_line;

struct Case {
  std::string line;
  bool dropped = false;
  std::string colour = {};      // when shown
  std::string shown = {};       // when shown
  std::string toast_key = {};   // "" = no toast
  std::string toast_body = {};
  std::string toast_colour = {};
};

const double kNow = 1'000'000.0;

TEST(LogClassifier, ExampleLinesOutsideTheGracePeriod) {
  const std::string close_line = "[PEPE_USDT] ✅ TRAILING STOP CLOSE | Tier: T3 | Trail 40% | PNL: +1.23";
  const std::string dca_line = "[PEPE_USDT] ✅ DCA #2 added | Margin: $0.50 | next trigger -20%";
  const std::vector<Case> cases = {
      // Noise.
      {"[X_USDT] Contract info: cached", true},
      {"📋 Ticker fields: symbol, lastPrice", true},
      {"[X_USDT] Volume: 12 contract", true},
      {"[X_USDT] Order: side=3 vol=4", true},
      {"[X_USDT] PRECISION=4", true},
      {"[X_USDT] precision=4", true},
      {"[X_USDT] Funding rate cached", true},
      // Not noise: the exceptions of N1 and N3.
      {"[X_USDT] Contract info: cached apiAllowed=False", false, "#ff3b5c", "🚫 [X_USDT] Contract info: cached apiAllowed=False"},
      {"[X_USDT] Volume: 12 contract DCA", false, "#5a6478", "[X_USDT] Volume: 12 contract DCA"},
      // Rows, in table order, with labels and toasts.
      {"[X_USDT] Order placed | short 5", false, "#00ff9f", "🚀 [X_USDT] Order placed | short 5", "toast.opened", "[X_USDT] Order placed", "#00ff9f"},
      {"[X_USDT] Trade opened", false, "#00ff9f", "🚀 [X_USDT] Trade opened"},
      {"[X_USDT] order | short sent", false, "#1e80ff", "🚀 [X_USDT] order | short sent"},
      {close_line, false, "#00ff9f", close_line, "toast.closed", "[PEPE_USDT] ✅ TRAILING STOP CLOSE", "#00ff9f"},
      {"[X_USDT] ✅ Closed without pnl", false, "#00ff9f", "[X_USDT] ✅ Closed without pnl"},
      {"[X_USDT] Trailing stop triggered", false, "#00ff9f", "✅ [X_USDT] Trailing stop triggered"},
      {"[X_USDT] 🎯 TRAILING STOP ACTIVE | Profit: 120%", false, "#f0b90b", "[X_USDT] 🎯 TRAILING STOP ACTIVE | Profit: 120%", "toast.trail", "[X_USDT] 🎯 TRAILING STOP ACTIVE | Profit: 120%", "#00ff9f"},
      {"[X_USDT] TRAILING RESTORE tier 2", false, "#f0b90b", "🎯 [X_USDT] TRAILING RESTORE tier 2"},
      {"[X_USDT] peak: 130%", false, "#f0b90b", "📈 [X_USDT] peak: 130%"},
      {dca_line, false, "#f0b90b", dca_line, "toast.dca", dca_line, "#f0b90b"},
      {"[X_USDT] max DCA reached", false, "#ff9900", "⚠️ [X_USDT] max DCA reached"},
      {"🎯 2 candidate(s) | 1 slot(s): A_USDT", false, "#00d4ff", "🎯 2 candidate(s) | 1 slot(s): A_USDT"},
      {"💰 Balance: $100.00 | Margin: $0.00/$50.00 | Open: 0/10", false, "#5a6478", "💰 Balance: $100.00 | Margin: $0.00/$50.00 | Open: 0/10"},
      {"⏳ No candidates >= 80.0% with funding OK.", false, "#5a6478", "⏳ No candidates >= 80.0% with funding OK."},
      {"🔒 Max 10 trades reached.", false, "#ff9900", "🛡️ 🔒 Max 10 trades reached."},
      {"🛡️  Trading cap reached ($5.00).", false, "#ff9900", "🛡️  Trading cap reached ($5.00)."},
      {"🚀 Bot started v6.3.68", false, "#1e80ff", "🚀 Bot started v6.3.68"},
      {"Trade state loaded: 2", false, "#a78bfa", "📂 Trade state loaded: 2"},
      {"[X_USDT] 🔄 Resumed | Margin: $0.50", false, "#a78bfa", "[X_USDT] 🔄 Resumed | Margin: $0.50"},
      {"Delisting monitor: checking 3 symbols", false, "#3d4450", "Delisting monitor: checking 3 symbols"},
      {"Delisting monitor started", false, "#a78bfa", "🔄 Delisting monitor started"},
      {"[X_USDT] added to blacklist", false, "#ff3b5c", "🚫 [X_USDT] added to blacklist"},
      {"[X_USDT] ⚠️  apiAllowed=False — permanently blacklisted + temporarily blocked", false, "#ff3b5c", "[X_USDT] ⚠️  apiAllowed=False — permanently blacklisted + temporarily blocked"},
      {"[X_USDT] apiAllowed=false", false, "#ff3b5c", "🚫 [X_USDT] apiAllowed=false"},
      {"Request error and warn", false, "#ff3b5c", "❌ Request error and warn"},
      {"near liq price", false, "#ff9900", "⚠️ near liq price"},
      {"plain line", false, "#5a6478", "plain line"},
      {"", false, "#5a6478", ""},
      // A long toast body is cut to 80 code points, not bytes.
      {"DCA #1 " + std::string(90, 'x'), false, "#f0b90b", "⚡ DCA #1 " + std::string(90, 'x'), "toast.dca", "DCA #1 " + std::string(73, 'x'), "#f0b90b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = route_dashboard_line(c.line, kNow, 0.0);
    ASSERT_EQ(r.dropped, c.dropped);
    if (c.dropped) continue;
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.text, c.shown);
    if (c.toast_key.empty()) {
      EXPECT_FALSE(r.toast.has_value());
    } else {
      ASSERT_TRUE(r.toast.has_value());
      EXPECT_EQ(r.toast->title_key, c.toast_key);
      EXPECT_EQ(r.toast->body, c.toast_body);
      EXPECT_EQ(r.toast->colour, c.toast_colour);
    }
  }
}

TEST(LogClassifier, ToastGraceEndsTwelveSecondsAfterStart) {
  const double start = kNow;
  const double grace_until = start + appcore::kToastGraceSeconds;
  const std::string line = "[X_USDT] Short opened | 5 contracts";
  struct G {
    double after;
    bool toast;
  };
  for (G g : {G{0, false}, G{11, false}, G{11.999, false}, G{12, true}, G{13, true}}) {
    SCOPED_TRACE(g.after);
    auto r = route_dashboard_line(line, start + g.after, grace_until);
    EXPECT_FALSE(r.dropped);
    EXPECT_EQ(r.toast.has_value(), g.toast);
  }
  // Recovery lines never raise one, in or out of the grace period.
  EXPECT_FALSE(route_dashboard_line("[X_USDT] Order placed, state found", start + 60, grace_until).toast);
}

TEST(LogClassifier, UpperCasingReachesKeywordsWrittenWithNonAsciiLetters) {
  // The dotless i and the "fl" ligature upper-case to ASCII letters.
  EXPECT_EQ(appcore::log_upper("lıq"), "LIQ");
  EXPECT_EQ(appcore::log_upper("ﬂ"), "FL");
  EXPECT_EQ(route_dashboard_line("near lıq", kNow, 0).colour, "#ff9900");
  EXPECT_EQ(appcore::log_upper("é ✅ a"), "é ✅ A");
}

TEST(DebugLog, LineEscapesTheMessageOnly) {
  EXPECT_EQ(appcore::debug_log_html("12:00:01", "a<b> & \"c\""),
            "<span style=\"color:#2a4060;font-family:Consolas;font-size:10px;\">12:00:01</span>&nbsp;"
            "<span style=\"color:#4a6080;font-family:Consolas;font-size:11px;\">a&lt;b&gt; &amp; \"c\"</span>");
}

}  // namespace
