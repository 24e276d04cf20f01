#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ferrule::testing {

// While it lives, local time is read in `zone` (a TZ value such as "JST-9"); the earlier zone comes
// back afterwards. One at a time.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* earlier = std::getenv("TZ")) m_earlier = earlier;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (m_earlier) {
      ::setenv("TZ", m_earlier->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> m_earlier;
};

}  // namespace ferrule::testing
