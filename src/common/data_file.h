#pragma once
// The one way the program reads, sets aside and writes its data files.
// Reading: the whole text, refused past a size cap; a folder or other non-file is reported.
// Damaged files: moved aside as "<stem>.corrupt_<YYYYmmdd_HHMMSS>[_n]<ext>" in the same folder,
// never over an earlier copy, before anything may replace them.
// Writing: a uniquely named temp file in the same folder (created with its final access
// rights before any data goes in), written, closed, then renamed over the target.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json.h"

namespace common {

namespace fs = std::filesystem;

// Largest data file read; far above any file the program writes itself.
inline constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t{256} << 20;

// Outcome of reading a data file.
enum class ReadStatus { ok, missing, unreadable, invalid };

struct TextRead {
  ReadStatus status = ReadStatus::missing;  // ok, missing or unreadable
  std::string text;
  std::string error;  // short description, never file content
};
// Reads a whole file. A folder, a device or pipe, a file larger than `max_bytes` and any
// read failure count as unreadable.
TextRead read_text_file(const fs::path& p, std::uintmax_t max_bytes = kMaxDataFileBytes);

// Reads a whole file; nullopt when it is missing or unreadable (see read_text_file).
std::optional<std::string> read_file(const fs::path& p, std::uintmax_t max_bytes = kMaxDataFileBytes);

struct JsonRead {
  ReadStatus status = ReadStatus::missing;
  json value;
  std::string error;  // short description, never file content
};
JsonRead read_json_file(const fs::path& p);

// Moves a damaged file aside as "<stem>.corrupt_<YYYYmmdd_HHMMSS><ext>" in the same folder
// ("_1", "_2", ... added when that name is taken; an existing copy is never replaced).
// Only a file (or a link) is moved; a folder or device in its place is not. Returns the new
// path, or nullopt when the move failed or was not made.
std::optional<fs::path> move_aside_corrupt(const fs::path& p);

// A data file that must hold one kind of JSON value (an object or a list). A file that is
// unreadable, not JSON or of another kind is damaged: it is moved aside before anything may
// replace it. `value` holds the content when the file was good; `kept_as` names the copy of a
// damaged file; `stuck` says a damaged file could not be moved aside (do not overwrite it).
struct DataFileRead {
  std::optional<json> value;
  std::optional<fs::path> kept_as;
  bool stuck = false;
  std::string error;  // why the file counts as damaged, never its content
};
DataFileRead read_data_file(const fs::path& p, json::value_t kind);
// The same with the caller's test of the content: `problem` returns why a parsed value is
// unusable, or "" when it is good.
using ContentCheck = std::function<std::string(const json& value)>;
DataFileRead read_data_file(const fs::path& p, const ContentCheck& problem);

// Sets a damaged file aside before it is replaced. `kept_as` is empty when there was nothing
// to move (the file is gone); `stuck` says it is still there (do not overwrite it).
struct SetAside {
  std::optional<fs::path> kept_as;
  bool stuck = false;
};
SetAside set_aside_damaged(const fs::path& p);

struct WriteOptions {
  // Prefix of the temp file name; default "." + file name + ".".
  std::string temp_prefix;
  std::string temp_suffix = ".tmp";
  // The whole temp file name, for a caller that makes it unique itself (prefix and suffix
  // are then unused).
  std::string temp_name;
  // Mode 0600, set on the temp file before any data is written: the content is never
  // readable by others, not even for a moment.
  bool owner_only = false;
  // The file keeps the access rights of the one it replaces (set before any data goes in);
  // `owner_only` wins over it.
  bool keep_mode = true;
  // An existing target the user made read-only is left alone: the write returns
  // std::errc::read_only_file_system.
  bool refuse_read_only = false;
  // The data and the rename reach the disk before the write reports success.
  bool flush_to_disk = false;
  // Only creates the file: an existing target is left as it is and the write returns
  // std::errc::file_exists.
  bool create_only = false;
  // Tries and pause between tries when the final rename is refused.
  int rename_tries = 1;
  double rename_pause_s = 0.2;
  // Runs once the temp file is complete, before the first rename (to keep a copy of the old
  // file, say). An error it returns ends the write: the temp file is removed, the target left
  // alone, and the error returned.
  std::function<std::error_code()> before_rename;
};

// Writes bytes to a unique temp file beside `target` and renames it over `target`.
// The temp file is removed when anything fails. Returns the error (empty on success).
std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& opt = {});
std::error_code write_json_atomic(const fs::path& target, const json& j, bool ascii = true,
                                  const WriteOptions& opt = {});

// Replaceable rename, so tests can make the file system refuse a rename. The hook also
// answers for the moves aside and the create-only writes.
using RenameFn = std::function<std::error_code(const fs::path& from, const fs::path& to)>;
std::error_code rename_path(const fs::path& from, const fs::path& to);
void set_rename_hook(RenameFn fn);  // empty function restores the real rename

// True when `p` is a file the user made read-only: no write bit at all, none for its owner
// when that is this process's user, or none that lets this process write. Root may write any
// file, so the bits are what tells the user's wish.
bool is_read_only(const fs::path& p);

// Replaceable step of every atomic write, run once the temp file `temp` is complete and before
// it replaces `target`; tests use it to hold a write (a slow disk) or watch the writes.
using WriteHookFn = std::function<void(const fs::path& temp, const fs::path& target)>;
void set_write_hook(WriteHookFn fn);  // empty function: no hook

// Unique temp name in the folder of `target`.
fs::path unique_temp_path(const fs::path& target, std::string_view prefix, std::string_view suffix);

}  // namespace common
