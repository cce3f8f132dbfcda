#pragma once
// The monitors' one-line status per cycle on standard output. The window edition has no
// visible console, so writing it never fails; tests catch the lines instead.
#include <functional>
#include <string>

namespace bot {

// Writes the line (a line end added) to standard output, or to the installed sink.
void emit_status_line(const std::string& line) noexcept;

// Replaces standard output for status lines; an empty function restores it.
void set_status_line_sink(std::function<void(const std::string& line)> sink);

}  // namespace bot
