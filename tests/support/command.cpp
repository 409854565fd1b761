/*
 * Runs child processes with fork and execvp. Standard input comes from /dev/null, and standard
 * output and error share one pipe. It collects everything the child prints and reports its exit
 * status; runChecked and runShell turn a nonzero status into an exception.
 */
#include "support/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int out[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program, while its duplicates on
  // descriptors 1 and 2 stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return result;

  std::vector<char*> args;
  // The pointer array is built before fork, so the child only needs open, dup2, exec and _exit.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    // 127 reports an exec failure, the status a shell uses for a command it cannot find.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exitCode stays -1 unless the child exited normally.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

void runChecked(const std::vector<std::string>& argv) {
  CommandResult result = runCommand(argv);
  if (result.exitCode == 0) return;
  std::string line;
  for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
  throw std::runtime_error("command failed: " + line + "\n" + result.output);
}

void runShell(const std::string& command) { runChecked({"sh", "-c", command}); }
