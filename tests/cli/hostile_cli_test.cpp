// lumaquill-cli against hostile files and failing surroundings: pictures that
// declare huge sizes, special files, full or closed output streams, hostile
// script text, and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "document/codec.h"
#include "document/pixel_limit.h"
#include "tests/cli/cli_process.h"
#include "tests/hostile/corpus.h"
#include "tests/support/harness.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define LQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LQ_UNDER_ASAN 1
#endif
#endif

namespace lq {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#ifdef LQ_UNDER_ASAN
// The sanitizer reserves terabytes of address space and its own memory.
constexpr bool kMemoryChecks = false;
#else
constexpr bool kMemoryChecks = true;
#endif

enum class Stream { ToFile, DevFull, Closed };

struct ChildRun {
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};  // NAME=VALUE added to the environment
  Stream out = Stream::ToFile, err = Stream::ToFile;
  bool limitMemory = false;        // 1 GiB of address space (not under the sanitizer)
  unsigned deadlineSeconds = 300;  // the child is killed by SIGALRM after this: a hang fails, never blocks
  std::function<void(pid_t)> whileRunning = {};
};

struct Outcome {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;
  std::string out, err;
  long maxRssKiB = 0;
};

// Runs lumaquill-cli in a child set up as asked, from `dir`.
Outcome Spawn(const ChildRun& r, const fs::path& dir) {
  const std::string outPath = (dir / ".stdout").string(), errPath = (dir / ".stderr").string();
  std::vector<std::string> argStore{LQ_CLI_PATH};
  argStore.insert(argStore.end(), r.args.begin(), r.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LUMAQUILL_MAX_PIXELS=", 21) != 0) envStore.push_back(*e);
  envStore.insert(envStore.end(), r.env.begin(), r.env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string workDir = dir.string();

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    auto route = [](int fd, Stream how, const char* path) {
      if (how == Stream::Closed) {
        ::close(fd);
        return;
      }
      const int to = how == Stream::DevFull ? ::open("/dev/full", O_WRONLY)
                                            : ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (to < 0) _exit(126);
      ::dup2(to, fd);
      ::close(to);
    };
    if (::chdir(workDir.c_str()) != 0) _exit(126);
    route(1, r.out, outPath.c_str());
    route(2, r.err, errPath.c_str());
    if (r.limitMemory && kMemoryChecks) {
      struct rlimit lim {rlim_t(1) << 30, rlim_t(1) << 30};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    ::alarm(r.deadlineSeconds);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome o;
  if (pid < 0) return o;
  if (r.whileRunning) r.whileRunning(pid);
  int st = 0;
  struct rusage ru {};
  while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
  o.maxRssKiB = ru.ru_maxrss;
  o.out = test::SlurpFile(outPath);
  o.err = test::SlurpFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return o;
}

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

class HostileCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lq_hostile_cli_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream f(P(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void WriteText(const std::string& name, const std::string& text) { std::ofstream(P(name), std::ios::binary) << text; }
  Outcome Cli(ChildRun r) { return Spawn(r, dir); }
  bool Decodes(const std::string& name, int w = 0, int h = 0) {
    const Image img = DecodeImage([&] {
      const std::string s = test::SlurpFile(P(name));
      return Bytes(s.begin(), s.end());
    }());
    return img && (w == 0 || (img.width() == w && img.height() == h));
  }
  fs::path dir;
};

// Each crafted file is refused from its header with its reason, in little
// memory (1 GiB of address space would not even hold the picture), and the
// valid ones beside them load.
TEST_F(HostileCli, CorpusIsRefusedFromTheHeaderOrLoads) {
  const std::string budget = std::to_string(test::kCorpusPixelBudget);
  for (const test::HostileFile& f : test::HostileCorpus()) {
    SCOPED_TRACE(f.name + ": " + f.what);
    Write(f.name, f.bytes);
    const Outcome o = Cli({{"apply", "200", f.name, "-o", "out.png", "--max-pixels", budget}, {}, Stream::ToFile,
                           Stream::ToFile, true});
    EXPECT_EQ(o.signal, 0);
    if (f.refusal.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(Decodes("out.png", f.width, f.height));
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err.rfind("Failed to load image: " + f.name + ": ", 0), 0u) << o.err;
      EXPECT_NE(o.err.find(f.refusal), std::string::npos) << o.err;
      EXPECT_EQ(Lines(o.err), 1) << o.err;
      EXPECT_FALSE(fs::exists(P("out.png")));
      if (kMemoryChecks) {
        EXPECT_LT(o.maxRssKiB, 100 * 1024);
      }
    }
    fs::remove(P("out.png"));
    fs::remove(P(f.name));
  }
}

// With the default budget (its 200 MP floor: 1 GiB of address space leaves no
// more), the 35-byte GIF's 16000 x 16000 screen, the 16384 x 16384 WebP
// canvas and the PNG bomb are refused.
TEST_F(HostileCli, DefaultBudgetRefusesTheTinyFilesDeclaringHugePictures) {
  Write("screen.gif", test::GifScreen16000());
  Write("canvas.webp", test::WebpAnimatedCanvas16384());
  Write("bomb.png", test::PngBombZeros(20000));
  for (const auto& [file, size] : {std::pair{"screen.gif", "16000 x 16000"},
                                   {"canvas.webp", "16384 x 16384"},
                                   {"bomb.png", "20000 x 20000"}}) {
    ChildRun r{{"apply", "200", file, "-o", "out.jpg"}, {}, Stream::ToFile, Stream::ToFile, true};
    if (!kMemoryChecks) {
      r.env = {"LUMAQUILL_MAX_PIXELS=" + std::to_string(kMinDefaultPixelLimit)};
    }
    const Outcome o = Cli(r);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Failed to load image: " + std::string(file) + ": too large: " + size + " exceeds 200 MP\n");
    if (kMemoryChecks) {
      EXPECT_LT(o.maxRssKiB, 100 * 1024);
    }
  }
}

TEST_F(HostileCli, MaxPixelsRaisesAndLowersTheBudget) {
  ASSERT_TRUE(test::WritePng(test::TestPattern(300, 200), P("in.png")));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;
  };
  const std::string refused = "Failed to load image: in.png: too large: 300 x 200 exceeds 59999 pixels\n";
  const std::vector<Case> cases = {
      {{"--max-pixels", "60000", "apply", "200", "in.png", "-o", "out.png"}, {}, 0, ""},  // just fits
      {{"--max-pixels", "59999", "apply", "200", "in.png", "-o", "out.png"}, {}, 1, refused},
      {{"apply", "200", "in.png", "-o", "out.png", "--max-pixels", "59999"}, {}, 1, refused},  // after the command
      {{"apply", "200", "in.png", "-o", "out.png"}, {"LUMAQUILL_MAX_PIXELS=59999"}, 1, refused},
      // The option wins over the variable, up and down.
      {{"apply", "200", "in.png", "-o", "out.png", "--max-pixels", "60000"}, {"LUMAQUILL_MAX_PIXELS=59999"}, 0, ""},
      {{"apply", "200", "in.png", "-o", "out.png", "--max-pixels", "59999"}, {"LUMAQUILL_MAX_PIXELS=900000000"}, 1,
       refused},
      {{"run", "s.lqs", "in.png", "-o", "out.png", "--max-pixels", "59999"}, {}, 1, refused},
  };
  WriteText("s.lqs", "EFFECT 200 50 50 50 50 50\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
    const Outcome o = Cli({c.args, c.env});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fs::exists(P("out.png")), c.status == 0);
    fs::remove(P("out.png"));
  }
  EXPECT_EQ(Cli({{"--max-pixels", "0", "apply", "200", "in.png", "-o", "out.png"}}).status, 2);
}

// A result its format cannot hold is refused before the effect runs.
TEST_F(HostileCli, OutputFormatLimitIsCheckedBeforeTheWork) {
  ASSERT_TRUE(test::WritePng(test::TestPattern(16384, 2), P("wide.png")));
  WriteText("s.lqs", "EFFECT 200 50 50 50 50 50\n");
  const std::string refusal = "WebP pictures can be at most 16383 x 16383 pixels; this one is 16384 x 2";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"apply", "200", "wide.png", "-o", "out.webp"},
        {"run", "s.lqs", "wide.png", "-o", "out.webp"}}) {
    const Outcome o = Cli({args});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "out.webp: " + refusal + "\n");
    EXPECT_FALSE(fs::exists(P("out.webp")));
  }
  // Framed by a brushstroke border, a picture that fits alone does not.
  ASSERT_TRUE(test::WritePng(test::TestPattern(16380, 2), P("almost.png")));
  const Outcome o = Cli({{"apply", "none", "almost.png", "--brush-frame", "2", "-o", "out.webp"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("this one is 16384 x 6"), std::string::npos) << o.err;
}

// Messages that cannot be written change nothing: the work is done, the
// outputs are written and the exit status says how the work went.
TEST_F(HostileCli, FullOrClosedOutputStreamsChangeNothing) {
  ASSERT_TRUE(test::WritePng(test::TestPattern(60, 40), P("a.png")));
  for (Stream s : {Stream::DevFull, Stream::Closed}) {
    SCOPED_TRACE(s == Stream::DevFull ? "/dev/full" : "closed");
    Outcome o = Cli({{"apply", "200", "a.png", "-o", "out.png"}, {}, s, s});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(Decodes("out.png", 60, 40));
    fs::remove(P("out.png"));
    // A failure still says so through the status.
    o = Cli({{"apply", "200", "missing.png", "a.png", "--out-dir", "outs"}, {}, s, s});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Decodes("outs/a_LQ.png", 60, 40));
    fs::remove_all(P("outs"));
  }

  // A batch whose log cannot be written processes every file.
  fs::create_directories(P("photos"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(test::WritePng(test::TestPattern(50 + i, 30), P("photos/p" + std::to_string(i) + ".png")));
  Outcome o = Cli({{"batch", "--effect", "200", "-j", "2", "photos"}, {}, Stream::DevFull, Stream::DevFull});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Decodes("photos/p" + std::to_string(i) + "_LQ.png", 50 + i, 30)) << i;
  WriteText("photos/broken.png", "not a picture");
  o = Cli({{"batch", "--effect", "200", "-j", "1", "photos"}, {}, Stream::DevFull, Stream::DevFull});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);  // one file failed, and nobody could be told
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Decodes("photos/p" + std::to_string(i) + "_LQ.png", 50 + i, 30)) << i;
}

