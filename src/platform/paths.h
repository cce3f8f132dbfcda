#pragma once
// Where the program and its per-user data live, and process identity.
#include <cstdint>
#include <filesystem>

namespace platform {

namespace fs = std::filesystem;

// The folder under which the per-user data folder is made: LOCALAPPDATA when set (used
// unchanged), otherwise the user's home folder.
fs::path user_data_root();
// user_data_root() / "Brindeck" / "Halvo Demo".
fs::path data_folder();
// Folder of the running executable (Windows: the module's own path).
fs::path program_dir();
// Home folder (HOME, else the password database; Windows: USERPROFILE, else the profile
// folder the system names).
fs::path home_dir();

std::int64_t process_id();
std::uint64_t thread_id();
// True when a process with this id exists.
bool process_alive(std::int64_t pid);

}  // namespace platform
