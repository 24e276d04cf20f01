/*
 * Starts a program as a child process with posix_spawn, its standard input always /dev/null, and
 * collects what it writes. runProgram sends standard output and error to files in a scratch folder
 * and reads them once the child has ended. runConvertOnTerminal puts standard error on a
 * pseudo-terminal that is read while the child runs. startConvert returns at once with a pipe's
 * reading end, which the caller drains with readLines before calling waitFor. When setup fails,
 * each reports a test failure and returns its default result.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace ferrule::testing {

RunResult runConvert(const std::vector<std::string>& arguments, std::string outPath) {
  return runProgram(FERRULE_CONVERT_PATH, arguments, std::move(outPath));
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string outPath) {
  // The scratch folder lives until the return, so the files are still there for readBytes after
  // waitpid.
  const ScratchDir dir;
  // An empty outPath catches standard output in the scratch folder; a given path such as
  // "/dev/full" receives it instead, and result.out then stays empty.
  const bool catchOut = outPath.empty();
  if (catchOut) outPath = dir.file("stdout").string();
  const std::string errPath = dir.file("stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // posix_spawn takes char* const*, hence the casts; the strings outlive the call because
  // `arguments` and `program` are held by the caller.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  RunResult result;
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  int wstatus = 0;
  // Waiting first means the files hold everything the child wrote before they are read.
  waitpid(child, &wstatus, 0);
  // A child ended by a signal leaves status at -1.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (catchOut) result.out = readBytes(outPath);
  result.err = readBytes(errPath);
  return result;
}

RunResult runConvertOnTerminal(const std::vector<std::string>& arguments) {
  RunResult result;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    if (terminal >= 0) ::close(terminal);
    return result;
  }
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  const int terminalSide = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminalSide < 0) {
    ADD_FAILURE() << "cannot open the pseudo-terminal's other side";
    ::close(terminal);
    return result;
  }
  const ScratchDir dir;
  const std::string outPath = dir.file("stdout").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Only standard error goes to the terminal; standard output still goes to a file.
  posix_spawn_file_actions_adddup2(&actions, terminalSide, 2);

  std::vector<char*> argv{const_cast<char*>(FERRULE_CONVERT_PATH)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, FERRULE_CONVERT_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Held by the child alone from here, so the terminal hangs up (the reads below end) once it has ended.
  ::close(terminalSide);
  if (spawned != 0) {
    ::close(terminal);
    ADD_FAILURE() << "cannot start " << FERRULE_CONVERT_PATH;
    return result;
  }
  // Read while the child writes, so that it never waits on a full terminal; the terminal's end reads
  // EIO once the child has closed it.
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      result.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(terminal);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = readBytes(outPath);
  return result;
}

RunningConvert startConvert(const std::vector<std::string>& arguments, int pipeCapacity) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  // F_SETPIPE_SZ is Linux-only; if it fails, the failure is reported but the pipe keeps its
  // default size and the run goes on.
  if (pipeCapacity > 0 && ::fcntl(fds[0], F_SETPIPE_SZ, pipeCapacity) < 0) {
    ADD_FAILURE() << "cannot size the pipe";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both outputs share one write end, so their lines arrive in the order they were written, as
  // with 2>&1.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<char*> argv{const_cast<char*>(FERRULE_CONVERT_PATH)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  RunningConvert running;
  pid_t child = 0;
  const int spawned = posix_spawn(&child, FERRULE_CONVERT_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "cannot start " << FERRULE_CONVERT_PATH;
    return running;
  }
  running.pid = child;
  running.output = fds[0];
  return running;
}

std::string readLines(int fd, int lines) {
  std::string text;
  char c = 0;
  // One byte at a time, so nothing past the last wanted line is taken from the pipe; a later call
  // finds it there. A failed read or end of file stops early, and lines of 0 or less return "".
  while (lines > 0 && ::read(fd, &c, 1) == 1) {
    text += c;
    if (c == '\n') --lines;
  }
  return text;
}

// The raw wait status is returned for WIFSIGNALED or WIFEXITED; if waitpid fails it stays 0.
int waitFor(const RunningConvert& running) {
  int wstatus = 0;
  ::waitpid(running.pid, &wstatus, 0);
  return wstatus;
}

const char* convertProgram() { return FERRULE_CONVERT_PATH; }

}  // namespace ferrule::testing
