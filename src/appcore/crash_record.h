#pragma once
// The record an uncaught error appends to "crash.log", and the text of the crash box.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace appcore {

// "\n" + 60 "=" + "\n" + local "YYYY-MM-DD HH:MM:SS[.ffffff]" + "\n" + entries + "\n".
// Each entry is one call of the trace or the error line, and ends in a line feed.
std::string crash_record(std::chrono::system_clock::time_point when, const std::vector<std::string>& entries);
// "Onverwachte fout:\n\n" + the entries joined with one extra line feed.
std::string crash_box_text(const std::vector<std::string>& entries);
// data folder / "crash.log", worked out afresh from the environment.
std::filesystem::path crash_log_path();
// Appends one record; false when the file could not be written. Never throws.
bool append_crash_record(const std::vector<std::string>& entries) noexcept;

}  // namespace appcore
