#pragma once
// Starting a program under test as a shell would: default actions for the stop signals (this
// test process ignores SIGPIPE through its HTTP servers) and no blocked signals.
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace support {

// posix_spawn's result: 0, or the error number. `pid` is set on success. argv[0] is the
// program's path.
inline int spawn_like_shell(pid_t& pid, std::vector<std::string> argv, const posix_spawn_file_actions_t* fa,
                            char* const envp[]) {
  if (argv.empty()) return EINVAL;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, args[0], fa, &attr, args.data(), envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

inline int spawn_like_shell(pid_t& pid, std::string program, const posix_spawn_file_actions_t* fa,
                            char* const envp[]) {
  return spawn_like_shell(pid, std::vector<std::string>{std::move(program)}, fa, envp);
}

}  // namespace support