// A FIFO (or any file that is not a regular one) is refused at once wherever
// a file is read; the deadline turns a hang into a failure.
TEST_F(HostileCli, SpecialFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(test::WritePng(test::TestPattern(20, 20), P("a.png")));
  const std::vector<std::vector<std::string>> cases = {
      {"apply", "200", "fifo", "-o", "out.png"},
      {"run", "fifo", "a.png", "-o", "out.png"},
      {"apply", "302", "a.png", "-o", "out.png", "--brushes", "fifo.zip"},
      {"apply", "302", "a.png", "-o", "out.png", "--brushes", "fifo.png"},
      {"apply", "none", "a.png", "-o", "out.png", "--texture", "fifo"},
      {"apply", "none", "a.png", "-o", "out.png", "--frame", "fifo"},
      {"apply", "200", "a.png", "-o", "out.png", "--preset", "fifo"},
      {"apply", "200", "/dev/zero", "-o", "out.png"},
      {"apply", "200", ".", "-o", "out.png"},
  };
  fs::create_symlink("fifo", P("fifo.zip"));
  fs::create_symlink("fifo", P("fifo.png"));
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome o = Cli({args, {}, Stream::ToFile, Stream::ToFile, false, 60});
    EXPECT_EQ(o.signal, 0) << "hung";
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(P("out.png")));
  }
}

