#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

#include "ferrule/zip_catalogue.h"

namespace ferrule::zip {
namespace {

// unzip 6.0 passes over an extended timestamp whose high bit is set, a time before 1970 in its signed
// 32 bits, unless the DOS time says 2038-01-18 or later, where it reads those bits unsigned.
constexpr std::uint32_t kDos2038January18 = 0x74320000;

// The DOS date and time as unzip 6.0 (as Debian builds it, without mktime) counts them, in seconds.
std::int64_t dosTimeAsUnzipReadsIt(std::uint32_t dosDateTime) {
  // Days before each month; a month of 0, 14 or 15 falls outside unzip's table, where it finds zeros.
  static constexpr std::array<int, 16> kDaysBefore = {0,   0,   31,  59,  90,  120, 151, 181,
                                                      212, 243, 273, 304, 334, 365, 0,   0};
  const int years = static_cast<int>((dosDateTime >> 25) & 0x7F) + 10;  // since 1970
  const int month = static_cast<int>((dosDateTime >> 21) & 0x0F);       // 1 for January
  const int day = static_cast<int>((dosDateTime >> 16) & 0x1F) - 1;
  const int hours = static_cast<int>((dosDateTime >> 11) & 0x1F);
  const int minutes = static_cast<int>((dosDateTime >> 5) & 0x3F);
  const int seconds = static_cast<int>(dosDateTime & 0x1F) * 2;
  // Every fourth year from 1972 on is a leap year, 2100 too for the years after it; within 2100 it is not.
  std::int64_t days = std::int64_t{years} * 365 + (years + 1969) / 4 - 492 + kDaysBefore[month];
  const int year = years + 1970;
  if (month > 2 && year % 4 == 0 && year != 2100) ++days;
  std::int64_t result = (days + day) * 86400 + hours * 3600 + minutes * 60 + seconds;
  // The zone's standard offset (seconds west of UTC), then an hour less where that moment is summer time.
  ::tzset();
  result += ::timezone;
  const auto moment = static_cast<std::time_t>(result);
  std::tm local{};
  if (::localtime_r(&moment, &local) != nullptr && local.tm_isdst > 0) result -= 60 * 60;
  return result;
}

std::optional<std::int64_t> timeOf(std::uint32_t dosDateTime, std::optional<std::uint32_t> extended) {
  if (extended && (*extended < 0x80000000u || dosDateTime >= kDos2038January18)) {
    return std::int64_t{*extended};
  }
  return dosTimeAsUnzipReadsIt(dosDateTime);
}

}  // namespace

std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry) {
  return timeOf(static_cast<std::uint32_t>(entry.Info.dosDate), entry.extendedModificationTime);
}

std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry, const LocalHeaderTimes& local) {
  return timeOf(local.dosDateTime, local.extendedModificationTime ? local.extendedModificationTime
                                                                  : entry.extendedModificationTime);
}

}  // namespace ferrule::zip
