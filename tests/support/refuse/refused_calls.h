#pragma once

// A system that refuses to change a file's mode, as some file systems do (or a user's rules for a
// process), made on purpose: the calls fail for this process and every program it starts.
namespace ferrule::testing {

// Makes every later chmod, fchmod and fchmodat of this process, and of the programs it runs, fail with
// `error` (a seccomp filter). Returns false when the system does not allow such a filter.
bool refuseModeChanges(int error);

}  // namespace ferrule::testing
