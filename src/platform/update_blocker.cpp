#include "platform/update_blocker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"
#include "platform/paths.h"
#include "platform/processes.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace platform {

namespace {

// The service start types as Windows numbers them, defined here because the command building also
// compiles where windows.h does not exist.
constexpr int kAutoStart = 2, kDemandStart = 3, kDisabled = 4;
// sc.exe's exit codes for a service that already is where the command would put it.
constexpr int kServiceNotActive = 1062, kServiceAlreadyRunning = 1056;

// Any type other than 2 and 4 comes out as "demand", including values outside the three constants.
const char* start_name(int type) {
  switch (type) {
    case kAutoStart: return "auto";
    case kDisabled: return "disabled";
    default: return "demand";
  }
}

// The order must follow UpdateAction: write_update_plan uses the action as an index here, and
// run_update_plan turns a position back into an action.
constexpr const char* kActionNames[] = {"block_updates", "restore_updates", "block_restart", "restore_restart"};

// An absent value becomes null, which keeps it distinct from 0 and false.
template <typename T>
common::json opt_json(const std::optional<T>& v) {
  return v ? common::json(*v) : common::json();
}

// Every name is written even when its value is null, because values_from rejects a plan in which
// one is missing. Names must be changed in both places together.
common::json values_json(const UpdateValues& v) {
  common::json j = common::json::object();
  j["wuauserv_start"] = opt_json(v.wuauserv_start);
  j["usosvc_start"] = opt_json(v.usosvc_start);
  j["wuauserv_running"] = opt_json(v.wuauserv_running);
  j["usosvc_running"] = opt_json(v.usosvc_running);
  j["no_auto_update"] = opt_json(v.no_auto_update);
  j["au_options"] = opt_json(v.au_options);
  j["no_auto_reboot"] = opt_json(v.no_auto_reboot);
  return j;
}

// Only numbers and truth values come from the file; anything else there is a damaged plan.
template <typename T>
std::optional<T> opt_from(const common::json& j, const char* name) {
  // at() throws when the name is missing, while a null is a valid "no value".
  const common::json& v = j.at(name);
  if (v.is_null()) return std::nullopt;
  // The type is checked before get, so 2.5 or "2" is refused instead of being left to a
  // conversion.
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw std::runtime_error(std::string("the plan's ") + name + " is not true or false");
  } else if (!v.is_number_integer()) {
    throw std::runtime_error(std::string("the plan's ") + name + " is not a whole number");
  }
  return v.get<T>();
}

UpdateValues values_from(const common::json& j) {
  UpdateValues v;
  v.wuauserv_start = opt_from<int>(j, "wuauserv_start");
  v.usosvc_start = opt_from<int>(j, "usosvc_start");
  v.wuauserv_running = opt_from<bool>(j, "wuauserv_running");
  v.usosvc_running = opt_from<bool>(j, "usosvc_running");
  v.no_auto_update = opt_from<long long>(j, "no_auto_update");
  v.au_options = opt_from<long long>(j, "au_options");
  v.no_auto_reboot = opt_from<long long>(j, "no_auto_reboot");
  return v;
}

}  // namespace

