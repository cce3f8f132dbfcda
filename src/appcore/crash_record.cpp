/*
 * Turns the entries of an uncaught error into a log record and into the text of a message box.
 * append_crash_record joins the steps: it stamps the current time, builds the record, works out
 * the path and appends.
 */
#include "appcore/crash_record.h"

#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "bot/core/data_paths.h"
#include "platform/paths.h"

namespace appcore {

std::string crash_record(std::chrono::system_clock::time_point when, const std::vector<std::string>& entries) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(when);
  // The cast to seconds cuts toward zero, so a time before the epoch would leave a negative rest;
  // it is clamped to 0.
  auto micros = duration_cast<microseconds>(when - secs).count();
  if (micros < 0) micros = 0;
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string stamp = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A whole second gets no fraction: the stamp is then 19 characters long, otherwise 26.
  if (micros) stamp += fmt::format(".{:06}", micros);
  std::string out = "\n" + std::string(60, '=') + "\n" + stamp + "\n";
  for (const auto& p : entries) out += p;
  out += "\n";
  return out;
}

std::string crash_box_text(const std::vector<std::string>& entries) {
  std::string out = "Onverwachte fout:\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "\n";
    out += entries[i];
  }
  return out;
}

std::filesystem::path crash_log_path() { return bot::data_paths(platform::data_folder()).CRASH_LOG; }

bool append_crash_record(const std::vector<std::string>& entries) noexcept {
  try {
    const std::string rec = crash_record(std::chrono::system_clock::now(), entries);
    std::ofstream out(crash_log_path(), std::ios::binary | std::ios::app);
    out << rec;
    // Flushing first lets a failed write show in the stream state returned below.
    out.flush();
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

}  // namespace appcore
