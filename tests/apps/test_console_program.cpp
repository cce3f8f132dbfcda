// The real halvo-console program against the loopback exchange, with its own temporary data
// folder: it answers the fixture market's proposals from standard input, opens the paper
// short it was told to, and stops on SIGINT or SIGTERM with its stop lines and exit code 0,
// also while a question waits and after its standard output has gone away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"
#include "fakes/fake_exchange.h"
#include "support/spawn.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using common::json;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;  // generous for a sanitizer build; the happy path takes ~3 s

// Which standard streams the program gets; a missing one is closed, as a service may start it.
struct Streams {
  bool input = true;
  bool output = true;  // standard output and standard error
};

// One run of the program with pipes on its standard input and output (standard error joins
// the output, so a sanitizer report shows up in a failure message).
class ConsoleProcess {
 public:
  explicit ConsoleProcess(const std::map<std::string, std::string>& env_overrides, Streams streams = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env_overrides.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
    }
    for (const auto& [k, v] : env_overrides) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (streams.input)
      posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    else
      posix_spawn_file_actions_addclose(&fa, STDIN_FILENO);
    if (streams.output) {
      posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addclose(&fa, STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&fa, STDERR_FILENO);
    }
    const std::string program = HALVO_CONSOLE_BIN;
    const int rc = support::spawn_like_shell(pid_, program, &fa, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(rc));
    }
    stdin_ = in[1];
    stdout_ = out[0];
    if (streams.output) {
      reader_ = std::thread([this] { read_output(); });
    } else {
      ::close(stdout_);
      stop_reading_ = true;
      reader_done_ = true;
    }
  }

  ~ConsoleProcess() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
    if (stdin_ >= 0) ::close(stdin_);
  }

  void type(const std::string& text) {
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Stops reading and closes the read end: the program's next writes find no reader.
  void close_output() {
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void signal(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }
  pid_t pid() const { return pid_; }

  std::string output() const {
    std::lock_guard lk(mu_);
    return out_;
  }
  bool output_has(const std::string& text) const { return output().find(text) != std::string::npos; }

  // Polls `ready` until it holds or the deadline passes.
  static bool eventually(const std::function<bool()>& ready) { return eventually(kDeadline, ready); }
  static bool eventually(std::chrono::milliseconds deadline, const std::function<bool()>& ready) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return ready();
  }

  // True while the program runs (it has not ended by itself).
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    return false;
  }

  // The exit status once the program has ended by itself; nullopt after `deadline`.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = kDeadline) {
    std::optional<int> result;
    eventually(deadline, [&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      exited_ = true;
      result = status;
      return true;
    });
    if (result && !stop_reading_) {
      // Let the reader drain what the program wrote last.
      eventually([&] { return reader_done_.load(); });
    }
    return result;
  }

 private:
  void read_output() {
    char buf[4096];
    while (!stop_reading_) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lk(mu_);
      out_.append(buf, static_cast<size_t>(n));
    }
    ::close(stdout_);
    reader_done_ = true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::atomic<bool> stop_reading_{false};
  std::atomic<bool> reader_done_{false};
  mutable std::mutex mu_;
  std::string out_;
  std::thread reader_;
};

class ConsoleProgram : public ::testing::Test {
 protected:
  ConsoleProgram() {
    fs::create_directories(data());
    // Plain key file: the program reads either form.
    std::ofstream(data() / "mexc_keys.json") << R"({"api_key": "e2e-key", "api_secret": "e2e-secret"})";
  }

  fs::path data() const { return tmp_.path() / "Brindeck" / "Halvo Demo"; }

  std::unique_ptr<ConsoleProcess> start(Streams streams = {}) {
    const std::string loopback = fx_.base_url();
    return std::make_unique<ConsoleProcess>(std::map<std::string, std::string>{
        {"LOCALAPPDATA", tmp_.path().string()},
        {"HOME", tmp_.path().string()},
        {"HALVO_PROTECT_KEY_FILE", (tmp_.path() / "keys" / "user.key").string()},
        {"HALVO_MEXC_BASE_URL", loopback},
        {"HALVO_OKX_BASE_URL", loopback},
        {"HALVO_OKX_EEA_BASE_URL", loopback},
        {"HALVO_KRAKEN_BASE_URL", loopback},
        {"HALVO_TELEGRAM_BASE_URL", loopback},
    }, streams);
  }

