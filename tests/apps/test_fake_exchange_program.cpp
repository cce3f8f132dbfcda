// The stand-alone fake exchange program: it prints where it serves, answers the market and
// Telegram there, and ends with exit code 0 on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "common/data_file.h"
#include "common/json.h"
#include "support/env.h"
#include "support/spawn.h"
#include "support/temp_env.h"

// Runs the fake exchange as a child process, learns from its standard output where it serves, and
// talks to it over HTTP as a client would. FakeExchangeProcess owns the child and the read end of
// its output pipe. A test that makes requests calls announced() first, because the addresses come
// from those lines, and ends with signal() and wait_exit() to check the exit code. A child that
// wait_exit() has not reaped is killed and reaped by the destructor, so a failed assertion leaves
// no process behind.
extern char** environ;

namespace {

using common::json;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

class FakeExchangeProcess {
 public:
  // With its arguments after the program's name; its standard error goes to `errors` when given.
  explicit FakeExchangeProcess(std::vector<std::string> args = {}, const std::string& errors = "") {
    int out[2];
    // Close-on-exec keeps both raw pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    if (!errors.empty())
      posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = HALVO_FAKE_EXCHANGE_BIN;
    args.insert(args.begin(), program);
    const int rc = support::spawn_like_shell(pid_, args, &fa, environ);
    // The parent's write end must be closed as well: while it is open, read() in announced() sees
    // no end of file after the child has exited.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The destructor does not run when a constructor throws, so the read end is closed here. The
    // error number is rc itself, not errno.
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(rc));
    }
    out_ = out[0];
  }

  ~FakeExchangeProcess() {
    // After wait_exit() has reaped the child its pid may belong to another process, so it must not
    // be signalled again.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
  }

  // The NAME=value lines printed before the Telegram line, the last one; empty on time-out.
  std::map<std::string, std::string> announced() {
    std::map<std::string, std::string> vars;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!vars.count("HALVO_TELEGRAM_BASE_URL") && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      // The short poll lets the loop look at the deadline again while the child is silent.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // End of file or a read error ends the wait early; the lines parsed so far are still
      // returned.
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      // Only complete lines are taken. After "A=1\nB=" the map holds A with "1", and "B=" stays in
      // the text until the next read completes it.
      for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
        const std::string line = text.substr(0, nl);
        if (size_t eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return vars;
  }

  // A failed ASSERT returns from this function only; the calling test goes on.
  void signal(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }

  // Gives the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS. On time-out exited_
  // stays false, so the destructor still kills the child.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

TEST(FakeExchangeProgram, ServesTheMarketAndTelegramUntilStopped) {
  FakeExchangeProcess fx;
  auto vars = fx.announced();
  ASSERT_TRUE(vars.count("HALVO_TELEGRAM_BASE_URL")) << "no Telegram line within the deadline";
  // A name that was not announced reads as an empty string here and fails the prefix check.
  for (const char* name : support::kHostVariables)
    EXPECT_EQ(vars[name].rfind("http://127.0.0.1:", 0), 0u) << name << "=" << vars[name];
  EXPECT_EQ(vars["HALVO_OKX_BASE_URL"], vars["HALVO_MEXC_BASE_URL"]);
  EXPECT_NE(vars["HALVO_TELEGRAM_BASE_URL"], vars["HALVO_MEXC_BASE_URL"]);

  // The scanner's market: contracts at or above the default 80 % daily gain, priced.
  httplib::Client market(vars["HALVO_MEXC_BASE_URL"]);
  auto tickers = market.Get("/api/v1/contract/ticker");
  ASSERT_TRUE(tickers) << httplib::to_string(tickers.error());
  ASSERT_EQ(tickers->status, 200);
  // With exceptions off, a malformed body parses to a discarded value, which the is_object check
  // turns into a readable failure.
  json body = json::parse(tickers->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << tickers->body.substr(0, 200);
  EXPECT_EQ(body.value("success", false), true);
  // Every such gainer is in the contract list with its facts, or the engine could not size
  // a trade on it.
  auto detail = market.Get("/api/v1/contract/detail");
  ASSERT_TRUE(detail) << httplib::to_string(detail.error());
  json list = json::parse(detail->body, nullptr, false);
  ASSERT_TRUE(list.is_object()) << detail->body.substr(0, 200);
  EXPECT_EQ(list.value("success", false), true);
  ASSERT_TRUE(list["data"].is_array());
  std::map<std::string, json> contracts;
  for (const json& c : list["data"]) contracts[c.value("symbol", "")] = c;
  int above = 0;
  for (const json& row : body["data"]) {
    // The rate is a fraction: 0.8 is a gain of 80 %. A row without a rate counts as 0 and is
    // skipped.
    if (row.value("riseFallRate", 0.0) < 0.8) continue;
    ++above;
    const std::string symbol = row.value("symbol", "");
    EXPECT_GT(row.value("lastPrice", 0.0), 0) << symbol;
    ASSERT_TRUE(contracts.count(symbol)) << symbol;
    EXPECT_GT(contracts[symbol].value("contractSize", 0.0), 0) << symbol;
  }
  // Without a minimum count, the loop above would pass on an empty market.
  EXPECT_GE(above, 5);

  httplib::Client telegram(vars["HALVO_TELEGRAM_BASE_URL"]);
  auto sent = telegram.Post("/bot123:ABC/sendMessage", "chat_id=42&text=hello", "application/x-www-form-urlencoded");
  ASSERT_TRUE(sent) << httplib::to_string(sent.error());
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(json::parse(sent->body, nullptr, false).value("ok", false), true);

  fx.signal(SIGTERM);
  auto status = fx.wait_exit();
  ASSERT_TRUE(status) << "still running after SIGTERM";
  // WIFEXITED is false for a process that the signal itself killed, so this passes only when the
  // program ended by its own exit.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// With "--hold-all" every exchange request hangs for the time given, is reported on standard
// error as it arrives, and is answered after that time; a stop ends the program at once even
// while a request is held. A hold that is not a number of seconds is refused.
TEST(FakeExchangeProgram, HoldAllHangsEveryRequestAndReportsIt) {
  support::TempDir tmp;
  const std::string errors = (tmp.path() / "fake.err").string();
  FakeExchangeProcess fx({"--hold-all", "2"}, errors);
  auto vars = fx.announced();
  ASSERT_TRUE(vars.count("HALVO_MEXC_BASE_URL")) << "no host lines within the deadline";

  httplib::Client impatient(vars["HALVO_MEXC_BASE_URL"]);
  // Zero seconds plus 500,000 microseconds: well short of the 2 s hold, so the client gives up
  // first.
  impatient.set_read_timeout(0, 500'000);
  EXPECT_FALSE(impatient.Get("/api/v1/contract/ticker")) << "answered within half a second";

  httplib::Client patient(vars["HALVO_MEXC_BASE_URL"]);
  patient.set_read_timeout(20, 0);
  const auto asked = std::chrono::steady_clock::now();
  auto detail = patient.Get("/api/v1/contract/detail?symbol=NEBU_USDT");
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(detail) << httplib::to_string(detail.error());
  EXPECT_EQ(detail->status, 200);
  // 100 ms of slack below the 2 s hold.
  EXPECT_GE(took, 1900ms);
  EXPECT_EQ(json::parse(detail->body, nullptr, false).value("success", false), true);

  std::string report;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (report.find("holding GET /api/v1/contract/detail") == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    report = common::read_file(errors).value_or("");
  }
  EXPECT_NE(report.find("holding GET /api/v1/contract/ticker\n"), std::string::npos) << report;
  // The newline right after the path shows that the query string sent above is left out of the
  // report.
  EXPECT_NE(report.find("holding GET /api/v1/contract/detail\n"), std::string::npos) << report;

  // A request held now does not keep the program from stopping.
  std::thread held([url = vars["HALVO_MEXC_BASE_URL"]] {
    httplib::Client c(url);
    c.set_read_timeout(20, 0);
    (void)c.Get("/api/v1/contract/ticker");
  });
  // Gives the request time to arrive and be held before the signal goes out.
  std::this_thread::sleep_for(300ms);
  fx.signal(SIGTERM);
  auto status = fx.wait_exit(5s);
  // Joined before the next ASSERT: returning from the test with a joinable thread would terminate
  // the whole test program.
  held.join();
  ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

  const std::vector<std::vector<std::string>> bad = {
      {"--hold-all", "x"}, {"--hold-all", "0"}, {"--hold-all", "-1"}, {"--hold-all", "2s"}, {"--hold-all"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    FakeExchangeProcess refused(args, (tmp.path() / "refused.err").string());
    // No signal is sent: the program has to exit by itself on a bad hold.
    auto code = refused.wait_exit();
    ASSERT_TRUE(code);
    EXPECT_TRUE(WIFEXITED(*code) && WEXITSTATUS(*code) == 2) << "status " << *code;
  }
}

}  // namespace
