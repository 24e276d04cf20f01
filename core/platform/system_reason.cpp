/*
 * Turns an errno value, or the program's own kNotRegularFile and kTemporaryFileReplaced, into text
 * for the user. systemReason says what went wrong (empty for 0), and remedyFor says what to do
 * instead.
 */
#include "ferrule/system_reason.h"

#include <cerrno>
#include <cstring>

namespace ferrule::platform {

std::string systemReason(int error) {
  if (error == 0) return {};
  if (error == kNotRegularFile) return "Not a regular file (a pipe, socket or device is there)";
  if (error == kTemporaryFileReplaced) return "Another program replaced the file while it was written";
  // Holds the text in case the call writes it there.
  char buffer[256] = {};
  // The GNU strerror_r, which returns its text rather than filling the buffer every time.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string remedyFor(int error) {
  switch (error) {
    case kNotRegularFile:
    case EISDIR:
    case EEXIST:
      return "Choose another name.";
    case ENAMETOOLONG:
      return "Choose a shorter name.";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Free some space or choose another folder.";
    case ENOENT:
    case ENOTDIR:
      return "Choose an existing folder.";
    case kTemporaryFileReplaced:
      return "Try again once no other program changes files in that folder.";
    // Permission errors and anything else unlisted end up here.
    default:
      return "Choose another folder.";
  }
}

}  // namespace ferrule::platform