  // Runs one proposal round (open the first, decline the second) and stops with SIGINT.
  std::string run_once(const std::string& symbol) {
    auto p = start();
    p->type("y\nx\n");
    EXPECT_TRUE(ConsoleProcess::eventually([&] {
      return trades_in("state.json").contains(symbol) && trades_in("demo_state.json").contains(symbol) &&
             p->output_has("⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)");
    })) << p->output();
    p->signal(SIGINT);
    auto status = p->wait_exit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();
    return p->output();
  }

  json trades_in(const std::string& file) const {
    auto r = common::read_json_file(data() / file);
    if (r.status != common::ReadStatus::ok || !r.value.is_object()) return json::object();
    return r.value.value("trades", json::object());
  }

  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(data() / "logs", ec)) all += common::read_file(f.path()).value_or("");
    return all;
  }

  support::TempDir tmp_;
  fakes::FakeExchange fx_;
};

// Every file under `dir` with its bytes, the log folder left out.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (rel == "logs" || rel.rfind("logs/", 0) == 0) continue;
    out[rel] = it->is_directory() ? "<folder>" : common::read_file(it->path()).value_or("<unreadable>");
  }
  return out;
}

// A run that stops at once for want of keys leaves the data folder as it found it: no default
// account and no backup of one, with or without an account of the user's there.
TEST_F(ConsoleProgram, WithoutKeysTheDataFolderIsLeftAsFound) {
  fs::remove(data() / "mexc_keys.json");
  for (const bool with_account : {false, true}) {
    SCOPED_TRACE(with_account ? "the user's account" : "a new installation");
    if (with_account) std::ofstream(data() / "demo_state.json") << R"({"balance": 3000.0, "trades": {}})";
    const auto before = files_under(data());
    auto p = start();
    auto status = p->wait_exit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();
    EXPECT_TRUE(p->output_has("niet gevonden — stoppen.")) << p->output();
    EXPECT_EQ(files_under(data()), before);
  }
}

