#pragma once
// Other processes: what runs under a process id, this process's own command line, and the
// start of a detached process (the relaunch).
// Linux reads /proc and starts through fork, setsid and exec; Windows uses the process
// image name and CreateProcessW with DETACHED_PROCESS.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A process could not be examined (ended meanwhile, access denied, damaged /proc text).
class ProcessInspectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessIdentity {
  std::string executable_name;    // file name of the running image, e.g. "halvo-console"
  std::vector<std::string> args;  // its command line; empty where the platform does not tell
};

// The identity of a live process. Throws ProcessInspectError when it is gone or cannot be read.
ProcessIdentity inspect_process(std::int64_t pid);

// The product word that names the program ("halvo" and "halvo-console").
inline constexpr std::string_view kProgramWord = "halvo";
// True when the identity is one of this program's: its executable name or the file name of
// its first argument holds the product word, in any case.
bool names_program(const ProcessIdentity& who);
// True when `pid` is another live instance of this program. Our own id is never one.
// Throws ProcessInspectError when the process exists but cannot be examined.
bool is_program_instance(std::int64_t pid);

// This process's command line (argv[0] first) and the path it reports as its executable.
std::vector<std::string> own_command_line();
std::string own_executable();

// Starts `program` with `args` as an independent process: its own session, standard streams
// on the null device, working folder `cwd` (inherited when empty). Returns once the program
// has been started; never waits for it, and leaves no child to reap. Throws
// std::system_error when it could not be started (the program cannot be run, say).
void start_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// The Windows command line for a program and its arguments, quoted so that the program's
// runtime splits it back into the same arguments.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);
// The arguments alone, quoted the same way (the parameters of a shell start).
std::string windows_arguments(const std::vector<std::string>& args);

}  // namespace platform
