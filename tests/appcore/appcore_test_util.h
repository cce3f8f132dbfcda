/*
 * Writes and reads small files, lists names by prefix, and supplies a failing rename for tests of
 * file replacement. A test that installs a hook such as refuse_rename holds a RenameHookGuard,
 * which clears the hook on scope exit, even after a failed ASSERT.
 */
#pragma once
// Small file helpers shared by the appcore tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/data_file.h"
#include "common/json.h"

namespace appcore_test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string slurp(const fs::path& p) { return common::read_file(p).value_or("<missing>"); }

// Names in `dir` that begin with `prefix`.
inline std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

struct RenameHookGuard {
  ~RenameHookGuard() { common::set_rename_hook({}); }
};

inline std::error_code refuse_rename(const fs::path&, const fs::path&) {
  return std::make_error_code(std::errc::permission_denied);
}

}  // namespace appcore_test
