/*
 * Diagnostic log: each message is stamped with the local time of day and appended as one line to a
 * file in the user's documents folder. It is active only when LQ_DIAG_LOG_ON is nonzero; otherwise
 * Log, LogFmt and LogException return at once. The file path is worked out once, on the first
 * logged message. Every append reopens, writes and closes the file under one mutex. Exceptions
 * from logging are caught and never reach the caller.
 */
#include "diag/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <typeinfo>

#ifndef LQ_DIAG_LOG_ON
#define LQ_DIAG_LOG_ON 0
#endif

namespace lq {

namespace diag {

namespace {

// A function-local static, so the mutex exists before its first use whatever the order of static
// initialisation.
std::mutex& LineMutex() {
  static std::mutex m;
  return m;
}

std::string ClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free. If demangling fails, the raw mangled
  // name is used instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return name;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" as xdg-user-dirs writes it.
std::string FromUserDirs(const std::string& home) {
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (config.empty()) return {};
  // A missing file yields no lines, so the search ends with an empty result.
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // Only the first XDG_DOCUMENTS_DIR line counts. Surrounding quotes are dropped and a leading
    // $HOME is replaced, so "$HOME/Docs" with home /u gives /u/Docs.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    return value;
  }
  return {};
}

}  // namespace

std::string FormatLine(int hours, int minutes, int seconds, int milliseconds, const std::string& message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", hours, minutes, seconds, milliseconds);
  return std::string(stamp) + "  " + message;
}

std::string StampLine(const std::string& message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // time_t holds whole seconds only, so the milliseconds come from the epoch count modulo 1000.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local {};
  localtime_r(&t, &local);
  return FormatLine(local.tm_hour, local.tm_min, local.tm_sec, int(ms), message);
}

std::string ExceptionText(const std::string& place, const std::exception& e) {
  return "!! EXCEPTION in " + place + ": " + ClassName(e) + ": " + e.what();
}

// Tries, in order: the XDG_DOCUMENTS_DIR variable, user-dirs.dirs, ~/Documents if it is a folder,
// home itself, and finally the current directory.
std::string DocumentsFolder() {
  std::string dir = Env("XDG_DOCUMENTS_DIR");
  if (!dir.empty()) return dir;
  const std::string home = Env("HOME");
  dir = FromUserDirs(home);
  if (!dir.empty()) return dir;
  if (!home.empty()) return IsDirectory(home + "/Documents") ? home + "/Documents" : home;
  return ".";
}

std::string DefaultLogPath() { return DocumentsFolder() + "/Lumaquill_debug.log"; }

void LogFile::Append(const std::string& message) const {
  try {
    // Stamped under the lock so the file's times never run backwards.
    std::lock_guard lock(LineMutex());
    const std::string line = StampLine(message) + "\n";
    // Non-blocking: a FIFO put in the log's place must not hold the program up.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      // A failed or zero-byte write abandons the rest of the line instead of retrying.
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fd);
  } catch (...) {
    // The log never disturbs the program.
  }
}

}  // namespace diag

namespace {

// Worked out on the first line and kept until the program ends.
const diag::LogFile& TheLog() {
  static const diag::LogFile log(diag::DefaultLogPath());
  return log;
}

}  // namespace

bool DiagLogEnabled() { return LQ_DIAG_LOG_ON != 0; }

void Log(const std::string& message) {
  if (!LQ_DIAG_LOG_ON) return;
  try {
    TheLog().Append(message);
  } catch (...) {
  }
}

void LogFmt(const char* format, ...) {
  if (!LQ_DIAG_LOG_ON || !format) return;
  std::string text;
  bool ok = true;
  va_list args;
  va_start(args, format);
  try {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures the length, on a copy because a va_list can be walked once.
    // Room for the terminator is then added and trimmed off; a 5-character result uses a 6-byte
    // buffer cut back to 5.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or a format error leaves text empty, and that empty text is still logged as
    // a stamped line.
    if (n > 0) {
      text.resize(size_t(n) + 1);
      std::vsnprintf(text.data(), text.size(), format, args);
      text.resize(size_t(n));
    }
  } catch (...) {
    ok = false;
  }
  va_end(args);
  if (ok) Log(text);
}

void LogException(const std::string& place, const std::exception& e) {
  if (!LQ_DIAG_LOG_ON) return;
  try {
    TheLog().Append(diag::ExceptionText(place, e));
  } catch (...) {
  }
}

}  // namespace lq
