// A stand-in for the program in the platform tests. Its name holds the product word, so a
// running copy counts as a live instance.
//   halvo-test-helper wait              runs until its standard input closes
//   halvo-test-helper hold-lock <file>  holds the instance lock on <file> the way the window
//                                       program does, prints "held" or "refused <pid>", then
//                                       runs until its standard input closes
//   defer-stop <file>                   the same, with the stop signals handed to its loop
//                                       as the window program does: prints "stop <signal>"
//                                       for each one that reaches the loop and runs on
//   anything else, with HALVO_HELPER_RECORD set: writes its arguments, working folder and
//                                       process id as JSON to that file and ends
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"

namespace {

void wait_for_stdin_eof() {
  char buf[64];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
}

// Runs until standard input closes, reporting each stop signal that arrives on `stop_fd`.
void serve_stop_requests(int stop_fd) {
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // A short timeout, not an endless wait: ThreadSanitizer runs a handler of a signal that came
    // just before the poll only at its next intercepted call.
    if (::poll(p, 2, 100) < 0) continue;
    if (p[1].revents & POLLIN) {
      unsigned char sig = 0;
      while (::read(stop_fd, &sig, 1) == 1) std::printf("stop %d\n", sig);
      std::fflush(stdout);
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(60);  // never outlives a test run that forgot it
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "wait") {
    wait_for_stdin_eof();
    return 0;
  }
  if (args.size() == 2 && (args[0] == "hold-lock" || args[0] == "defer-stop")) {
    platform::LockOptions opt;
    opt.file = args[1];
    const auto r = platform::hold_instance_lock_for_process(opt);
    // Handed over before "held", so a signal sent on that line finds the loop's handler.
    const int stop_fd = r.acquired() && args[0] == "defer-stop" ? platform::defer_stop_signals() : -1;
    if (r.acquired())
      std::printf("held\n");
    else
      std::printf("refused %lld\n", static_cast<long long>(r.holder_pid));
    std::fflush(stdout);
    if (!r.acquired()) return 1;
    if (args[0] == "defer-stop") {
      if (stop_fd < 0) return 3;
      serve_stop_requests(stop_fd);
      return 0;
    }
    wait_for_stdin_eof();
    return 0;
  }
  if (const char* record = std::getenv("HALVO_HELPER_RECORD")) {
    std::error_code ec;
    common::json j = {{"args", args},
                      {"cwd", std::filesystem::current_path(ec).string()},
                      {"pid", platform::process_id()}};
    return common::write_json_atomic(record, j) ? 1 : 0;
  }
  return 2;
}
