// halvo-console: the engine's headless run in a terminal. Ctrl+C (SIGINT) and SIGTERM end it
// cleanly: the scan wait and a pending trade question are cut short, the stop lines are
// logged, every thread is joined and the program exits with 0.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>

#include "brokers/factory.h"
#include "console_app.h"
#include "platform/instance_lock.h"
#include "terminal_input.h"

namespace {

// Started with standard input, output or error closed (a service, `<&-`), the pipes below
// would take those numbers: the proposal reader would poll the signal pipe and swallow the
// signals, and console lines would be read as signals. /dev/null keeps 0-2 taken.
void reserve_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd < 0 || null_fd == fd) continue;
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
}

// The signal handler only writes one byte here; a watcher thread does the rest.
int g_signal_pipe[2] = {-1, -1};
constexpr char kSignalled = 1;
constexpr char kQuit = 0;

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  const char c = kSignalled;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
  errno = saved;
}

bool install_stop_signals() {
  if (::pipe(g_signal_pipe) != 0) return false;
  for (int fd : g_signal_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(g_signal_pipe[1], F_SETFL, ::fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// Turns the first signal into a stop request. A second one ends the process at once, for a
// stop that hangs on a slow exchange request.
void watch_signals(std::stop_source stop) {
  bool stopping = false;
  for (;;) {
    char c = kQuit;
    const ssize_t n = ::read(g_signal_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kQuit) return;
    if (stopping) std::_Exit(0);
    stopping = true;
    stop.request_stop();
  }
}

}  // namespace

int main() {
  reserve_standard_fds();  // before any descriptor is opened
  // Writing to a closed standard output gives an error to ignore, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::stop_source stop;
  if (!install_stop_signals()) {
    std::fprintf(stderr, "Cannot install the stop signals\n");
    return 1;
  }
  std::thread watcher(watch_signals, stop);
  auto end_watcher = [&] {
    const char c = kQuit;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
    watcher.join();
  };

  // One engine per data folder, shared with the window program: two would book every close
  // twice in the same paper account. Released when main returns.
  platform::InstanceLock lock(platform::default_lock_options());
  if (const auto taken = lock.acquire(); !taken.acquired()) {
    if (taken.status == platform::LockResult::Status::already_running)
      platform::show_already_running(taken.holder_pid);
    else
      std::fprintf(stderr, "%s\n", taken.error.c_str());
    end_watcher();
    return 1;
  }

  int code = 0;
  {
    console::InterruptibleInput input(STDIN_FILENO, stop.get_token());
    code = console::run_console(input, std::cout, stop.get_token(), brokers::build_active_exchange);
  }
  end_watcher();
  return code;
}
