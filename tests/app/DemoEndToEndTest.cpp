// The demo program run for real: under Xvfb for its window and input; with no display for a
// window whose creation fails, and for the refusal to run without a display at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TResult {
  int Status = -1;
  std::string Output;
};

TResult Shell(const std::string& command) {
  TResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.Output.append(buffer, n);
  const int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scenario's "name value" report; repeated names ("said") keep every value in order.
std::multimap<std::string, std::string> Scenario(const char* name) {
  const TResult run = Shell(std::string(BF_E2E_SCRIPT) + " " BF_APP_DEMO " " BF_SEND_CLOSE " " + name);
  std::multimap<std::string, std::string> report;
  for (const std::string& line : Lines(run.Output)) {
    const size_t space = line.find(' ');
    report.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  return report;
}

std::string One(const std::multimap<std::string, std::string>& report, const std::string& name) {
  auto it = report.find(name);
  return it == report.end() ? "<missing>" : it->second;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& report, const std::string& name) {
  std::vector<std::string> values;
  for (auto [it, end] = report.equal_range(name); it != end; ++it) values.push_back(it->second);
  return values;
}

TEST(Demo, WindowIsCentredWithItsCaptionAndEscapeEndsTheProgram) {
  const auto report = Scenario("escape");
  ASSERT_NE(One(report, "window"), "none");
  EXPECT_EQ(One(report, "caption"), "Brakenfold demo");
  EXPECT_EQ(One(report, "width"), "640");
  EXPECT_EQ(One(report, "height"), "480");
  EXPECT_EQ(One(report, "left"), "320");  // (1280 - 640) / 2
  EXPECT_EQ(One(report, "top"), "272");   // (1024 - 480) / 2
  // Right button (1) at the pointer; a letter with its character, Tab, Escape.
  EXPECT_EQ(All(report, "said"),
            (std::vector<std::string>{"mouse 1 100 50", "key 65 97", "key 9 0", "key 27 0"}));
  EXPECT_EQ(report.count("hung"), 0u);
  EXPECT_EQ(One(report, "exit"), "0");
}

TEST(Demo, TheTitleBarCloseEndsTheProgram) {
  const auto report = Scenario("close");
  ASSERT_NE(One(report, "window"), "none");
  EXPECT_EQ(report.count("hung"), 0u);
  EXPECT_EQ(One(report, "exit"), "0");
}

TEST(Demo, AFailingCreationEndsWithTheApplicationErrorAndExitCode1) {
  const TResult run = Shell("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " BF_APP_DEMO
                            " fail 2>&1 >/dev/null");
  EXPECT_EQ(run.Status, 1);
  const auto lines = Lines(run.Output);
  ASSERT_EQ(lines.size(), 2u) << run.Output;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Exception EResNotFound in module app_demo at [0-9A-F]{16}\.)")))
      << lines[0];
  EXPECT_EQ(lines[1], "Resource shootMP3 not found.");
}

TEST(Demo, WithoutADisplayItEndsAtOnceWithExitCode1AndSaysWhy) {
  const std::string needs = "app_demo needs a graphical display (X11 or Wayland), but ";
  struct TCase {
    const char* Environment;
    std::string Message;
  } cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", needs + "neither DISPLAY nor WAYLAND_DISPLAY is set."},
      {"DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=", needs + "neither DISPLAY nor WAYLAND_DISPLAY is set."},
      // No X server there: SDL would fall back to its offscreen driver.
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:59999", needs + "cannot open the one named by DISPLAY=:59999."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Environment);
    // A program that runs on with nothing on screen would be stopped by timeout (status 124).
    const TResult run = Shell(std::string("timeout 60 env ") + c.Environment + " SDL_AUDIODRIVER=dummy " BF_APP_DEMO
                              " 2>&1 >/dev/null");
    EXPECT_EQ(run.Status, 1);
    // The report closes the output; the display libraries may have said something before it.
    const auto lines = Lines(run.Output);
    ASSERT_GE(lines.size(), 2u) << run.Output;
    const std::string& first = lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(Exception EPlatformError in module app_demo at [0-9A-F]{16}\.)")))
        << first;
    EXPECT_EQ(lines.back(), c.Message);
  }
}

}  // namespace
