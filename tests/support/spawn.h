#pragma once
// Starting a program under test as a shell would: default actions for the stop signals (this
// test process ignores SIGPIPE through its HTTP servers) and no blocked signals.
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/types.h>

namespace support {

// posix_spawn's result: 0, or the error number. `pid` is set on success.
inline int spawn_like_shell(pid_t& pid, std::string program, const posix_spawn_file_actions_t* fa,
                            char* const envp[]) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {program.data(), nullptr};
  const int rc = ::posix_spawn(&pid, program.c_str(), fa, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace support
