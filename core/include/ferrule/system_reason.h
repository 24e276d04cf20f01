#pragma once

#include <string>

// Why the system refused to put a file at a path, in words a message can carry.
namespace ferrule::platform {

// The reason for a path where a regular file is needed but a named pipe, a socket or a device node
// stands: the system has no error number of its own for it. No errno value is negative.
inline constexpr int kNotRegularFile = -1;

// The reason for a file that was not put in place because another file had taken its temporary name
// before it could be: what was checked is not what would have taken the target's name.
inline constexpr int kTemporaryFileReplaced = -2;

// The system's own words for `error` (an errno value, kNotRegularFile or kTemporaryFileReplaced),
// without a full stop:
// "Permission denied", "Read-only file system", "No space left on device", "File name too long".
// Empty for 0, which stands for a failure that was not the system's.
std::string systemReason(int error);

// What the user can do when a file cannot be written at a path for `error`, as one sentence:
// "Choose another folder.", "Choose a shorter name.", ...
std::string remedyFor(int error);

}  // namespace ferrule::platform
