#pragma once
// Local time for tests: a time-zone scope and local ISO time stamps.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/isotime.h"

namespace support {

// Sets TZ for the life of the scope and restores it (or its absence) afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// A local time stamp "YYYY-MM-DDTHH:MM:SS" as a time point; the text must be valid.
inline common::SysTime local(const char* iso) { return common::parse_iso_local(iso).value(); }

}  // namespace support
