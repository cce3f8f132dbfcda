/*
 * Moves the notifier's token and chat id between their key file and the program. Loading and
 * reading share read_key_file() and member_text(); loading assigns the engine settings and logs a
 * failure, reading returns the pair and stays silent. Saving seals the JSON text before it is
 * written.
 */
#include "bot/notify/telegram_credentials.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "bot/core/credentials.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "common/data_file.h"
#include "common/json.h"
#include "platform/protect.h"

namespace bot {

namespace {

// A chat id may be stored as a number.
std::string member_text(const json& obj, const char* key) {
  // Missing and null both give an empty text. A whole number is written out, so -1001234 becomes
  // "-1001234"; a fraction, boolean, list or object throws.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  throw std::runtime_error(std::string("'") + key + "' is not text");
}

}  // namespace

void load_telegram_credentials() {
  try {
    fs::path p = E().TELEGRAM_FILE;
    std::error_code ec;
    // With the error code overload a failed lookup reads as a missing file instead of throwing.
    if (!fs::exists(p, ec)) return;
    // Either form; its errors never quote the file's content.
    json record = read_key_file(p);
    // Both members are read before either setting is assigned, so a bad "chat_id" leaves the old
    // pair together.
    std::string token = member_text(record, "token");
    std::string chat = member_text(record, "chat_id");
    E().TELEGRAM_TOKEN = std::move(token);
    E().TELEGRAM_CHAT_ID = std::move(chat);
  } catch (const std::exception& ex) {
    log(std::string("Failed to load telegram.json: ") + ex.what(), "warning");
  }
}

std::optional<TelegramCredentials> read_telegram_credentials() {
  try {
    fs::path p = E().TELEGRAM_FILE;
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    json record = read_key_file(p);
    // A readable file without these members gives two empty texts, not nullopt.
    return TelegramCredentials{member_text(record, "token"), member_text(record, "chat_id")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool save_telegram_credentials(const std::string& token, const std::string& chat_id) {
  try {
    json record = json::object();
    record["token"] = token;
    record["chat_id"] = chat_id;
    std::string sealed = platform::protect_data(common::dump_json(record, false, 2));
    fs::path target = E().TELEGRAM_FILE;
    // A key file: owner-only from its first byte, and on disk before the save counts as done.
    common::WriteOptions opt;
    opt.owner_only = true;
    opt.flush_to_disk = true;
    // A set error code means failure; throwing it leads to the one place that logs and returns
    // false.
    if (auto ec = common::write_file_atomic(target, sealed, opt))
      throw std::runtime_error("cannot write " + target.filename().string() + ": " + ec.message());
    return true;
  } catch (const std::exception& ex) {
    log(std::string("Failed to save telegram.json: ") + ex.what(), "warning");
    return false;
  }
}

}  // namespace bot
