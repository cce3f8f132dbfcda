#pragma once
// Exact rounding and locale-free number text.
#include <string>
#include <string_view>
#include <optional>

namespace common {

// Rounds to n decimals: nearest multiple of 10^-n of the exact binary value, an exact
// tie going to the even digit (2.675 -> 2.67, 0.125 -> 0.12). Non-finite values pass through.
double round_to(double x, int decimals);

// Shortest text that reads back as the same double, keeping ".0" for whole values
// ("12.0", "0.1", "1e-05"). Independent of the process locale.
std::string num_text(double x);
std::string num_text(long long x);
inline std::string num_text(int x) { return num_text(static_cast<long long>(x)); }

// Fixed-point with `decimals` digits ("{:.2f}"), C locale.
std::string fixed(double x, int decimals);

// Fixed-point with the sign always shown ("{:+.4f}"); zero of either sign prints "+0.0000".
std::string signed_fixed(double x, int decimals);

// Largest magnitude a number read from a file or a reply may have. Up to 2^53 a double holds
// every whole number; beyond it no amount, price, count or time of this program lies, and sums
// and products of a few such values could reach infinity.
inline constexpr double kMaxUsableMagnitude = 9007199254740992.0;
// True for a finite value within +-kMaxUsableMagnitude; anything else read from outside is a
// damaged value.
bool is_usable_number(double x);
// x cut toward zero, when that fits an int; nullopt otherwise (NaN and infinities too).
std::optional<int> whole_int(double x);

// True for a finite whole number that a long long holds exactly.
bool is_whole(double x);

// An order volume as shown: a whole number without decimals ("12"), a lot-sized one as the
// shortest text that reads back ("0.01").
std::string volume_text(double v);

// Locale-free parse of a whole decimal text; nullopt when it is not a number.
std::optional<double> parse_double(std::string_view text);

}  // namespace common
