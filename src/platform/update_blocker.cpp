#include "platform/update_blocker.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"
#endif

namespace platform {

namespace {

#if !defined(_WIN32)

// Nothing to block here: no process is ever started.
class NoUpdateBlocker final : public UpdateBlocker {
 public:
  bool available() const override { return false; }
  std::string unavailable_reason() const override { return kUpdateBlockerUnavailable; }
  UpdateStatus status() override { return {}; }
  UpdateRunResult run(UpdateAction) override {
    UpdateRunResult r;
    r.error = kUpdateBlockerUnavailable;
    return r;
  }
};

#else

const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
const wchar_t* kAuKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";

std::wstring system_dir() {
  wchar_t buf[MAX_PATH] = {0};
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// A DWORD policy value; nullopt when absent.
std::optional<DWORD> read_dword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr,
                            &value, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The start type of a service (SERVICE_AUTO_START, ...); nullopt when it cannot be read.
std::optional<DWORD> start_type(const wchar_t* service) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return std::nullopt;
  std::optional<DWORD> out;
  if (SC_HANDLE svc = OpenServiceW(scm, service, SERVICE_QUERY_CONFIG)) {
    DWORD needed = 0;
    QueryServiceConfigW(svc, nullptr, 0, &needed);
    std::vector<unsigned char> buf(needed ? needed : 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed && QueryServiceConfigW(svc, cfg, needed, &needed)) out = cfg->dwStartType;
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return out;
}

// "sc config" start names for the start types a restore can put back.
const char* start_name(DWORD type) {
  switch (type) {
    case SERVICE_AUTO_START: return "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "demand";
  }
}

class WindowsUpdateBlocker final : public UpdateBlocker {
 public:
  explicit WindowsUpdateBlocker(std::filesystem::path saved) : saved_(std::move(saved)) {}
  bool available() const override { return true; }
  std::string unavailable_reason() const override { return {}; }

  UpdateStatus status() override {
    UpdateStatus s;
    if (auto t = start_type(L"wuauserv")) s.updates_blocked = *t == SERVICE_DISABLED;
    s.restart_blocked = read_dword(kPolicyKey, L"NoAutoRebootWithLoggedOnUsers").value_or(0) == 1;
    return s;
  }

  UpdateRunResult run(UpdateAction action) override {
    UpdateRunResult r;
    try {
      remember_current();
      const std::string cmd = command_for(action);
      return run_elevated(cmd);
    } catch (const std::exception& ex) {
      r.error = ex.what();
      return r;
    }
  }

 private:
  // The values before the first block, kept until a restore of both has run.
  void remember_current() {
    if (std::filesystem::exists(saved_)) return;
    common::json j = common::json::object();
    auto put = [&](const char* name, std::optional<DWORD> v) { j[name] = v ? common::json(*v) : common::json(); };
    put("wuauserv", start_type(L"wuauserv"));
    put("UsoSvc", start_type(L"UsoSvc"));
    put("NoAutoUpdate", read_dword(kAuKey, L"NoAutoUpdate"));
    put("AUOptions", read_dword(kAuKey, L"AUOptions"));
    put("NoAutoRebootWithLoggedOnUsers", read_dword(kPolicyKey, L"NoAutoRebootWithLoggedOnUsers"));
    if (auto ec = common::write_json_atomic(saved_, j))
      throw std::runtime_error("cannot keep the current update settings: " + ec.message());
  }

  common::json saved() const {
    auto read = common::read_json_file(saved_);
    return read.status == common::ReadStatus::ok && read.value.is_object() ? read.value : common::json::object();
  }

  // One fixed command line: absolute tool paths, only numbers and fixed names in it.
  std::string command_for(UpdateAction action) const {
    const std::string sys = narrow(system_dir());
    const std::string sc = "\"" + sys + "\\sc.exe\"", reg = "\"" + sys + "\\reg.exe\"";
    const std::string au = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
    const std::string pol = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
    auto set_dword = [&](const std::string& key, const char* name, long long v) {
      return reg + " add " + key + " /v " + name + " /t REG_DWORD /d " + std::to_string(v) + " /f";
    };
    auto put_back = [&](const std::string& key, const char* name, long long fallback_delete) {
      common::json s = saved();
      auto it = s.find(name);
      if (it != s.end() && it->is_number_integer()) return set_dword(key, name, it->get<long long>());
      (void)fallback_delete;
      return reg + " delete " + key + " /v " + name + " /f";
    };
    auto service_back = [&](const char* svc) {
      common::json s = saved();
      auto it = s.find(svc);
      DWORD t = it != s.end() && it->is_number_integer() ? static_cast<DWORD>(it->get<long long>()) : SERVICE_DEMAND_START;
      return sc + " config " + svc + " start= " + start_name(t);
    };
    switch (action) {
      case UpdateAction::block_updates:
        return sc + " stop wuauserv & " + sc + " config wuauserv start= disabled & " + sc + " stop UsoSvc & " + sc +
               " config UsoSvc start= disabled & " + set_dword(au, "NoAutoUpdate", 1) + " & " +
               set_dword(au, "AUOptions", 1);
      case UpdateAction::restore_updates:
        return service_back("wuauserv") + " & " + sc + " start wuauserv & " + service_back("UsoSvc") + " & " + sc +
               " start UsoSvc & " + put_back(au, "NoAutoUpdate", 0) + " & " + put_back(au, "AUOptions", 0);
      case UpdateAction::block_restart:
        return set_dword(pol, "NoAutoRebootWithLoggedOnUsers", 1);
      case UpdateAction::restore_restart:
        return put_back(pol, "NoAutoRebootWithLoggedOnUsers", 0);
    }
    return {};
  }

  static std::string narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
  }
  static std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n);
    return out;
  }

  // Runs cmd.exe (absolute path) elevated on `line` and waits for its exit code.
  static UpdateRunResult run_elevated(const std::string& line) {
    UpdateRunResult r;
    const std::wstring cmd = system_dir() + L"\\cmd.exe";
    const std::wstring params = L"/d /c " + widen(line);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = cmd.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
      r.error = "the elevated command did not start (error " + std::to_string(GetLastError()) + ")";
      return r;
    }
    DWORD wait = WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 1;
    if (wait == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    if (wait != WAIT_OBJECT_0) {
      r.error = "the elevated command did not end within 120 s";
      return r;
    }
    r.exit_code = static_cast<int>(code);
    r.ok = code == 0;
    if (!r.ok) r.error = "exit code " + std::to_string(code);
    return r;
  }

  std::filesystem::path saved_;
};

#endif

}  // namespace

std::shared_ptr<UpdateBlocker> system_update_blocker(const std::filesystem::path& saved_values) {
#if defined(_WIN32)
  return std::make_shared<WindowsUpdateBlocker>(saved_values);
#else
  (void)saved_values;
  return std::make_shared<NoUpdateBlocker>();
#endif
}

}  // namespace platform