// SIGTERM is Ctrl+C: the batch stops starting files, every output on disk is
// whole, the count printed is what was written, and no temporary is left.
TEST_F(HostileCli, SigtermStopsABatchCleanly) {
  fs::create_directories(P("photos"));
  const Image photo = test::LoadPhoto("chelsea");
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(test::WritePng(photo, P("photos/p" + std::to_string(i) + ".png")));
  bool signalled = false;
  ChildRun r{{"batch", "--effect", "300", "-j", "1", "photos"}};
  r.whileRunning = [&](pid_t pid) {
    // Once the first result is on disk the batch is surely running.
    for (int i = 0; i < 60000 && !signalled; ++i) {
      if (fs::exists(P("photos/p0_LQ.png"))) signalled = ::kill(pid, SIGTERM) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const Outcome o = Cli(r);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(o.signal, 0);
  int written = 0;
  for (const auto& e : fs::directory_iterator(P("photos"))) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "temporary left: " << name;
    if (name.find("_LQ") != std::string::npos) {
      ++written;
      EXPECT_TRUE(Decodes("photos/" + name, photo.width(), photo.height())) << name;
    }
  }
  EXPECT_GE(written, 1);
  EXPECT_NE(o.out.find("Batch complete: " + std::to_string(written) + " of 8 images processed."), std::string::npos)
      << o.out;
  if (written < 8) {
    EXPECT_EQ(o.status, 130);
    EXPECT_NE(o.err.find("Cancelled."), std::string::npos);
  }
}

// Bytes from a hostile script or file name never reach the terminal raw, and
// a script that is wrong on every line says so briefly.
TEST_F(HostileCli, ScriptAndNameTextIsEscapedAndErrorsAreCapped) {
  WriteText("evil.lqs", "EFFECT 200 1 2 3 4 5\nBOGUS\x1B]0;owned\x07\x1B[2J\n");
  Outcome o = Cli({{"run", "evil.lqs", "missing.png", "-o", "out.png"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "lumaquill-cli run: Script has errors:\nLine 2: Unknown command \"BOGUS\\x1B]0;owned\\x07\\x1B[2J\"\n");

  const std::string name = "bad\x1B[2J\x07.png";
  o = Cli({{"apply", "200", name, "-o", "out.png"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Failed to load image: bad\\x1B[2J\\x07.png: No such file or directory\n");

  std::string many;
  for (int i = 0; i < 10000; ++i) many += "NOPE " + std::to_string(i) + "\n";
  WriteText("many.lqs", many);
  o = Cli({{"run", "many.lqs", "missing.png", "-o", "out.png"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(Lines(o.err), 1 + 100 + 1);
  EXPECT_NE(o.err.find("Line 100: Unknown command \"NOPE\"\n... and 9900 more errors\n"), std::string::npos);
  EXPECT_EQ(o.err.find("Line 101:"), std::string::npos);

  // A binary file given as a script: short lines, nothing raw.
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += char((i * 7919) % 256);
  WriteText("binary.lqs", binary);
  o = Cli({{"run", "binary.lqs", "missing.png", "-o", "out.png"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_LE(Lines(o.err), 102);
  EXPECT_LT(o.err.size(), 102u * 1000);  // lines cut at 200 bytes, each at most four characters escaped
  EXPECT_TRUE(std::all_of(o.err.begin(), o.err.end(), [](char c) {
    return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }));
}

}  // namespace
}  // namespace lq