TEST_F(ConsoleProgram, OpensTheAcceptedProposalDeclinesTheOtherAndStopsOnSigint) {
  auto p = start();
  // The fixture market proposes NEBU_USDT (+127 %) and then KIMO_USDT (+80 %).
  p->type("y\nx\n");

  ASSERT_TRUE(ConsoleProcess::eventually([&] {
    return trades_in("state.json").contains("NEBU_USDT") && trades_in("demo_state.json").contains("NEBU_USDT") &&
           p->output_has("⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)");
  })) << p->output();

  p->signal(SIGINT);
  auto status = p->wait_exit();
  ASSERT_TRUE(status) << "still running after SIGINT\n" << p->output();
  EXPECT_TRUE(WIFEXITED(*status)) << p->output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << p->output();

  const std::string out = p->output();
  for (const char* line : {
           "  🤖  Halvo Demo v6.3.68\n",
           "  API_KEY:    ✅ loaded\n",
           "  Exchange:   ✅ connected (mexc)\n",
           "  🚫 [GRAVA_USDT] Blocked — funding: -1.8700%\n",
           "  Coin:              NEBU_USDT\n",
           "  [NEBU_USDT] ✅ ORDER PLACED | ID: DEMO-NEBU_USDT-42\n",
           "  [KIMO_USDT] ❌ Trade cancelled.\n",
           "  👋 Bot stopped by user.\n",
           "  ⚠️  Still open: NEBU_USDT\n",
           "  ⚠️  Totale margin: $0.99 USDT\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- output:\n" << out;
  EXPECT_LT(out.find("ORDER PLACED"), out.find("Bot stopped by user"));

  json record = trades_in("state.json")["NEBU_USDT"];
  EXPECT_EQ(record["order_id"], "DEMO-NEBU_USDT-42");
  EXPECT_EQ(record["total_vol"], 42);
  // The margin of 42 whole contracts (19.79 of the 20.00 planned), as the paper account books it.
  EXPECT_EQ(record["total_margin"], 0.9897);
  EXPECT_EQ(trades_in("demo_state.json")["NEBU_USDT"]["total_margin"], record["total_margin"]);
  EXPECT_EQ(record["vwap_entry"], 0.04713);
  EXPECT_EQ(record["gain_at_open"], 127.34);
  EXPECT_EQ(trades_in("state.json").size(), 1u);
  EXPECT_EQ(trades_in("demo_state.json")["NEBU_USDT"]["total_vol"], 42);
  EXPECT_EQ(trades_in("demo_state.json").size(), 1u);
}

TEST_F(ConsoleProgram, ABadPriceTickOpensNoAbsurdPositionAndLeavesTheBalanceIntact) {
  // NEBU_USDT trades at 1e-9 for a tick: 20 USDT at 1e-9 x 10 sizes 2,000,000,000 contracts,
  // far beyond the contract's maxVol of 1,000,000.
  json tickers = fakes::FakeExchange::fixture_json("mexc/api_v1_contract_ticker.json");
  for (auto& t : tickers["data"])
    if (t["symbol"] == "NEBU_USDT") t["lastPrice"] = 1e-9;
  fx_.reply_json("GET", "/api/v1/contract/ticker", tickers);
  auto p = start();
  p->type("y\nx\n");

  ASSERT_TRUE(ConsoleProcess::eventually([&] {
    return p->output_has("[KIMO_USDT] ❌ Trade cancelled.") &&
           p->output_has("⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)");
  })) << p->output();
  p->signal(SIGINT);
  auto status = p->wait_exit();
  ASSERT_TRUE(status) << "still running after SIGINT\n" << p->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();

  const std::string out = p->output();
  EXPECT_NE(out.find("[NEBU_USDT] 🚀 ORDER | SHORT | 2000000000 contracts"), std::string::npos) << out;
  EXPECT_NE(out.find("[NEBU_USDT] ❌ Order failed: volume boven maximum van het contract (1000000) (code None)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("ORDER PLACED"), std::string::npos) << out;
  EXPECT_TRUE(trades_in("demo_state.json").empty());
  EXPECT_TRUE(trades_in("state.json").empty());
  // Nothing was opened, so the default account was never written.
  EXPECT_EQ(common::read_json_file(data() / "demo_state.json").status, common::ReadStatus::missing);
}

// An account file without a "balance" key (as an older or hand-made file may be): the trailing
// close of a resumed trade is credited and booked, and the program goes on and stops cleanly.
TEST_F(ConsoleProgram, ATrailingCloseOnAnAccountWithoutBalanceKeyIsBooked) {
  // NEBU_USDT trades at 0.04713: a short from 0.05 on margin 1 at 20x stands at +1.148, which
  // is below half of its stored peak of 4.0 on the first tier, so the first monitor cycle
  // closes it.
  std::ofstream(data() / "demo_state.json") << R"({"trades": {"NEBU_USDT": {"entry_price": 0.05,
      "total_vol": 42, "total_margin": 1.0, "leverage": 20}}})";
  std::ofstream(data() / "state.json") << R"({"trades": {"NEBU_USDT": {"initial_margin": 1.0,
      "initial_vol": 42, "total_margin": 1.0, "total_vol": 42, "dca_count": 0, "max_dca": 10,
      "vwap_entry": 0.05, "order_id": "DEMO-NEBU_USDT-42", "peak_tier_idx": 0, "peak_pnl": 4.0}}})";
  auto p = start();
  p->type("x\nx\n");

  // The monitor's first cycle comes after its 15-second interval.
  auto booked = [&] {
    auto r = common::read_json_file(data() / "pnl_history.json");
    return r.status == common::ReadStatus::ok && r.value.is_object() ? r.value.value("trades", json::array())
                                                                      : json::array();
  };
  const auto closed = [&] { return booked().size() == 1 && trades_in("demo_state.json").empty(); };
  ASSERT_TRUE(ConsoleProcess::eventually(60s, closed)) << p->output();
  p->signal(SIGINT);
  auto status = p->wait_exit();
  ASSERT_TRUE(status) << "still running after SIGINT\n" << p->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();

  const std::string out = p->output();
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
  EXPECT_NE(out.find("[NEBU_USDT] ✅ TRAILING STOP CLOSE"), std::string::npos) << out;
  EXPECT_NE(out.find("[NEBU_USDT] 📄 DEMO GESLOTEN | PNL: +1.1480 | Balance: $1001.15"), std::string::npos) << out;
  json record = booked()[0];
  EXPECT_EQ(record["symbol"], "NEBU_USDT");
  EXPECT_EQ(record["pnl"], 1.148);
  EXPECT_EQ(record["source"], "demo");
  auto account = common::read_json_file(data() / "demo_state.json");
  ASSERT_EQ(account.status, common::ReadStatus::ok);
  EXPECT_EQ(account.value["balance"], 1001.148);
  EXPECT_TRUE(trades_in("state.json").empty());
}

