// Running lumaquill-cli with its standard error on a terminal, as for a
// person at one: it then draws its progress there, and a test can wait for
// the program to reach a point of its work instead of guessing a delay.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace lq::test {

class TerminalCli {
 public:
  // Starts the program (args[0] is its path) with standard output going to
  // outPath and standard error to a terminal this object reads.
  bool Start(std::vector<std::string> args, const std::string& outPath) {
    int terminal = -1;
    if (openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, terminal, 2);
    posix_spawn_file_actions_addclose(&fa, master_);
    posix_spawn_file_actions_addclose(&fa, terminal);
    const bool ok = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    // Only the program holds the terminal now: reading ends when it exits.
    close(terminal);
    return ok;
  }
  ~TerminalCli() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finish();
    }
    if (master_ >= 0) close(master_);
  }

  // Reads what the program draws until `reached` holds for it; false when
  // the program closed its terminal first.
  bool WaitFor(const std::function<bool(const std::string&)>& reached) {
    while (!reached(text_))
      if (!ReadSome()) return false;
    return true;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Reads the rest (the terminal must be drained, or a program drawing
  // progress would block on it) and returns the wait status.
  int Finish() {
    while (ReadSome()) {
    }
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }
  // Everything drawn on the terminal so far.
  const std::string& text() const { return text_; }

 private:
  bool ReadSome() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        text_.append(buf, size_t(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;  // EIO: the program has closed the terminal
    }
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string text_;
};

}  // namespace lq::test
