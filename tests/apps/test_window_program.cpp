// The real window program `halvo` on a virtual X display (Xvfb), against the stand-alone fake
// exchange holding every request: after Start, with requests in flight, a SIGTERM (what a
// session's end sends) closes the window through its own close path, the process ends within
// 5 s with exit code 0, and "bot.lock" can be taken at once by another process.
// The key presses go through xdotool, as a user's would: the offscreen platform takes no input
// from outside, and the program has no other way to start its engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/data_file.h"
#include "platform/instance_lock.h"
#include "support/spawn.h"
#include "support/temp_env.h"

extern char** environ;

#ifndef HALVO_GUI_BIN
#define HALVO_GUI_BIN ""  // built without the window program
#endif
#ifndef HALVO_ATSPI_CLIENT_BIN
#define HALVO_ATSPI_CLIENT_BIN ""  // built without the window program
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a sanitizer build on a loaded machine; only the close itself is held to 5 s.
constexpr auto kStartLimit = 120s;
constexpr auto kCloseLimit = 5s;

// A program on PATH, or "" when there is none.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::string text_of(const fs::path& p) { return common::read_file(p).value_or(""); }

// Polls `ready` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& ready, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A program started by the test, its standard output and error in files. It is ended
// (SIGTERM, then SIGKILL) and reaped when the object goes, also when the test fails.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env = {};  // added to, or replacing, the test's own
    std::vector<std::string> unset = {};          // left out of the environment
    fs::path out = {}, err = {};
    fs::path fd3 = {};  // when set, a file opened as descriptor 3
  };

  Process(std::vector<std::string> argv, const Options& opt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string name = kv.substr(0, kv.find('='));
      if (!opt.env.count(name) && std::find(opt.unset.begin(), opt.unset.end(), name) == opt.unset.end())
        env.push_back(kv);
    }
    for (const auto& [k, v] : opt.env) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, opt.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (opt.err == opt.out)
      posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, opt.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opt.fd3.empty()) posix_spawn_file_actions_addopen(&fa, 3, opt.fd3.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    name_ = argv.at(0);
    const int rc = support::spawn_like_shell(pid_, std::move(argv), &fa, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(rc));
  }

  ~Process() {
    if (reaped_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(3s)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The wait status once it has ended; nullopt while it runs after `limit`.
  std::optional<int> wait_exit(Clock::duration limit) {
    if (reaped_) return status_;
    const auto end = Clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return status;
      }
      std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return std::nullopt;
  }

  // Whether one of its threads carries `name` (the first 15 characters the system keeps).
  bool has_thread(const std::string& name) const {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::string comm = text_of(task.path() / "comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (!comm.empty() && name.rfind(comm, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string tail(const fs::path& p, std::size_t chars = 3000) {
  const std::string t = text_of(p);
  return t.size() > chars ? t.substr(t.size() - chars) : t;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The window program on a display of its own, against the fake exchange, in a temporary data
// folder past the first-run wizard, in English. Each part is ended when the object goes.
struct Desk {
  support::TempDir tmp;
  fs::path root = tmp.path();
  fs::path data = root / "Brindeck" / "Halvo Demo";
  std::unique_ptr<Process> fake, display, halvo;
  std::string display_name;
  std::map<std::string, std::string> env;  // the program's

  // Writes the settings and starts the fake exchange (with `fake_args`) and the display.
  // Returns an error text, or "" when both run.
  std::string prepare(std::vector<std::string> fake_args) {
    fs::create_directories(data);
    fs::create_directories(root / "config");
    fs::create_directories(root / "keys");
    if (common::write_file_atomic(data / "config.json", "{\n  \"language\": \"en\"\n}\n") ||
        common::write_file_atomic(data / ".onboarding_done", ""))
      return "cannot write the settings";
    fake_args.insert(fake_args.begin(), HALVO_FAKE_EXCHANGE_BIN);
    fake = std::make_unique<Process>(fake_args, Process::Options{.out = root / "fake.env", .err = root / "fake.err"});
    if (!wait_until([&] { return text_of(root / "fake.env").find("HALVO_TELEGRAM_BASE_URL=") != std::string::npos; },
                    kStartLimit))
      return "the fake exchange announced no hosts: " + tail(root / "fake.err");
    std::stringstream lines(text_of(root / "fake.env"));
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);

    // The server picks a free display number and writes it once it is ready.
    display = std::make_unique<Process>(
        std::vector<std::string>{on_path("Xvfb"), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
        Process::Options{.out = root / "xvfb.out", .err = root / "xvfb.err", .fd3 = root / "display"});
    if (!wait_until([&] { return text_of(root / "display").find('\n') != std::string::npos; }, kStartLimit))
      return "Xvfb did not start: " + tail(root / "xvfb.err");
    std::string number = text_of(root / "display");
    number.erase(number.find('\n'));
    display_name = ":" + number;

    env["DISPLAY"] = display_name;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["LOCALAPPDATA"] = root.string();
    env["HOME"] = root.string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["HALVO_PROTECT_KEY_FILE"] = (root / "keys" / "user.key").string();
    env["LANG"] = env["LC_ALL"] = "C.UTF-8";
    // The X platform's D-Bus library keeps a buffer to the end; the program's own leaks count.
    if (common::write_file_atomic(root / "lsan.supp", "leak:libdbus-1.so\n")) return "cannot write lsan.supp";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env["LSAN_OPTIONS"] = std::string(lsan && *lsan ? lsan : "") + (lsan && *lsan ? ":" : "") +
                          "suppressions=" + (root / "lsan.supp").string();
    return "";
  }

  void start() {
    halvo = std::make_unique<Process>(std::vector<std::string>{HALVO_GUI_BIN},
                                      Process::Options{.env = env, .unset = {"WAYLAND_DISPLAY"}, .out = root / "halvo.out",
                                                       .err = root / "halvo.out"});
  }

  std::string report() const {
    return "\n--- halvo ---\n" + tail(root / "halvo.out") + "\n--- fake exchange ---\n" + tail(root / "fake.err", 600);
  }
};

TEST(WindowProgram, StopSignalClosesItWithinFiveSecondsWhileTheExchangeHangs) {
  const std::string xdotool = on_path("xdotool");
  if (std::string(HALVO_GUI_BIN).empty()) GTEST_SKIP() << "the window program is not built";
  if (on_path("Xvfb").empty() || xdotool.empty()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh)";

  Desk desk;
  // Every exchange request is held far longer than the test runs.
  ASSERT_EQ(desk.prepare({"--hold-all", "900"}), "");
  const fs::path& root = desk.root;
  const fs::path& data = desk.data;
  const std::string& display_name = desk.display_name;
  desk.start();
  Process& halvo = *desk.halvo;
  const auto report = [&] { return desk.report(); };

  // An xdotool command, ended if it takes longer than the start-up may.
  const std::map<std::string, std::string> x_env = {{"DISPLAY", display_name}};
  int step = 0;
  auto xdo = [&](std::vector<std::string> args) -> std::string {
    const fs::path out = root / ("xdotool" + std::to_string(++step) + ".out");
    args.insert(args.begin(), xdotool);
    Process run(args, {.env = x_env, .out = out, .err = out});
    auto status = run.wait_exit(kStartLimit);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "";
    std::string text = text_of(out);
    return text.empty() ? std::string("ok") : text;
  };
  std::string window = xdo({"search", "--sync", "--onlyvisible", "--name", "^Halvo Demo"});
  ASSERT_FALSE(window.empty()) << "the window did not appear" << report();
  window.erase(window.find_first_of("\n"));

  // The window gives the keyboard to the language flag first; the auto-trade switch and then
  // Start are the next controls.
  ASSERT_FALSE(xdo({"windowfocus", "--sync", window}).empty()) << report();
  ASSERT_FALSE(xdo({"key", "--delay", "300", "Tab", "Tab", "space"}).empty()) << report();
  // The engine worker runs on a thread Qt names after its class.
  ASSERT_TRUE(wait_until([&] { return halvo.has_thread("worker::BotWorker"); }, kStartLimit))
      << "Start did not run the engine worker" << report();
  ASSERT_TRUE(wait_until([&] { return text_of(root / "fake.err").find("holding ") != std::string::npos; }, kStartLimit))
      << "no request reached the exchange" << report();
  std::this_thread::sleep_for(1s);  // the worker is in its first read meanwhile
  const std::size_t held = count_of(text_of(root / "fake.err"), "holding ");
  ASSERT_TRUE(fs::exists(data / "bot.lock"));

  const auto asked = Clock::now();
  halvo.signal(SIGTERM);
  const auto status = halvo.wait_exit(kCloseLimit);
  const double took = std::chrono::duration<double>(Clock::now() - asked).count();
  ASSERT_TRUE(status) << "still running " << took << " s after SIGTERM, with " << held << " request(s) held"
                      << report();
  EXPECT_EQ(describe(*status), "exit code 0") << report();
  // The close went the window's way (an end on the spot would leave no such backup).
  bool close_backup = false;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(data / "_auto_backup", ec))
    close_backup = close_backup || entry.path().filename().string().ends_with("_app_close");
  EXPECT_TRUE(close_backup) << "no backup of the window's close" << report();

  // The lock is free at once, for the operating system and for the next start.
  EXPECT_FALSE(fs::exists(data / "bot.lock"));
  {
    const int fd = ::open((data / "bot.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(fd);
  }
  platform::LockOptions next;
  next.file = data / "bot.lock";
  platform::InstanceLock lock(next);
  EXPECT_TRUE(lock.acquire().acquired());
}

// As a screen reader reaches the window: over the accessibility bus (AT-SPI on a session bus of
// the test's own), each open row's "Close <symbol>" is found by its name and pressed through
// its press action, without mouse or key, and the close question comes; answered No there too.
TEST(WindowProgram, EachOpenRowsCloseIsFoundAndPressedOverTheAccessibilityBus) {
  if (std::string(HALVO_GUI_BIN).empty() || std::string(HALVO_ATSPI_CLIENT_BIN).empty())
    GTEST_SKIP() << "the window program is not built";
  const std::string dbus = on_path("dbus-daemon");
  std::string launcher;
  for (const char* p : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
    if (launcher.empty() && ::access(p, X_OK) == 0) launcher = p;
  if (on_path("Xvfb").empty() || dbus.empty() || launcher.empty())
    GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi2-core (scripts/install-deps.sh)";

  Desk desk;
  ASSERT_EQ(desk.prepare({}), "");
  const fs::path& root = desk.root;
  // Two open paper trades.
  const std::vector<std::string> symbols = {"NEBU_USDT", "BTC_USDT"};
  ASSERT_FALSE(common::write_file_atomic(desk.data / "demo_state.json", R"({"balance": 1000.0, "trades": {
    "NEBU_USDT": {"entry_price": 0.05, "total_vol": 42, "total_margin": 1.0, "leverage": 20},
    "BTC_USDT": {"entry_price": 90000.0, "total_vol": 1, "total_margin": 5.0, "leverage": 20}}})"));
  ASSERT_FALSE(common::write_file_atomic(desk.data / "state.json", R"({"trades": {
    "NEBU_USDT": {"initial_margin": 1.0, "initial_vol": 42, "total_margin": 1.0, "total_vol": 42, "dca_count": 0,
                  "max_dca": 10, "vwap_entry": 0.05, "order_id": "DEMO-NEBU_USDT-42"},
    "BTC_USDT": {"initial_margin": 5.0, "initial_vol": 1, "total_margin": 5.0, "total_vol": 1, "dca_count": 0,
                 "max_dca": 10, "vwap_entry": 90000.0, "order_id": "DEMO-BTC_USDT-1"}}})"));

  // The session bus, and on it the accessibility bus that screen readers and programs meet on.
  Process session({dbus, "--session", "--nofork", "--print-address=3"},
                  {.out = root / "dbus.out", .err = root / "dbus.out", .fd3 = root / "dbus.address"});
  ASSERT_TRUE(wait_until([&] { return text_of(root / "dbus.address").find('\n') != std::string::npos; }, kStartLimit))
      << "no session bus: " << tail(root / "dbus.out");
  std::string address = text_of(root / "dbus.address");
  address.erase(address.find('\n'));
  const std::map<std::string, std::string> bus_env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                                                      {"DISPLAY", desk.display_name},
                                                      {"ASAN_OPTIONS", "detect_leaks=0"}};
  Process a11y_bus({launcher, "--launch-immediately"}, {.env = bus_env, .out = root / "a11y.out", .err = root / "a11y.out"});

  // The reader: its output, or nullopt when it failed (exit code in `code`).
  int step = 0;
  auto reader = [&](std::vector<std::string> args, int* code = nullptr) -> std::optional<std::string> {
    const fs::path out = root / ("reader" + std::to_string(++step) + ".out");
    args.insert(args.begin(), HALVO_ATSPI_CLIENT_BIN);
    Process run(args, {.env = bus_env, .out = out, .err = root / "reader.err"});
    const auto status = run.wait_exit(60s);
    const int rc = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    if (code) *code = rc;
    if (rc != 0) return std::nullopt;
    return text_of(out);
  };
  ASSERT_TRUE(wait_until([&] { return reader({"names"}).has_value(); }, kStartLimit))
      << "the accessibility bus did not come up: " << tail(root / "a11y.out") << tail(root / "reader.err");

  desk.env["DBUS_SESSION_BUS_ADDRESS"] = address;
  desk.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  desk.start();

  for (const std::string& sym : symbols) {
    int code = 0;
    const std::string question = "Close the position " + sym + " (";
    ASSERT_TRUE(wait_until([&] { return reader({"press", "Close " + sym}, &code).has_value(); }, kStartLimit))
        << "\"Close " << sym << "\" was not pressed (reader exit " << code << ")\n"
        << reader({"names"}).value_or("") << desk.report();
    std::string seen;
    ASSERT_TRUE(wait_until([&] {
      seen = reader({"names"}).value_or("");
      return seen.find(question) != std::string::npos;
    }, 60s)) << "no close question for " << sym << "\n" << seen << desk.report();
    // The question's own No, pressed the same way.
    ASSERT_TRUE(reader({"press", "No"}).has_value()) << seen;
    EXPECT_TRUE(wait_until([&] { return reader({"names"}).value_or(question).find(question) == std::string::npos; }, 60s))
        << "the question stayed after No" << desk.report();
  }
  // Both answered No: the trades stay open.
  const std::string account = text_of(desk.data / "demo_state.json");
  for (const std::string& sym : symbols) EXPECT_NE(account.find(sym), std::string::npos) << account;
}

}  // namespace