// Builds the list without running anything. `now` supplies the undo of each step; `saved` supplies
// the targets and matters only to the two restore actions.
std::vector<CommandStep> update_steps(UpdateAction action, const std::string& system_dir, const UpdateValues& now,
                                      const UpdateValues& saved) {
  const std::string sc = system_dir + "\\sc.exe", reg = system_dir + "\\reg.exe";
  const std::string pol = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
  const std::string au = pol + "\\AU";
  // "start=" and the type are separate arguments because sc.exe expects a space after the equals
  // sign.
  auto config = [&](const char* svc, int type) { return Command{sc, {"config", svc, "start=", start_name(type)}, {}}; };
  auto stop = [&](const char* svc) { return Command{sc, {"stop", svc}, {kServiceNotActive}}; };
  auto start = [&](const char* svc) { return Command{sc, {"start", svc}, {kServiceAlreadyRunning}}; };
  // A value set to `v`, or deleted where it had none.
  auto put = [&](const std::string& key, const char* name, std::optional<long long> v) {
    // Without /f, reg.exe asks before overwriting or deleting, and no one could answer in a
    // process without a console.
    if (v) return Command{reg, {"add", key, "/v", name, "/t", "REG_DWORD", "/d", std::to_string(*v), "/f"}, {}};
    return Command{reg, {"delete", key, "/v", name, "/f"}, {}};
  };

  std::vector<CommandStep> steps;
  // With target 1 and no value before, the step is an add whose undo is a delete; with no target
  // and 1 before, it is the reverse. An equal target and current value still make a step.
  auto value = [&](const std::string& key, const char* name, std::optional<long long> to, std::optional<long long> before) {
    if (!to && !before) return;  // already absent, and deleting a missing value fails
    steps.push_back({put(key, name, to), put(key, name, before)});
  };
  // Without a known start type there is no undo, rather than a guessed one.
  auto config_back = [&](const char* svc, std::optional<int> before) -> std::optional<Command> {
    if (!before) return std::nullopt;
    return config(svc, *before);
  };
  // Stops the service first, then disables it. The undo starts it again only if it was known to be
  // running; an unknown state counts as not running. Undone from last to first, the start type is
  // back before the start, which a disabled service would refuse.
  auto block_service = [&](const char* svc, std::optional<int> type, std::optional<bool> running) {
    steps.push_back({stop(svc), running.value_or(false) ? std::optional<Command>(start(svc)) : std::nullopt});
    steps.push_back({config(svc, kDisabled), config_back(svc, type)});
  };
  auto restore_service = [&](const char* svc, std::optional<int> to, std::optional<int> type,
                             std::optional<bool> running) {
    // Without a saved start type the service goes to demand start. With 2 saved and 4 now, the
    // step sets "auto" and its undo sets "disabled"; the start follows, since it works only once
    // the service is enabled.
    const int target = to.value_or(kDemandStart);
    steps.push_back({config(svc, target), config_back(svc, type)});
    if (target == kDisabled) return;  // a disabled service does not start
    // Only a service known to have been stopped is stopped again by the undo; one that was
    // running, or whose state is unknown, is left alone.
    steps.push_back({start(svc), running && !*running ? std::optional<Command>(stop(svc)) : std::nullopt});
  };

  switch (action) {
    // Gives six steps: stop and disable for each of the two services, then two policy values.
    case UpdateAction::block_updates:
      block_service("wuauserv", now.wuauserv_start, now.wuauserv_running);
      block_service("UsoSvc", now.usosvc_start, now.usosvc_running);
      value(au, "NoAutoUpdate", 1, now.no_auto_update);
      value(au, "AUOptions", 1, now.au_options);
      break;
    case UpdateAction::restore_updates:
      restore_service("wuauserv", saved.wuauserv_start, now.wuauserv_start, now.wuauserv_running);
      restore_service("UsoSvc", saved.usosvc_start, now.usosvc_start, now.usosvc_running);
      // If the value was absent before blocking and is 1 now, this deletes it, with an undo that
      // adds 1 again.
      value(au, "NoAutoUpdate", saved.no_auto_update, now.no_auto_update);
      value(au, "AUOptions", saved.au_options, now.au_options);
      break;
    case UpdateAction::block_restart:
      value(pol, "NoAutoRebootWithLoggedOnUsers", 1, now.no_auto_reboot);
      break;
    case UpdateAction::restore_restart:
      value(pol, "NoAutoRebootWithLoggedOnUsers", saved.no_auto_reboot, now.no_auto_reboot);
      break;
  }
  return steps;
}

// Both sets of values go into the plan because the elevated side does not read them from the
// system itself: it takes its undo commands from `now` and its restore targets from `saved`.
std::error_code write_update_plan(const std::filesystem::path& plan, UpdateAction action, const UpdateValues& now,
                                  const UpdateValues& saved) {
  common::json j = common::json::object();
  j["action"] = kActionNames[static_cast<int>(action)];
  j["now"] = values_json(now);
  j["saved"] = values_json(saved);
  return common::write_json_atomic(plan, j);
}

// The helper's exit code is used only when there is no readable report; otherwise the result comes
// from the report's own fields.
UpdateRunResult read_update_result(const std::filesystem::path& result, int helper_exit_code) {
  UpdateRunResult r;
  auto read = common::read_json_file(result);
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) {
    r.error = "the elevated run ended with exit code " + std::to_string(helper_exit_code) + " and left no report";
    return r;
  }
  try {
    const common::json& out = read.value;
    // A missing field counts as failure: not ok, exit code -1.
    r.ok = out.value("ok", false);
    r.exit_code = out.value("exit_code", -1);
    r.failed_command = out.value("failed_command", std::string());
    r.error = out.value("error", std::string());
    if (auto it = out.find("not_put_back"); it != out.end() && it->is_array())
      for (const auto& w : *it)
        if (w.is_string()) r.not_put_back.push_back(w.get<std::string>());
  } catch (const std::exception&) {
    // Starts over, so that fields read before the bad one do not survive, such as ok = true
    // followed by an exit code of the wrong type.
    r = UpdateRunResult{};
    r.error = "the report of the elevated run is damaged";
  }
  return r;
}

