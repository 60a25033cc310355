/*
 * Writes text to a stream while swallowing every failure, and readies descriptors 0 to 2 and
 * SIGPIPE before any output happens.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lq::cli {

void WriteQuietly(std::FILE* f, std::string_view text) {
  if (!f || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
    std::clearerr(f);  // the next message gets its own chance
}

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor that fcntl reports as EBADF is refilled; an open one is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Descriptors below fd are already open, so open usually returns fd itself and no dup2 is
    // needed.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace lq::cli
