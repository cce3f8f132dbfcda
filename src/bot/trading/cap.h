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

}  // namespace bot
