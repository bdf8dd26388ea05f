// Runs a test body in a forked child that has given up root: error paths
// that root would pass through (read-only files, unwritable directories)
// then run on every machine, CI's root included. Header-only, so that any
// test folder can use it.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kel::test {

constexpr uid_t kUnprivilegedId = 65534;   // "nobody" on Debian
constexpr int kCouldNotDropPrivileges = 125;

// The child's exit code: the body's answer, 120 for an escaping exception,
// kCouldNotDropPrivileges when the ids could not be changed, -1 when it
// was killed by a signal. A process that is not root runs the body as it is.
inline int RunUnprivileged(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = 0;
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
          ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0)
        ::_exit(kCouldNotDropPrivileges);
    }
    try {
      code = body();
    } catch (...) {
      code = 120;
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens a path (directory or file) to everybody, so that the unprivileged
// child reaches what the test made as root.
inline void OpenToAll(const std::string& path, bool directory) { ::chmod(path.c_str(), directory ? 0777 : 0666); }

}  // namespace kel::test
