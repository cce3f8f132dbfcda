#pragma once
// Exchange key stores: the protected key files ("mexc_keys.json", "okx_keys.json",
// "kraken_keys.json"), the older "credentials.dat" and the key lines of an old ".env".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace bot {

// Seal text for the current user / open it again. Throw on failure with the texts
// "Sealing failed: <what>" / "Unsealing failed: <what>" (platform/protect.h).
// The opened text must be valid UTF-8 (else std::runtime_error).
std::string _dpapi_encrypt(std::string_view plaintext);
std::string _dpapi_decrypt(std::string_view ciphertext);

// Reads a key file in either form (plain JSON text, or protected) and returns the parsed
// object. Throws std::runtime_error with a description that never quotes file content.
// A plain file holding a JSON object is sealed in place (the same text, protected); when that
// fails, a warning is logged and the record is still returned.
common::json read_key_file(const std::filesystem::path& p);

// True when the key file is in the protected form, after sealing a plain one that holds a
// readable record; false for a plain file that stays plain and for an unreadable file.
bool key_file_is_sealed(const std::filesystem::path& p);

bool load_api_credentials();
bool load_mexc_credentials();
bool save_mexc_credentials(const std::string& new_api_key, const std::string& new_api_secret);
void _cleanup_legacy_mexc_stores();

// The key start-up sequence of the engine load.
void run_key_startup_sequence();

// Folder whose ".env" the cleanup visits: the folder of the running executable.
std::filesystem::path legacy_env_folder();

namespace testing {
// Points the ".env" cleanup at another folder (tests never touch the program folder);
// nullopt restores the folder of the executable.
void set_legacy_env_folder(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace bot
