#pragma once
// Request text and signature of the Kraken Futures API: the form-encoded parameter text that
// is both sent and signed, and the Authent header computed over it.
#include <string>
#include <string_view>

#include "common/json.h"

namespace brokers::kraken {

// application/x-www-form-urlencoded text of `params` (an object, in its own order): names and
// values percent-encoded from UTF-8, a blank as '+', letters, digits and "_.-~" as they are,
// pairs joined by '&'. A text value is written as it is, a whole number in decimal, a
// fractional one in its shortest form that reads back to the same value. Anything but an
// object gives "".
std::string form_encode(const common::json& params);

// Standard Base64 with '=' fill.
std::string base64_encode(std::string_view bytes);
// Standard Base64; characters outside the alphabet (blanks, line breaks) are skipped. Throws
// std::invalid_argument when what remains does not decode; the message never quotes the input.
std::string base64_decode(std::string_view text);

// The Authent header: Base64 of HMAC-SHA512, keyed with the Base64-decoded secret, over the
// SHA-256 digest of post_data + nonce + endpoint_path (the path from "/api/v3" on). Throws
// std::invalid_argument when the secret does not decode, std::runtime_error when the
// cryptographic library fails; neither message holds the secret.
std::string authent(std::string_view api_secret, std::string_view endpoint_path, std::string_view post_data,
                    std::string_view nonce);

}  // namespace brokers::kraken
