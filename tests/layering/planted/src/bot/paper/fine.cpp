// Includes downwards and beside itself only: must pass.
#include "bot/core/engine.h"
#include "bot/exchange/adapter.h"
#include "fine.h"
#include <vector>
