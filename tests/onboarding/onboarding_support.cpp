#include "onboarding_support.h"

// Fontconfig keeps its caches until exit on purpose; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
