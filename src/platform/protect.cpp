/*
 * Seals and opens short byte strings for the signed-in user, with one of two implementations
 * chosen at compile time. On Windows both directions wrap the input in a blob, call the system's
 * data protection and copy the returned buffer out. Elsewhere sealing loads the key file, making
 * it first if it is missing, and joins marker, random IV, ciphertext and tag into one string.
 * Opening checks that frame before it looks for the key, and hands bytes back only after the tag
 * has matched. A failed system or cipher call ends in a ProtectError that carries an error number.
 */
#include "platform/protect.h"

#include <cstdlib>
#include <string>

#include "platform/paths.h"

#if defined(_WIN32)
#include <windows.h>
#include <dpapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/data_file.h"
#endif

namespace platform {

#if defined(_WIN32)

namespace {

// The system's own protection for the signed-in user: no key file, nothing stored beside it.
constexpr const wchar_t* kDescription = L"Halvo API credentials";

// Callers pass GetLastError() as an argument, so it is read before building the message can change
// it.
[[noreturn]] void fail(const char* call, DWORD err) {
  throw ProtectError(std::string(call) + " failed (WinError " + std::to_string(err) + ")", static_cast<int>(err));
}

// The blob borrows the caller's bytes, which must outlive the system call. The const_cast is there
// because DATA_BLOB has no const form; the input is only read. The length has to fit the 32 bits
// of a DWORD.
DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB in{};
  in.cbData = static_cast<DWORD>(bytes.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return in;
}

// Copies the system's output buffer and gives it back to the system in every case.
std::string take(DATA_BLOB& out) {
  // The destructor runs after the return value is built, and also when that copy throws for lack
  // of memory.
  struct Release {
    BYTE* p;
    ~Release() { LocalFree(p); }
  } release{out.pbData};
  return out.cbData ? std::string(reinterpret_cast<const char*>(out.pbData), out.cbData) : std::string();
}

}  // namespace

std::filesystem::path protect_key_file() { return {}; }

std::string protect_data(std::string_view plain) {
  DATA_BLOB in = blob_of(plain), out{};
  // Flags of 0 leave the blob bound to the user; the machine-wide flag would let other accounts on
  // this computer open it.
  if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, 0, &out)) fail("CryptProtectData", GetLastError());
  return take(out);
}

std::string unprotect_data(std::string_view sealed) {
  DATA_BLOB in = blob_of(sealed), out{};
  // The stored description is not asked for, so there is no second buffer to free, and it is not
  // compared on opening.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) fail("CryptUnprotectData", GetLastError());
  return take(out);
}

#else

namespace {

constexpr std::string_view kMagic = "HPB1";
// Goes into the tag as additional authenticated data without being stored in the blob. Both
// directions must use the same bytes; a changed text makes existing blobs fail to open.
constexpr std::string_view kDescription = "Halvo API credentials";
// The smallest sealed blob, for empty input, is 4 + 12 + 16 = 32 bytes.
constexpr size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;
// What went wrong, in words of this system; the code is the errno value behind it.
[[noreturn]] void fail(bool protecting, const std::string& reason, int code) {
  throw ProtectError(std::string(protecting ? "Sealing failed: " : "Unsealing failed: ") + reason, code);
}

// GCM reports a changed byte and a wrong key in the same way, as a tag that does not match, so one
// message covers both.
[[noreturn]] void fail_damaged() {
  fail(false, "the sealed data is damaged or was sealed for another user", EBADMSG);
}

// Reads the user's key; returns 0, or the errno value of the failure (EINVAL: wrong size).
int read_key(const std::filesystem::path& p, std::string& key) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // One byte more than a key, so that an oversized file shows: a 40-byte file reads as 33 and is
  // refused, where a 32-byte buffer would take its first part for a key.
  char buf[kKeyLen + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // Kept before close, which may set errno itself.
  const int err = n < 0 ? errno : 0;
  ::close(fd);
  if (err) return err;
  if (n != static_cast<ssize_t>(kKeyLen)) return EINVAL;
  key.assign(buf, kKeyLen);
  return 0;
}

std::string key_problem(const std::filesystem::path& p, int err) {
  if (err == EINVAL) return "the key file " + p.string() + " is damaged (not " + std::to_string(kKeyLen) + " bytes)";
  return "cannot read the key file " + p.string() + ": " + std::error_code(err, std::generic_category()).message();
}

// Makes the key file when it does not exist yet; two racing processes end with one key.
// Returns 0 or the errno value of the failure.
int create_key(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return ec.value();
  ::chmod(p.parent_path().c_str(), 0700);
  unsigned char key[kKeyLen];
  // RAND_bytes does not report through errno, so EIO stands in. Without this check, uninitialised
  // stack bytes could become the key.
  if (RAND_bytes(key, sizeof key) != 1) return EIO;
  common::WriteOptions opt;
  opt.owner_only = true;
  opt.flush_to_disk = true;
  opt.create_only = true;  // a key made meanwhile by another process stays the key
  std::error_code wec =
      common::write_file_atomic(p, std::string_view(reinterpret_cast<const char*>(key), sizeof key), opt);
  // Losing the race counts as success, because load_key reads the file afterwards and so gets the
  // winner's key.
  if (wec && wec != std::errc::file_exists) return wec.value();
  return 0;
}

// `create` is true only when sealing; it also picks the wording of the error. After creating, the
// file is read again instead of using the bytes just generated, so that two racing processes seal
// under the same key.
std::string load_key(bool create) {
  auto p = protect_key_file();
  std::string key;
  int err = read_key(p, key);
  if (err == 0) return key;
  // Only a missing key is made; a damaged one would orphan every blob sealed under it.
  if (!create || err != ENOENT) fail(create, key_problem(p, err), err);
  if (int cerr = create_key(p))
    fail(true, "cannot create the key file " + p.string() + ": " + std::error_code(cerr, std::generic_category()).message(),
         cerr);
  if (int rerr = read_key(p, key)) fail(true, key_problem(p, rerr), rerr);
  return key;
}

// Lets unique_ptr free the context on the paths where fail throws.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::filesystem::path protect_key_file() {
  // A variable that is set but empty counts as unset, here and below. Pointing this at another
  // file means another key, under which earlier blobs do not open.
  if (const char* v = std::getenv("HALVO_PROTECT_KEY_FILE"); v && *v) return v;
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    base = x;
  else
    base = home_dir() / ".config";
  return base / "brindeck-halvo" / "user.key";
}

