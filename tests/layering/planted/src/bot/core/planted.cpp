// The engine's lowest folder reaching up into the trading steps: must be reported.
#include "bot/core/engine.h"
#include "bot/trading/monitor.h"