TEST_F(ConsoleProgram, SigtermWhileAQuestionWaitsEndsCleanlyEvenWithItsOutputGone) {
  auto p = start();
  ASSERT_TRUE(ConsoleProcess::eventually([&] { return p->output_has("x + ENTER = cancel\n  > "); })) << p->output();

  p->close_output();
  p->signal(SIGTERM);
  auto status = p->wait_exit();
  ASSERT_TRUE(status) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // Nothing was opened, the unanswered question was no cancellation, and the stop was logged.
  EXPECT_TRUE(trades_in("state.json").empty());
  EXPECT_TRUE(trades_in("demo_state.json").empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("👋 Bot stopped by user."), std::string::npos) << log;
  EXPECT_EQ(log.find("Trade cancelled"), std::string::npos) << log;
  EXPECT_EQ(log.find("Still open"), std::string::npos) << log;
}

// Two runs on one data folder would share one paper account and book every close twice:
// while the first runs, a second is refused with one line and exit code 1; once the first has
// ended, the next run starts as usual.
TEST_F(ConsoleProgram, ASecondRunOnTheSameDataFolderIsRefusedWhileTheFirstRuns) {
  const std::string question = "x + ENTER = cancel\n  > ";
  auto first = start();
  ASSERT_TRUE(ConsoleProcess::eventually([&] { return first->output_has(question); })) << first->output();
  const std::string first_pid = std::to_string(first->pid());
  EXPECT_EQ(common::read_file(data() / "bot.lock").value_or(""), first_pid);

  auto second = start();
  auto refused = second->wait_exit();
  ASSERT_TRUE(refused) << "the second run did not end\n" << second->output();
  EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == 1) << second->output();
  EXPECT_EQ(second->output(),
            "Halvo Demo is already running! Close the existing instance first. (PID " + first_pid + ")\n");
  EXPECT_EQ(common::read_file(data() / "bot.lock").value_or(""), first_pid);

  first->signal(SIGINT);
  auto ended = first->wait_exit();
  ASSERT_TRUE(ended) << first->output();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << first->output();
  EXPECT_FALSE(fs::exists(data() / "bot.lock"));

  auto third = start();
  ASSERT_TRUE(ConsoleProcess::eventually([&] { return third->output_has(question); })) << third->output();
  EXPECT_EQ(common::read_file(data() / "bot.lock").value_or(""), std::to_string(third->pid()));
  third->signal(SIGINT);
  auto done = third->wait_exit();
  ASSERT_TRUE(done) << third->output();
  EXPECT_TRUE(WIFEXITED(*done) && WEXITSTATUS(*done) == 0) << third->output();
}