std::string protect_data(std::string_view plain) {
  std::string key = load_key(true);
  unsigned char iv[kIvLen];
  // Each call needs a new IV: repeating one under the same key breaks GCM. It also makes equal
  // inputs seal to different blobs.
  if (RAND_bytes(iv, sizeof iv) != 1) fail(true, "the cipher failed", EIO);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail(true, "the cipher failed", EIO);
  std::string out(kMagic);
  out.append(reinterpret_cast<char*>(iv), kIvLen);
  std::string ct(plain.size() + 16, '\0');
  int len = 0, total = 0;
  auto u = [](const char* p) { return reinterpret_cast<const unsigned char*>(p); };
  // The order matters: cipher first, then the IV length, then key and IV, then the description. A
  // null output pointer marks those bytes as authenticated but not encrypted.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key.data()), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(kDescription.data()), static_cast<int>(kDescription.size())) != 1)
    fail(true, "the cipher failed", EIO);
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()), &len, u(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    fail(true, "the cipher failed", EIO);
  // With empty input the update was skipped and len still holds the 21 bytes of the description,
  // so it must not be counted.
  total = plain.empty() ? 0 : len;
  // GCM adds no padding, so this writes no further bytes, but it completes the tag, which can be
  // read only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()) + total, &len) != 1)
    fail(true, "the cipher failed", EIO);
  total += len;
  ct.resize(total);
  unsigned char tag[kTagLen];
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) != 1) fail(true, "the cipher failed", EIO);
  out += ct;
  out.append(reinterpret_cast<char*>(tag), kTagLen);
  return out;
}

std::string unprotect_data(std::string_view sealed) {
  // The length check comes first because the subtractions below would wrap on shorter input. Both
  // checks precede the key, so plain data is reported as not sealed even when no key file exists.
  if (sealed.size() < kMagic.size() + kIvLen + kTagLen || sealed.substr(0, kMagic.size()) != kMagic)
    fail(false, "the data is not sealed, or is cut short", EBADMSG);
  // Opening does not create a key, since a new one could not open an existing blob.
  std::string key = load_key(false);
  auto u = [](const char* p) { return reinterpret_cast<const unsigned char*>(p); };
  const char* iv = sealed.data() + kMagic.size();
  std::string_view ct = sealed.substr(kMagic.size() + kIvLen, sealed.size() - kMagic.size() - kIvLen - kTagLen);
  std::string tag(sealed.substr(sealed.size() - kTagLen));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail(false, "the cipher failed", EIO);
  std::string out(ct.size() + 16, '\0');
  int len = 0, total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key.data()), u(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(kDescription.data()), static_cast<int>(kDescription.size())) != 1)
    fail_damaged();
  if (!ct.empty() && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                       u(ct.data()), static_cast<int>(ct.size())) != 1)
    fail_damaged();
  total = ct.empty() ? 0 : len;
  // The tag must be set before the final call, which does the comparison. Until that succeeds,
  // `out` holds unverified bytes, and a mismatch throws them away.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
    fail_damaged();
  total += len;
  out.resize(total);
  return out;
}

#endif

}  // namespace platform
