// Pins the process's local time zone for a test (UTC unless told), so that local-day arithmetic
// reads the same on every machine, and puts back whatever TZ was before.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vexa::base::testing {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone = "UTC") {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    set(zone);
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

  // Moves the process to another zone (the guard still puts back the first one).
  static void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace vexa::base::testing
