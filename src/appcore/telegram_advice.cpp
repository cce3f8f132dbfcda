/*
 * Turns a failed Telegram send into advice a user can act on. An HTTP status of 400 or 403 picks
 * the advice first; without one of these the error's own text is searched for signs of a
 * certificate problem. Whatever the branch, the technical wording is put at the end, so the cause
 * is not lost.
 */
#include "appcore/telegram_advice.h"

#include "common/json.h"

namespace appcore {

namespace {

// This and the two texts below end in an open "Technical details: ", so the caller has to append
// something.
const char* kChatNotFound =
    "Telegram says: chat not found (HTTP 400).\n"
    "\n"
    "This means a conversation was never started from Telegram to this bot -- a bot is never allowed to start a "
    "conversation first, regardless of whether the Chat ID itself is correct.\n"
    "\n"
    "Try this:\n"
    "1. Open Telegram, find the Halvo bot\n"
    "2. Send any message (for example \"hi\")\n"
    "3. Try the test button again\n"
    "\n"
    "Technical details: ";

const char* kBotBlocked =
    "Telegram says: bot is blocked (HTTP 403).\n"
    "\n"
    "The user started a conversation at some point, but has blocked the bot since -- accidentally or on purpose.\n"
    "\n"
    "Try this:\n"
    "1. Open the chat with the Halvo bot in Telegram\n"
    "2. Check whether \"Unblock\" appears at the top, and click it\n"
    "3. Then send a normal message to the bot\n"
    "4. Try the test button again\n"
    "\n"
    "Technical details: ";

// Product names of security software are left out on purpose.
const char* kSecureConnection =
    "Cannot establish a secure connection to Telegram.\n"
    "\n"
    "This is almost always caused by antivirus or security software or a corporate/school network that scans "
    "internet traffic -- this is not a fault in Halvo itself.\n"
    "\n"
    "Try this:\n"
    "1. In your antivirus settings, look for \"HTTPS scanning\", \"Web protection\" or \"SSL scan\" and disable it "
    "temporarily\n"
    "2. Try again\n"
    "\n"
    "Technical details: ";

// Gives "" for a body that is no JSON, no object or has no text `description`. The parse error is
// swallowed on purpose, as an unreadable answer must not replace the advice with an exception.
std::string description_of(const std::string& body) {
  try {
    auto j = common::json::parse(body);
    if (j.is_object()) {
      auto it = j.find("description");
      if (it != j.end() && it->is_string()) return it->get<std::string>();
    }
  } catch (...) {
  }
  return "";
}

}  // namespace

std::string friendly_telegram_error(const TelegramFailure& f) {
  // An empty optional equals neither number, so the dereference below happens only when a status
  // is set. Other statuses go on to the message text.
  if (f.http_status == 400 || f.http_status == 403) {
    std::string d = description_of(f.body);
    // The status alone selects the advice; the answer's description, or a standard phrase when it
    // is empty, only fills the details.
    if (*f.http_status == 400) return kChatNotFound + (d.empty() ? std::string("chat not found") : d);
    return kBotBlocked + (d.empty() ? std::string("bot was blocked by the user") : d);
  }
  const std::string& e = f.message;
  // The match is case-sensitive, which is why the upper-case and lower-case spellings are both
  // listed.
  if (e.find("CERTIFICATE_VERIFY_FAILED") != std::string::npos ||
      e.find("self-signed certificate") != std::string::npos ||
      e.find("certificate verify failed") != std::string::npos)
    return kSecureConnection + e;
  return "Sending failed:\n" + e;
}

}  // namespace appcore