int run_update_plan(const std::filesystem::path& plan, const std::filesystem::path& result, CommandRunner& runner,
                    const std::string& system_dir) {
  SequenceResult r;
  try {
    auto read = common::read_json_file(plan);
    if (read.status != common::ReadStatus::ok || !read.value.is_object())
      throw std::runtime_error("the plan of the run cannot be read");
    const std::string name = read.value.at("action").get<std::string>();
    // Only the four listed names pass, so the cast below cannot produce an action outside the
    // enumeration.
    const auto* found = std::find(std::begin(kActionNames), std::end(kActionNames), name);
    if (found == std::end(kActionNames)) throw std::runtime_error("the plan names no known action");
    const auto action = static_cast<UpdateAction>(found - std::begin(kActionNames));
    // The commands are made here, from the action and plain values: a plan changed on disk
    // cannot make this side run anything else.
    r = run_all_or_nothing(runner, update_steps(action, system_dir, values_from(read.value.at("now")),
                                                values_from(read.value.at("saved"))));
  } catch (const std::exception& ex) {
    // Clears whatever was there, so the report shows a failed run with this message.
    r = SequenceResult{};
    r.error = std::string("the plan of the run is damaged: ") + ex.what();
  }
  common::json j = common::json::object();
  j["ok"] = r.ok;
  j["failed_command"] = r.failed_command;
  j["exit_code"] = r.exit_code;
  j["error"] = r.error;
  j["not_put_back"] = r.not_put_back;
  // The exit code tells only whether the report was written. Commands that failed still give 0,
  // with ok = false in the report.
  return common::write_json_atomic(result, j) ? 1 : 0;
}

