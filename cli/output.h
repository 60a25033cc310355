// Printing for the command line. Nothing printed may end the program or
// change its outcome: a full disk, a closed terminal or a reader that went
// away only lose the text. String arguments (file names, script lines,
// decoder messages) are escaped on the way out so that they cannot drive the
// terminal; the format string is ours and passes as written.
#pragma once

#include <fmt/core.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "document/textio.h"

namespace lq::cli {

// Writes the bytes, ignoring every failure.
void WriteQuietly(std::FILE* f, std::string_view text);

namespace detail {
template <typename T>
decltype(auto) Safe(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return EscapeControls(std::string_view(v));
  else
    return (v);
}
}  // namespace detail

template <typename... Args>
void Print(std::FILE* f, fmt::format_string<Args...> format, Args&&... args) {
  try {
    std::tuple<decltype(detail::Safe(args))...> safe(detail::Safe(args)...);
    const std::string text = std::apply(
        [&](const auto&... a) { return fmt::vformat(fmt::string_view(format), fmt::make_format_args(a...)); }, safe);
    WriteQuietly(f, text);
  } catch (...) {
    // Out of memory while formatting a message: the message is dropped.
  }
}

template <typename... Args>
void Print(fmt::format_string<Args...> format, Args&&... args) {
  Print(stdout, format, std::forward<Args>(args)...);
}

// Makes the process safe to run with closed standard streams and dead
// readers: descriptors 0, 1 and 2 are opened on /dev/null when closed (so no
// file the program opens can take their place and receive messages), and a
// write to a pipe nobody reads fails instead of killing the program.
void PrepareStandardStreams();

}  // namespace lq::cli
