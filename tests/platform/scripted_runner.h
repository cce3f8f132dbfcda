#pragma once
// A command runner that starts nothing: it answers each command by its text with a given exit
// code (0 when not given; -1 stands for a command that cannot be started) and records the order.
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_sequence.h"

namespace testproc {

class ScriptedRunner final : public platform::CommandRunner {
 public:
  explicit ScriptedRunner(std::map<std::string, int> codes = {}) : codes_(std::move(codes)) {}
  int run(const platform::Command& c) override {
    ran.push_back(c.text());
    auto it = codes_.find(c.text());
    const int code = it == codes_.end() ? 0 : it->second;
    if (code == -1) throw std::runtime_error("the system cannot find the file specified");
    return code;
  }
  std::vector<std::string> ran;

 private:
  std::map<std::string, int> codes_;
};

}  // namespace testproc
