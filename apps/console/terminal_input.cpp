/*
 * Waits with poll on the input and a private pipe together, so a stop requested on another thread
 * ends a blocked read. The stop callback writes one byte to the pipe, and underflow then reports
 * end of input.
 */
#include "terminal_input.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <streambuf>
#include <unistd.h>
#include <utility>

namespace console {

class InterruptibleInput::Buffer : public std::streambuf {
 public:
  Buffer(int fd, std::stop_token st) : fd_(fd), st_(std::move(st)) {
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
    } else {
      for (int w : wake_) {
        ::fcntl(w, F_SETFD, FD_CLOEXEC);
        ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
      }
    }
    // Registered after the pipe is set up: if the stop was already requested, the callback runs
    // right here.
    on_stop_.emplace(st_, [this] {
      if (wake_[1] < 0) return;
      char c = 1;
      [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    });
  }
  ~Buffer() override {
    on_stop_.reset();  // no wake-up may reach closed descriptors
    for (int w : wake_)
      if (w >= 0) ::close(w);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!st_.stop_requested()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      // Tested before the input, so a stop wins when both are ready.
      if (fds[1].revents != 0 && wake_[0] >= 0) return traits_type::eof();
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(fd_, data_, sizeof data_);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return traits_type::eof();
      setg(data_, data_, data_ + got);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  int fd_;
  std::stop_token st_;
  int wake_[2] = {-1, -1};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
  char data_[4096];
};

InterruptibleInput::InterruptibleInput(int fd, std::stop_token st)
    : std::istream(nullptr), buf_(std::make_unique<Buffer>(fd, std::move(st))) {
  // The base is built before buf_, so the buffer is attached here, which also clears the badbit
  // set by the null one.
  rdbuf(buf_.get());
}

// buf_ is destroyed before the istream base, which must not keep pointing at it.
InterruptibleInput::~InterruptibleInput() { rdbuf(nullptr); }

}  // namespace console
