#pragma once
// The two amounts that bound how much of the account may be committed as margin: the buffer
// that is never traded, and the trading cap on the margin of all open trades together.
// Both follow BUFFER_PCT and EXPOSURE_CAP_PCT as they are at the call; nothing is cached.

namespace bot {

// Most margin (USDT) all open trades together may hold:
// balance × (1 − BUFFER_PCT) × EXPOSURE_CAP_PCT, to the cent. Callers compare it with the
// margin already in trades; no clamping, so a negative balance gives a negative cap.
double get_trading_cap(double balance);

// The reserved share of the balance (USDT), to the cent.
double get_buffer_amount(double balance);

// Every test of margin against the cap goes through these two. Margins are whole cents but
// their float sums are not (0.3 + 249.4 + 0.3 is 250.00000000000003), so the margin is taken
// to the cent: a total that reaches the cap exactly is never taken for one a hair above it.
// True when the margin in trades leaves no room under the cap.
bool cap_reached(double margin_in_use, double cap);
// True when adding `added` to the margin in trades would pass the cap; reaching it is allowed.
bool would_exceed_cap(double margin_in_use, double added, double cap);

}  // namespace bot
