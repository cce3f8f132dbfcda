#include <cstdio>
#include <exception>

#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "brokers/factory.h"
#include "common/threads.h"

int main() {
  brokers::register_adapters();  // the engine load builds its adapter through the registry
  try {
    bot::load_engine();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Engine load failed: %s\n", e.what());
    return 1;
  }
  bot::log("Halvo Demo " + bot::E().version + " engine loaded; data folder " + bot::E().BASE_DIR.string());
  common::background_threads().stop_and_join();
  return 0;
}