// With Kraken Futures chosen the same run trades on Kraken's market data: the leverage is
// clamped to Kraken's 10x, funding is the relative rate, and since the account is on paper no
// signed call (order, cancel, account, positions, fills) ever leaves the process.
TEST_F(ConsoleProgram, KrakenChoiceOpensPaperShortsAtLeverageTenAndSendsNoSignedCall) {
  std::ofstream(data() / "config.json") << R"({"broker": "kraken"})";
  const std::string secret = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QA==";
  std::ofstream(data() / "kraken_keys.json") << R"({"api_key": "e2e-kraken", "api_secret": ")" + secret + R"("})";
  fx_.require_kraken_signature("e2e-kraken", secret);

  // The Kraken market proposes NEBU_USD (+127 %) and then KIMO_USD (+80 %).
  const std::string out = run_once("NEBU_USD");
  for (const char* line : {
           "  API keys:   ✅ loaded (kraken)\n",
           "  Exchange:   ✅ connected (kraken)\n",
           "trades | 10x leverage\n",
           // The relative hourly rate over 8 hours (-1.87 % an hour); the ticker's absolute
           // amount would show -0.1519 %.
           "  🚫 [GRAVA_USD] Blocked — funding: -14.9600%\n",
           "  Coin:              NEBU_USD\n",
           "  [NEBU_USD] ✅ ORDER PLACED | ID: DEMO-NEBU_USD-21\n",
           "  [KIMO_USD] ❌ Trade cancelled.\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- output:\n" << out;
  // The scan table's NEBU_USD row shows 8 x +0.0500 % (0.0005 an hour), not the absolute 0.0024 %.
  size_t row = out.find(" NEBU_USD ");
  ASSERT_NE(row, std::string::npos) << out;
  std::string nebu_row = out.substr(row, out.find('\n', row) - row);
  EXPECT_NE(nebu_row.find("+127.34%"), std::string::npos) << nebu_row;
  EXPECT_NE(nebu_row.find("+0.4000%"), std::string::npos) << nebu_row;

  // 1.00 margin x 10 = 10 USD at 0.04713 x contract size 10: 21 contracts.
  json record = trades_in("state.json")["NEBU_USD"];
  EXPECT_EQ(record["total_vol"], 21);
  EXPECT_EQ(record["total_margin"], 0.9897);  // 21 whole contracts, as booked
  EXPECT_EQ(record["vwap_entry"], 0.04713);
  json paper = trades_in("demo_state.json")["NEBU_USD"];
  EXPECT_EQ(paper["leverage"], 10);
  EXPECT_EQ(paper["total_vol"], 21);

  const std::string k = fakes::FakeExchange::kKrakenPrefix;
  size_t market_reads = 0;
  for (const auto& r : fx_.requests()) {
    if (r.path.rfind(k, 0) == 0) {
      EXPECT_TRUE(r.path == k + "/tickers" || r.path == k + "/instruments") << r.method << " " << r.path;
      ++market_reads;
    }
    EXPECT_FALSE(r.has_header("APIKey") || r.has_header("Authent")) << r.path;
    EXPECT_EQ(r.method, "GET") << r.path;
  }
  EXPECT_GT(market_reads, 0u);
}

// Started as a service starts it, without standard input: no question can be answered, so
// each proposal is cancelled, and both stop signals still end the run cleanly.
TEST_F(ConsoleProgram, WithoutStandardInputProposalsAreCancelledAndEachStopSignalEndsTheRun) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    auto p = start({.input = false});
    ASSERT_TRUE(ConsoleProcess::eventually([&] {
      return p->output_has("[KIMO_USDT] ❌ Trade cancelled.") &&
             p->output_has("⏳ Volgende scan over 30s... (Ctrl+C om te stoppen)");
    })) << p->output();

    p->signal(sig);
    auto status = p->wait_exit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the signal\n" << p->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();
    EXPECT_TRUE(p->output_has("👋 Bot stopped by user.")) << p->output();
    EXPECT_TRUE(trades_in("state.json").empty());
  }
}

// With standard input, output and error all closed, the console lines must go nowhere: the run
// goes on until it is told to stop, and the stop reaches the log.
TEST_F(ConsoleProgram, WithEveryStandardStreamClosedTheRunGoesOnUntilSigint) {
  auto p = start({.input = false, .output = false});
  ASSERT_TRUE(ConsoleProcess::eventually([&] {
    return log_text().find("[KIMO_USDT] ❌ Trade cancelled.") != std::string::npos || !p->running();
  })) << log_text();
  ASSERT_TRUE(p->running()) << "ended by itself\n" << log_text();

  p->signal(SIGINT);
  auto status = p->wait_exit(5s);
  ASSERT_TRUE(status) << "still running 5 s after SIGINT\n" << log_text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(log_text().find("👋 Bot stopped by user."), std::string::npos) << log_text();
}

