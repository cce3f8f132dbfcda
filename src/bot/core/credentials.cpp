#include "bot/core/credentials.h"
// TEMPORARY: being written.
namespace bot { void run_key_startup_sequence() {} }