namespace {

#if !defined(_WIN32)

// Nothing to block here: no process is ever started.
class NoUpdateBlocker final : public UpdateBlocker {
 public:
  bool available() const override { return false; }
  std::string unavailable_reason() const override { return kUpdateBlockerUnavailable; }
  UpdateStatus status() override { return {}; }
  // Ignores the action and answers with the same text as unavailable_reason.
  UpdateRunResult run(UpdateAction) override {
    UpdateRunResult r;
    r.error = kUpdateBlockerUnavailable;
    return r;
  }
};

#else

// Must name the same places as `pol` and `au` in update_steps; otherwise the values read here
// would not be those the commands change.
const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
const wchar_t* kAuKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
// How long one command, and the whole elevated run, may take.
constexpr DWORD kCommandWaitMs = 60000, kRunWaitMs = 600000;

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted, and an empty string gives an empty result.
std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::wstring system_dir() {
  wchar_t buf[MAX_PATH] = {0};
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // For a buffer that is too small the function returns the size it needs, so n >= MAX_PATH means
  // that nothing usable was written.
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// Each command as its own process, its arguments quoted for the C runtime, no console.
class ProcessRunner final : public CommandRunner {
 public:
  // Returns the command's exit code, whatever it is. It throws when the command does not start,
  // does not end in time or its code cannot be read.
  int run(const Command& c) override {
    const std::wstring app = widen(c.program);
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring line = widen(windows_command_line(c.program, c.args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si, &pi))
      throw std::runtime_error("could not be started (WinError " + std::to_string(GetLastError()) + ")");
    CloseHandle(pi.hThread);
    const DWORD wait = WaitForSingleObject(pi.hProcess, kCommandWaitMs);
    DWORD code = 1;
    // The code is asked for only after the process has ended; a running one would report
    // STILL_ACTIVE (259) as if it were a result.
    const BOOL got = wait == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
    if (wait != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    // The handle is closed before the throws below, so that the failure paths do not leak it.
    CloseHandle(pi.hProcess);
    if (wait != WAIT_OBJECT_0) throw std::runtime_error("did not end within " + std::to_string(kCommandWaitMs / 1000) + " s");
    if (!got) throw std::runtime_error("its exit code cannot be read");
    return static_cast<int>(code);
  }
};

// A DWORD policy value; nullopt when absent.
std::optional<DWORD> read_dword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  // Accepts only a REG_DWORD and reads the 64-bit registry view even from a 32-bit process. Any
  // failure gives nullopt, not just a missing value.
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr,
                            &value, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The two fields are filled by separate queries, so one can be known while the other is empty.
struct ServiceState {
  std::optional<DWORD> start_type;  // SERVICE_AUTO_START, ...
  std::optional<bool> running;
};

ServiceState service_state(const wchar_t* service) {
  ServiceState out;
  // Asks only for the right to connect, and below only for query rights, because this runs in the
  // process that is not elevated.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return out;
  if (SC_HANDLE svc = OpenServiceW(scm, service, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)) {
    DWORD needed = 0;
    // This call is expected to fail: it only reports how many bytes are needed, since the
    // structure is followed by strings of varying length.
    QueryServiceConfigW(svc, nullptr, 0, &needed);
    std::vector<unsigned char> buf(needed ? needed : 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed && QueryServiceConfigW(svc, cfg, needed, &needed)) out.start_type = cfg->dwStartType;
    SERVICE_STATUS st{};
    // Anything but fully stopped counts as running, including paused, starting and stopping.
    if (QueryServiceStatus(svc, &st)) out.running = st.dwCurrentState != SERVICE_STOPPED;
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return out;
}

std::optional<int> as_int(std::optional<DWORD> v) {
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<long long> as_long(std::optional<DWORD> v) {
  if (!v) return std::nullopt;
  return static_cast<long long>(*v);
}

// One snapshot with two uses: the undo values of this run and, when no saved file exists yet, the
// values to restore later.
UpdateValues current_values() {
  UpdateValues v;
  const ServiceState wu = service_state(L"wuauserv"), uso = service_state(L"UsoSvc");
  v.wuauserv_start = as_int(wu.start_type);
  v.wuauserv_running = wu.running;
  v.usosvc_start = as_int(uso.start_type);
  v.usosvc_running = uso.running;
  v.no_auto_update = as_long(read_dword(kAuKey, L"NoAutoUpdate"));
  v.au_options = as_long(read_dword(kAuKey, L"AUOptions"));
  v.no_auto_reboot = as_long(read_dword(kPolicyKey, L"NoAutoRebootWithLoggedOnUsers"));
  return v;
}

std::filesystem::path temp_file(const char* what) {
  // The process id separates running instances and the counter separates files within one: process
  // 4120 first makes "halvo-update-4120-1-plan.json", then "halvo-update-4120-2-result.json".
  static std::atomic<unsigned> counter{0};
  return std::filesystem::temp_directory_path() /
         ("halvo-update-" + std::to_string(process_id()) + "-" + std::to_string(++counter) + "-" + what + ".json");
}

class WindowsUpdateBlocker final : public UpdateBlocker {
 public:
  explicit WindowsUpdateBlocker(std::filesystem::path saved) : saved_(std::move(saved)) {}
  bool available() const override { return true; }
  std::string unavailable_reason() const override { return {}; }

  UpdateStatus status() override {
    UpdateStatus s;
    // Judged by wuauserv alone. If its start type cannot be read, the field keeps its default.
    if (auto t = service_state(L"wuauserv").start_type) s.updates_blocked = *t == SERVICE_DISABLED;
    // An absent value counts as 0, so not blocked.
    s.restart_blocked = read_dword(kPolicyKey, L"NoAutoRebootWithLoggedOnUsers").value_or(0) == 1;
    return s;
  }

  // The order matters: the values are read before anything changes, then stored if needed, then
  // loaded, so a first run already finds its own values as the saved ones. Exceptions become the
  // result's error text.
  UpdateRunResult run(UpdateAction action) override {
    UpdateRunResult r;
    try {
      const UpdateValues now = current_values();
      remember(now);
      const UpdateValues before = saved();
      // Only restore_restart can give an empty list, when the restart value is absent both now and
      // in the saved file; the other actions have at least one step.
      if (update_steps(action, narrow(system_dir()), now, before).empty()) {  // already as the action leaves it
        r.ok = true;
        r.exit_code = 0;
        return r;
      }
      return run_elevated(action, now, before);
    } catch (const std::exception& ex) {
      r.error = ex.what();
      return r;
    }
  }

 private:
  // The values before the first block, kept until a restore of both has run.
  void remember(const UpdateValues& now) {
    // An existing file is left alone. If the first block stored start type 2, a second one sees 4;
    // storing that would make a later restore keep the service disabled.
    if (std::filesystem::exists(saved_)) return;
    common::json j = common::json::object();
    // These names differ from those in the plan and must match the ones saved() looks up. The
    // running states are not stored, as no restore target uses them.
    auto put = [&](const char* name, auto v) { j[name] = v ? common::json(*v) : common::json(); };
    put("wuauserv", now.wuauserv_start);
    put("UsoSvc", now.usosvc_start);
    put("NoAutoUpdate", now.no_auto_update);
    put("AUOptions", now.au_options);
    put("NoAutoRebootWithLoggedOnUsers", now.no_auto_reboot);
    // Throwing here ends the run before any command, so settings that could not be stored are not
    // changed.
    if (auto ec = common::write_json_atomic(saved_, j))
      throw std::runtime_error("cannot keep the current update settings: " + ec.message());
  }

  UpdateValues saved() const {
    UpdateValues v;
    auto read = common::read_json_file(saved_);
    // An unreadable file gives no values at all; a restore then sets both services to demand start
    // and deletes the policy values that are present.
    if (read.status != common::ReadStatus::ok || !read.value.is_object()) return v;
    auto number = [&](const char* name) -> std::optional<long long> {
      auto it = read.value.find(name);
      // More lenient than opt_from: a missing name, a null or another type just means no value.
      if (it == read.value.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<long long>();
    };
    auto start = [&](const char* name) -> std::optional<int> {
      auto n = number(name);
      if (!n) return std::nullopt;
      return static_cast<int>(*n);
    };
    v.wuauserv_start = start("wuauserv");
    v.usosvc_start = start("UsoSvc");
    v.no_auto_update = number("NoAutoUpdate");
    v.au_options = number("AUOptions");
    v.no_auto_reboot = number("NoAutoRebootWithLoggedOnUsers");
    return v;
  }

  // One elevation for the whole list: this program starts itself elevated as the helper,
  // which runs the commands one by one and writes how it went.
  static UpdateRunResult run_elevated(UpdateAction action, const UpdateValues& now, const UpdateValues& before) {
    UpdateRunResult r;
    const auto plan = temp_file("plan"), result = temp_file("result");
    // Deletes both files on every way out, including a throw. The error_code form keeps the
    // destructor from throwing, and a result file that was never written is no error.
    struct Cleanup {
      std::filesystem::path a, b;
      ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove(a, ec);
        std::filesystem::remove(b, ec);
      }
    } cleanup{plan, result};
    if (auto ec = write_update_plan(plan, action, now, before)) throw std::runtime_error("cannot write the plan: " + ec.message());

    const std::wstring exe = widen(own_executable());
    // Holds the arguments only, as the program goes in lpFile. Together with its own name the
    // helper sees four entries, the number run_update_helper insists on.
    const std::wstring params = widen(windows_arguments({kUpdateHelperFlag, narrow(plan.wstring()), narrow(result.wstring())}));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS provides the process handle to wait on; NOASYNC makes the call finish its
    // work before it returns.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    // This verb brings up the system's elevation prompt. If the user declines, the call fails and
    // the branch below reports the error number.
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
      r.error = "the elevated run did not start (error " + std::to_string(GetLastError()) + ")";
      return r;
    }
    const DWORD wait = WaitForSingleObject(info.hProcess, kRunWaitMs);
    DWORD code = 1;
    if (wait == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    if (wait != WAIT_OBJECT_0) {
      r.error = "the elevated run did not end within " + std::to_string(kRunWaitMs / 1000) + " s";
      return r;
    }
    // The report is read before the cleanup guard deletes it, since the return value is built
    // before destructors run.
    return read_update_result(result, static_cast<int>(code));
  }

  std::filesystem::path saved_;
};

#endif

}  // namespace

std::optional<int> run_update_helper(const std::vector<std::string>& args) {
  // nullopt means an ordinary start, so the caller carries on as usual. args[0] is the program
  // itself, hence the flag is looked for at index 1.
  if (args.size() < 2 || args[1] != kUpdateHelperFlag) return std::nullopt;
#if defined(_WIN32)
  // 2 marks a malformed call, distinct from the 0 and 1 of run_update_plan; no file has been
  // touched at this point.
  if (args.size() != 4) return 2;
  ProcessRunner runner;
  // The arguments are UTF-8; a path made from narrow text would read them in the ANSI code page.
  return run_update_plan(std::filesystem::path(widen(args[2])), std::filesystem::path(widen(args[3])), runner,
                         narrow(system_dir()));
#else
  return 2;  // only Windows has the commands
#endif
}

std::shared_ptr<UpdateBlocker> system_update_blocker(const std::filesystem::path& saved_values) {
#if defined(_WIN32)
  // The path is where the values from before the first run are kept; using another path later
  // would lose sight of them.
  return std::make_shared<WindowsUpdateBlocker>(saved_values);
#else
  (void)saved_values;
  return std::make_shared<NoUpdateBlocker>();
#endif
}

}  // namespace platform
