// Ctrl+C or SIGTERM in the middle of a run: the run stops, the frames encoded
// so far are put in place, no temporary file is left, and the process ends
// by the signal, as a shell expects of an interrupted program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/H264Decoder.h"
#include "tests/tools/ToolRun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrameBytes = 64 * 48 * 4;

struct Interruption {
  const char* name;
  int signal;
  std::vector<std::string> arguments;  // besides the input, the size and the output
  int framesFed;                       // written into the tool's standard input before the signal
};

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

// The tool on 64x48 frames from a pipe the test writes, its words into a
// pipe the test reads; process -1 when it did not start.
struct RunningTool {
  pid_t process = -1;
  int input = -1;  // the pipe into its standard input
  int said = -1;   // its standard output and error
};

RunningTool StartTool(const std::string& output, const std::vector<std::string>& more) {
  RunningTool tool;
  int input[2];
  int said[2];
  if (pipe2(input, O_CLOEXEC) != 0) return tool;
  if (pipe2(said, O_CLOEXEC) != 0) return tool;
  std::vector<std::string> arguments = {
      QUENLOR_ENCODE_TOOL, "--machine", "software-only", "--input", "-", "--size", "64x48", "-o", output};
  arguments.insert(arguments.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, said[1], 1);
  posix_spawn_file_actions_adddup2(&actions, said[1], 2);
  if (posix_spawn(&tool.process, argv[0], &actions, nullptr, argv.data(), environ) != 0) tool.process = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(said[1]);
  tool.input = input[1];
  tool.said = said[0];
  return tool;
}

// The rest of what the tool says, to its end, and how it ended (waitpid's status).
int WaitForTheEnd(const RunningTool& tool, std::string& words) {
  char buffer[4096];
  for (ssize_t got; (got = read(tool.said, buffer, sizeof buffer)) > 0;)
    words.append(buffer, static_cast<std::size_t>(got));
  close(tool.said);
  int status = 0;
  return waitpid(tool.process, &status, 0) == tool.process ? status : -1;
}

class QuenlorEncodeInterruptionTest : public testing::TestWithParam<Interruption> {};

// The tool reads frames from a pipe the test writes; once the first frame
// is encoded its temporary file appears (inotify says when, without
// sleeping), and the signal is sent while the tool waits for the next frame.
TEST_P(QuenlorEncodeInterruptionTest, KeepsWhatWasEncodedAndLeavesNoTemporaryFile) {
  const Interruption& c = GetParam();
  const std::string output = QuenlorTest::TempPath(std::string("interrupted-") + c.name + ".h264");
  const std::string folder = fs::path(output).parent_path().string();
  const std::string temporaryPrefix = fs::path(output).filename().string() + ".partial-";

  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  const RunningTool tool = StartTool(output, c.arguments);
  ASSERT_GE(tool.process, 0);

  const std::string frames(kFrameBytes * static_cast<std::size_t>(c.framesFed), '\x40');
  ASSERT_EQ(write(tool.input, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));

  // Until the temporary file appears; the tool's words are kept, and its
  // end (the pipe closing) before then fails the test instead of hanging it.
  std::string words;
  bool created = false;
  bool ended = false;
  while (!created && !ended) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {tool.said, POLLIN, 0}};
    ASSERT_GT(poll(fds, 2, -1), 0);
    if ((fds[0].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
      const ssize_t length = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).rfind(temporaryPrefix, 0) == 0) created = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t got = read(tool.said, buffer, sizeof buffer);
      if (got <= 0) ended = true;
      if (got > 0) words.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(watch);
  ASSERT_TRUE(created) << "the tool ended before writing:\n" << words;
  ASSERT_EQ(kill(tool.process, c.signal), 0);
  close(tool.input);
  const int status = WaitForTheEnd(tool, words);
  ASSERT_NE(status, -1);

  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ":\n" << words;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  const std::string signalName = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_EQ(words.rfind("quenlor-encode: " + signalName + ": stopped after 1 bitmap\nwrote " + output + "\n", 0), 0u)
      << words;
  EXPECT_NE(words.find("\nframes: 1, bytes: "), std::string::npos) << words;
  EXPECT_EQ(QuenlorTest::FilesNamedLike(output), std::vector<std::string>{fs::path(output).filename().string()});
  EXPECT_EQ(QuenlorTest::DecodeH264(QuenlorTest::ReadFile(output)).size(), 1u);
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QuenlorEncodeInterruptionTest,
    testing::Values(
        // Waiting in a read of the pipe: the signal ends the read.
        Interruption{"CtrlCWhileReading", SIGINT, {}, 1}, Interruption{"SigtermWhileReading", SIGTERM, {}, 1},
        // Frame 1 is due 1e30 seconds after frame 0: beyond what the clock
        // counts, which was undefined behaviour (and in a plain build no wait
        // at all); it is waited for as the far future it is, until the signal.
        Interruption{"SigtermWhileWaitingForAFrameSlotBeyondTheClock", SIGTERM, {"--realtime", "--fps", "1e-30"}, 2}),
    [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// The tool reads a frame ahead while it encodes: a run that ends at
// --frames while its input stays open (here with half a frame more in the
// pipe, so the reader waits inside a frame) still ends by itself, at once.
TEST(QuenlorEncodeReadAheadTest, ARunEndsAtFramesWhileItsInputStaysOpen) {
  const std::string output = QuenlorTest::TempPath("read-ahead.h264");
  const RunningTool tool = StartTool(output, {"--frames", "2"});
  ASSERT_GE(tool.process, 0);
  const std::string frames(kFrameBytes * 2 + kFrameBytes / 2, '\x40');
  ASSERT_EQ(write(tool.input, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));

  // The input stays open until the tool has ended.
  std::string words;
  const int status = WaitForTheEnd(tool, words);
  close(tool.input);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << words;
  EXPECT_EQ(WEXITSTATUS(status), 0) << words;
  EXPECT_NE(words.find("\nframes: 2, bytes: "), std::string::npos) << words;
  EXPECT_EQ(QuenlorTest::DecodeH264(QuenlorTest::ReadFile(output)).size(), 2u);
  std::remove(output.c_str());
}

}  // namespace
