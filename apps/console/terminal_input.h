#pragma once
// A line input over a file descriptor (the console's standard input) whose pending read ends
// as end of input once a stop is requested, so Ctrl+C never waits for an answer.
#include <istream>
#include <memory>
#include <stop_token>

namespace console {

class InterruptibleInput : public std::istream {
 public:
  InterruptibleInput(int fd, std::stop_token st);
  ~InterruptibleInput() override;
  InterruptibleInput(const InterruptibleInput&) = delete;
  InterruptibleInput& operator=(const InterruptibleInput&) = delete;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buf_;
};

}  // namespace console
