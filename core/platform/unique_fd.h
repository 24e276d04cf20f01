#pragma once

#include <unistd.h>

#include <utility>

namespace ferrule::platform {

// The one owner of an open file descriptor: closes it when it goes, unless close() already did. -1
// stands for none. Moving hands the descriptor on and leaves -1 behind.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const noexcept { return m_fd; }
  bool isOpen() const noexcept { return m_fd >= 0; }
  // Gives the descriptor up to the caller, who closes it, and leaves -1 behind.
  int release() noexcept { return std::exchange(m_fd, -1); }

  // Closes now, so the caller learns of a failure that close() reports (with errno set). The
  // descriptor is given up either way, as the system gives it up. True when there was none.
  bool close() noexcept {
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd = -1;
};

}  // namespace ferrule::platform
