// How a call ends when it runs in a child process of its own: for the tests
// in which the plug-in must stop in a trap. googletest's death tests do the
// same with fork(), but under qemu-i386-static they cannot count the
// process's threads (qemu's /proc/self/stat gives 0) and print a warning on
// every passing run; their other style starts the test program again, which
// needs a kernel that runs 32-bit programs.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace ending {

inline std::string Killed(int signal) { return "killed by signal " + std::to_string(signal); }
inline std::string Exited(int status) { return "exited with status " + std::to_string(status); }

// "killed by signal N", "exited with status N" (0 when the call returned).
// The child's own messages (qemu's report of the signal) and core dumps are
// dropped; its result reaches the parent only as its exit status.
template <typename Call>
std::string EndingOf(Call call) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    dup2(null, STDOUT_FILENO);
    call();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return "not started";
  return WIFSIGNALED(status) ? Killed(WTERMSIG(status)) : Exited(WEXITSTATUS(status));
}

}  // namespace ending
