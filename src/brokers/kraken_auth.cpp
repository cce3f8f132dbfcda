/*
 * Turns a parameter object into form text and computes the request signature over such text, with
 * its own Base64 codec on both ends of the signing step. The codec reads the secret into raw key
 * bytes, and the same codec writes the finished MAC as header text. A caller must sign exactly the
 * text and nonce it sends, since a single differing byte gives another digest. Nothing is kept
 * between calls; undecodable text and library failures leave as exceptions.
 */
#include "brokers/kraken_auth.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/numbers.h"

namespace brokers::kraken {

namespace {

// The position of a character is its six-bit value, and sextet() is the inverse of this table: the
// two must agree.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Bytes are taken as unsigned so that UTF-8 bytes above 127 index the hex table correctly: "é" is
// C3 A9 and becomes "%C3%A9". The ranges are spelled out to stay independent of the locale.
void form_append(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

std::string value_text(const common::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return common::num_text(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // The pair is still written for a null, as "name=".
  if (v.is_null()) return "";
  // Arrays and objects go out as their JSON text, which form_append then percent-encodes.
  return v.dump();
}

}  // namespace

std::string form_encode(const common::json& params) {
  std::string out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (!out.empty()) out += '&';
    form_append(out, it.key());
    out += '=';
    form_append(out, value_text(it.value()));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. The single byte "M" (77) splits into 19 and 16 and gives
  // "TQ==".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  // Alphabet characters, then at most two '=' that close the text.
  std::string data;
  size_t fill = 0;
  for (char c : text) {
    if (c == '=') {
      ++fill;
    } else if (sextet(c) >= 0) {
      // Skipped characters may still follow the fill, alphabet characters may not.
      if (fill > 0) throw std::invalid_argument("Base64 text continues after its '=' fill");
      data += c;
    }
  }
  // Whole groups of four: 2 data characters need "==", 3 need "=", 1 never decodes.
  if (fill > 2 || (data.size() + fill) % 4 != 0 || data.size() % 4 == 1)
    throw std::invalid_argument("Base64 text of a length that cannot be decoded (incorrect padding)");
  std::string out;
  out.reserve(data.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (char c : data) {
    // The accumulator may overflow harmlessly: it is unsigned, and at most its low 12 bits are
    // read. For "TQ==" it holds 19 * 64 + 16 = 1232 with 12 bits; shifting out 4 leaves 77, the
    // "M" again. Bits left at the end are dropped.
    acc = (acc << 6) | static_cast<unsigned>(sextet(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string authent(std::string_view api_secret, std::string_view endpoint_path, std::string_view post_data,
                    std::string_view nonce) {
  const std::string key = base64_decode(api_secret);
  std::string message;
  message.reserve(post_data.size() + nonce.size() + endpoint_path.size());
  // The three parts are joined without separators, and their order is part of the signature.
  message.append(post_data).append(nonce).append(endpoint_path);

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (!EVP_Digest(message.data(), message.size(), digest.data(), &digest_len, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // The MAC runs over the raw 32 digest bytes, not their hex text; its 64 bytes become 88 Base64
  // characters.
  if (!HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), digest.data(), digest_len, mac.data(), &mac_len))
    throw std::runtime_error("HMAC-SHA512 failed");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac_len));
}

}  // namespace brokers::kraken