// An exchange that never answers, or drops every request: a stop must not wait for the
// time-outs and retries of the requests under way, neither during start-up nor later, when the
// scan and the background loops are each inside a request or the pause before a retry.
TEST_F(ConsoleProgram, SigintAgainstAFailingExchangeEndsWithinFiveSeconds) {
  const std::string ping = "/api/v1/contract/ping";
  struct Case {
    const char* name;
    fakes::Fault fault;
    std::function<bool(ConsoleProcess&)> ready;  // when to send SIGINT
  };
  const std::vector<Case> cases = {
      {"no answer, during the banner's ping", fakes::Fault::timeout,
       [&](ConsoleProcess&) { return fx_.count(ping) > 0; }},
      {"no answer, during a later start-up step", fakes::Fault::timeout,
       [&](ConsoleProcess& p) { return p.output_has("🚀 Bot started") && fx_.total() > fx_.count(ping); }},
      {"every request dropped, while the scan and the background loops retry", fakes::Fault::drop,
       [&](ConsoleProcess& p) {
         return p.output_has("Hourly status update thread started") && fx_.total() > fx_.count(ping) + 3;
       }},
  };
  fx_.set_hold_time(120s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx_.clear_faults();
    fx_.fail_all("*", c.fault);
    fx_.clear_requests();
    auto p = start();
    ASSERT_TRUE(ConsoleProcess::eventually([&] { return c.ready(*p); })) << p->output();

    const auto sent = std::chrono::steady_clock::now();
    p->signal(SIGINT);
    auto status = p->wait_exit(5s);
    ASSERT_TRUE(status) << "still running 5 s after SIGINT\n" << p->output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->output();
    const std::string out = p->output();
    EXPECT_NE(out.find("  👋 Bot stopped by user.\n"), std::string::npos) << out;
    // A cancelled request is neither an outage nor a failure to report.
    if (c.fault == fakes::Fault::timeout) {
      EXPECT_EQ(out.find("Internet connection lost"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("request cancelled"), std::string::npos) << out;
  }
}

// With OKX chosen the engine scans and sizes on OKX's market and sends nothing that trades:
// no order, no algo order and no leverage change leaves the process in paper mode.
class OkxConsoleProgram : public ConsoleProgram {
 protected:
  void choose_okx(const json& config) {
    std::ofstream(data() / "config.json") << config.dump();
    std::ofstream(data() / "okx_keys.json") << R"({"api_key": "okx-key", "api_secret": "okx-secret", "passphrase": "okx-pass"})";
    fx_.require_okx_signature("okx-key", "okx-secret", "okx-pass");
  }

  void expect_nothing_traded() {
    for (const auto& r : fx_.requests()) {
      EXPECT_NE(r.path.rfind("/api/v5/trade/", 0), 0u) << r.method << " " << r.path;
      EXPECT_NE(r.path, "/api/v5/account/set-leverage");
      EXPECT_NE(r.path.rfind("/api/v1/", 0), 0u) << "MEXC reached: " << r.path;
    }
  }
};

TEST_F(OkxConsoleProgram, GlobalSiteOpensPaperShortsAtLeverageTenSizedByOkxContracts) {
  choose_okx({{"broker", "okx"}, {"okx_region", "global"}});
  const std::string out = run_once("NEBU_USDT");

  for (const char* line : {
           "  API keys:   ✅ loaded (okx)\n",
           "  Exchange:   ✅ connected (okx)\n",
           "10x leverage\n",
           "  🚫 [GRAVA_USDT] Blocked — funding: -1.8700%\n",
           "[NEBU_USDT] 🚀 ORDER | SHORT | 21 contracts",
           "  [KIMO_USDT] ❌ Trade cancelled.\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- output:\n" << out;

  // 1 USDT margin x 10 = 10 USDT at 0.04713 for 10 NEBU per contract: 21.2 -> 21 contracts.
  json record = trades_in("state.json")["NEBU_USDT"];
  EXPECT_EQ(record["total_vol"], 21);
  EXPECT_EQ(record["total_margin"], 0.9897);  // 21 whole contracts, as booked
  EXPECT_EQ(record["vwap_entry"], 0.04713);
  json paper = trades_in("demo_state.json")["NEBU_USDT"];
  EXPECT_EQ(paper["total_vol"], 21);
  EXPECT_EQ(paper["leverage"], 10);

  EXPECT_GE(fx_.count("/api/v5/market/tickers"), 1u);
  EXPECT_EQ(fx_.requests("/api/v5/market/tickers").at(0).param("instType"), "SWAP");
  EXPECT_EQ(fx_.requests("/api/v5/public/funding-rate").at(0).param("instId"), "GRAVA-USDT-SWAP");
  expect_nothing_traded();
}

TEST_F(OkxConsoleProgram, EeaSiteTradesTheUsdcPerpetuals) {
  choose_okx({{"broker", "okx"}});  // no region: the EEA site
  const std::string out = run_once("NEBU_USDC");

  EXPECT_NE(out.find("[NEBU_USDC] 🚀 ORDER | SHORT | 21 contracts"), std::string::npos) << out;
  EXPECT_NE(out.find("  [KIMO_USDC] ❌ Trade cancelled.\n"), std::string::npos) << out;
  EXPECT_EQ(trades_in("state.json")["NEBU_USDC"]["total_vol"], 21);
  EXPECT_EQ(trades_in("demo_state.json")["NEBU_USDC"]["leverage"], 10);
  EXPECT_EQ(fx_.requests("/api/v5/market/tickers").at(0).param("instType"), "FUTURES");
  // Paper trading needs no signed call: the X-Perp list is the public one, even with keys.
  EXPECT_EQ(fx_.count("/api/v5/account/instruments"), 0u);
  EXPECT_EQ(fx_.count("/api/v5/public/instruments"), 1u);
  expect_nothing_traded();
}

}  // namespace
