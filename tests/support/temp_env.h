#pragma once
// A temporary data folder and user key file for one test, with a freshly loaded engine.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points LOCALAPPDATA, HOME and the protection key file at a temp folder and reloads the
// engine there. The data folder is root()/"Brindeck"/"Halvo Demo".
class EngineEnv {
 public:
  EngineEnv();
  ~EngineEnv();
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path data() const;

 private:
  TempDir tmp_;
};

// Collects every engine log line as "LEVEL|message" while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  size_t count(const std::string& fragment) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace support
