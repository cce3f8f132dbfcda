/*
 * Starts another instance of the program from its own command line. halvo_relaunch makes the first
 * argument absolute, asks relaunch_candidates for the programs to try, and gives each one to the
 * toolkit's start, if there is one, and then to the direct start. The first success ends the
 * search. Notes on the attempts gather in memory and reach the debug log only when nothing
 * started.
 */
#include "platform/relaunch.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "common/data_file.h"
#include "common/json.h"
#include "common/threads.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string repr(const std::string& s) { return common::dump_json(common::json(s), false, -1); }
std::string repr(const std::vector<std::string>& v) { return common::dump_json(common::json(v), false, -1); }
const char* py_bool(bool b) { return b ? "True" : "False"; }

// Ignores case, so "HALVO.EXE" counts. The unsigned char parameter matters because tolower is
// undefined for negative values.
bool ends_with_exe(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".exe";
}

// The error_code form makes a missing or unreadable path give false instead of throwing.
bool is_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// Resolves against the current folder, not the search path: in /opt, "./bin/../halvo" becomes
// "/opt/halvo". A bare command name may therefore give a path that is no file, which
// relaunch_candidates then skips.
std::string absolute_argv0(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return {};
  std::error_code ec;
  fs::path abs = fs::absolute(argv.front(), ec);
  return ec ? std::string() : abs.lexically_normal().string();
}

}  // namespace

RelaunchSetup default_relaunch_setup() {
  RelaunchSetup s;
  s.argv = own_command_line();
  s.executable = own_executable();
  s.debug_log = data_folder() / "relaunch_debug.log";
  return s;
}

std::vector<RelaunchCandidate> relaunch_candidates(const std::string& argv0, const std::string& executable,
                                                   const std::vector<std::string>& argv, bool packaged) {
  std::vector<std::string> extra;
  // Drops the program name and any earlier flag, so the flag does not pile up over repeated
  // relaunches: {"halvo", "--relaunch", "-x"} gives {"--relaunch", "-x"}.
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] != kRelaunchFlag) extra.push_back(argv[i]);
  std::vector<std::string> flagged{kRelaunchFlag};
  flagged.insert(flagged.end(), extra.begin(), extra.end());

  std::vector<RelaunchCandidate> out;
  if (packaged) {
    // The program's own path first: the reported executable path can name a file that only
    // exists where the program was built.
    for (const auto& path : {argv0, executable}) {
      if (!is_file(path)) continue;
      RelaunchCandidate c{path, flagged};
      // When both paths are the same text, one candidate remains.
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    }
  }
  // Also reached for a packaged program when neither path is a file. Host "/usr/bin/host" with
  // "/app/main" runs as `/usr/bin/host /app/main --relaunch` plus the other arguments.
  if (out.empty() && !executable.empty() && !argv0.empty()) {
    // The running host starts the program file again.
    std::vector<std::string> args{argv0};
    args.insert(args.end(), flagged.begin(), flagged.end());
    out.push_back({executable, std::move(args)});
  }
  return out;
}

bool halvo_relaunch(const RelaunchSetup& setup) {
  std::vector<std::string> lines;
  try {
    const std::string argv0 = absolute_argv0(setup.argv);
    // A first argument ending in .exe overrides a false `packaged` flag.
    const bool packaged = setup.packaged || ends_with_exe(argv0);
    lines.push_back(std::string("frozen=") + py_bool(packaged) + " executable=" + repr(setup.executable) +
                    " argv0=" + repr(argv0) + " argv=" + repr(setup.argv));
    const auto candidates = relaunch_candidates(argv0, setup.executable, setup.argv, packaged);

    // The first candidate's folder serves for all attempts; it stays empty when that folder does
    // not exist.
    std::string cwd;
    if (!candidates.empty()) {
      std::error_code ec;
      fs::path dir = fs::path(candidates.front().program).parent_path();
      if (!dir.empty() && fs::is_directory(dir, ec)) cwd = dir.string();
    }

    for (const auto& c : candidates) {
      if (setup.toolkit_start) {
        // A toolkit start that throws or returns false is noted, and the same candidate then goes
        // to the direct start.
        try {
          const bool ok = setup.toolkit_start(c.program, c.args, cwd);
          lines.push_back("QProcess " + repr(c.program) + " args=" + repr(c.args) + " cwd=" + repr(cwd) +
                          " -> " + py_bool(ok));
          if (ok) return true;
        } catch (...) {
          lines.push_back("QProcess " + repr(c.program) + " EXC " +
                          repr(common::exception_message(std::current_exception())));
        }
      }
      // The direct start reports failure only by throwing, so coming back normally counts as
      // started.
      try {
        if (setup.direct_start)
          setup.direct_start(c.program, c.args, cwd);
        else
          start_detached(c.program, c.args, cwd);
        lines.push_back("subprocess " + repr(c.program) + " -> ok");
        return true;
      } catch (...) {
        lines.push_back("subprocess " + repr(c.program) + " EXC " +
                        repr(common::exception_message(std::current_exception())));
      }
    }
  } catch (...) {
    lines.push_back("EXC " + repr(common::exception_message(std::current_exception())));
  }

  // A separate try, so that trouble with the log cannot escape either; the caller still gets
  // false.
  try {
    std::string text = "HERSTART MISLUKT — alle pogingen:";
    for (const auto& l : lines) text += "\n" + l;
    (void)common::write_file_atomic(setup.debug_log, text);
  } catch (...) {
  }
  return false;
}

}  // namespace platform
