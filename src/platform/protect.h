#pragma once
// Per-user protection of small secrets (exchange keys, the notifier token).
// Windows: the system's data protection for the current user (no extra entropy, the
// description "Halvo API credentials"); the blob is the system's own, so an older
// "credentials.dat" opens as well.
// Elsewhere: bytes are sealed with AES-256-GCM under a random key kept in a file that only
// the current user can read (mode 0600), outside the data folder, created on first use.
// A sealed blob starts with "HPB1".
// Neither form starts with white space or "{", so a sealed blob is told apart from a plain
// JSON text. A blob opens only on the kind of system that sealed it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ProtectError : public std::runtime_error {
 public:
  ProtectError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Seals the bytes for the current user. Throws ProtectError ("Sealing failed: <what>", e.g.
// the key file cannot be created or is damaged; Windows: "CryptProtectData failed (WinError
// <n>)" with code() n) on failure.
std::string protect_data(std::string_view plain);
// Opens a sealed blob made by protect_data for the same user. Throws ProtectError
// ("Unsealing failed: <what>": the key file cannot be read, the data is not sealed, or it is
// damaged or sealed for another user). code() is the errno value behind it (EBADMSG for data
// that does not open). Windows: "CryptUnprotectData failed (WinError <n>)", code() n.
std::string unprotect_data(std::string_view sealed);

// Location of the user's key file: HALVO_PROTECT_KEY_FILE when set, else
// $XDG_CONFIG_HOME (or ~/.config) / "brindeck-halvo" / "user.key". Empty on Windows, which
// keeps no key file.
std::filesystem::path protect_key_file();

}  // namespace platform
