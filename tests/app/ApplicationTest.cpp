// The application object with a scripted back end: windows made from their carried definitions,
// input routed to the handlers, failures at start-up and in handlers reported.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "app/Application.h"
#include "app/MediaPlayer.h"
#include "app/Timer.h"
#include "core/Filer.h"
#include "gpu/Context3D.h"

namespace {

// Runs the global Application against virtual time and checks what the windows, message boxes and
// stderr show. A test registers a form reference with CreateForm and scripts events on Platform;
// Run then makes the form, plays the events and returns the exit code. The form is gone once Run
// returns, so probe timers copy its state out during the run. The globals gRaiseSite and
// gRaiseLine link the failing form to the test that traces reported code offsets to source lines.
// The last test calls the text functions directly, without a run.
constexpr int64_t ms = 1000;

class TfrmUnitTest;
// Declared ahead of the class because FormCreate compares it with this. CreateForm only registers
// it; it is set during Run and is nullptr again afterwards.
TfrmUnitTest* frmUnitTest = nullptr;

// A window as a game would write one: its handlers and components published by name.
class TfrmUnitTest : public TForm3D {
  BF_COMPONENT_CLASS(TfrmUnitTest)
public:
  explicit TfrmUnitTest(TComponent* owner) : TForm3D(owner) {
    FPublished.Method("FormCreate", TNotifyEvent([this](TComponent* sender) { FormCreate(sender); }));
    FPublished.Method("FormKeyDown", TKeyEvent([this](TComponent*, uint16_t& key, char16_t& keyChar,
                                                      TShiftState) { FormKeyDown(key, keyChar); }));
    FPublished.Method("FormMouseDown", TMouseEvent([this](TComponent*, TMouseButton button, TShiftState,
                                                          float x, float y) {
      Log.push_back("mouse " + std::to_string(int(button)) + " " + std::to_string(int(x)) + "," +
                    std::to_string(int(y)));
    }));
    // Now() divided by ms gives whole milliseconds: 50000 is recorded as 50.
    FPublished.Method("tmrTickTimer", TNotifyEvent([this](TComponent*) { Ticks.push_back(Loop().Now() / ms); }));
    FPublished.Field("tmrTick", &tmrTick);
    FPublished.Field("Player", &Player);
  }
  const TPublishedTable* Published() const override { return &FPublished; }

  static TEventLoop& Loop() { return TEventLoop::Current(); }

  void FormCreate(TComponent* sender) {
    // True only if the reference is set before the creation handler runs and the form itself is
    // the sender.
    CreatedWithReference = frmUnitTest == this && sender == this;
    // Relies on the published field being filled before this handler runs; tmrTick starts as
    // nullptr.
    tmrTick->SetEnabled(true);
  }
  void FormKeyDown(uint16_t& key, char16_t& keyChar) {
    // Logged before anything can throw, so a key whose handler fails still leaves its entry.
    Log.push_back("key " + std::to_string(key) + " " + std::to_string(int(keyChar)));
    if (key == vkEscape) Close();
    if (key == 'E') throw EFileNotFoundException("File not found");
  }

  TTimer* tmrTick = nullptr;
  TMediaPlayer* Player = nullptr;
  bool CreatedWithReference = false;
  std::vector<std::string> Log;
  std::vector<int64_t> Ticks;

private:
  // One table per form, since its handlers capture this and its field entries point into this
  // object.
  TPublishedTable FPublished;
};

// Where TfrmFailingTest's creation fails: in its handler or in a routine the handler calls.
// Each raise notes its own line first (both statements on one line, so the line is the raise's).
enum class TRaiseSite { Handler, Routine };
// Read when the creation handler runs, inside Run and not at CreateForm, so it must keep its value
// until then.
TRaiseSite gRaiseSite = TRaiseSite::Handler;
int gRaiseLine = 0;

// Kept out of line so that the raise happens in a routine of its own and not in code merged into
// the handler.
[[gnu::noinline]] void OpenMissingSound() {
  gRaiseLine = __LINE__; throw EResNotFound(Format(Msg::ResNotFound, {"shootMP3"}));
}

class TfrmFailingTest : public TForm3D {
  BF_COMPONENT_CLASS(TfrmFailingTest)
public:
  explicit TfrmFailingTest(TComponent* owner) : TForm3D(owner) {
    FPublished.Method("FormCreate", TNotifyEvent([](TComponent*) {
      // The call does not return, so the raise below cannot overwrite the line it noted.
      if (gRaiseSite == TRaiseSite::Routine) OpenMissingSound();
      gRaiseLine = __LINE__; throw EResNotFound(Format(Msg::ResNotFound, {"shootMP3"}));
    }));
  }
  const TPublishedTable* Published() const override { return &FPublished; }

private:
  TPublishedTable FPublished;
};

// Publishes nothing and has no definition to load, so making it fails with a message that names
// the class as the resource.
class TfrmNoDefinition : public TForm3D {
  BF_COMPONENT_CLASS(TfrmNoDefinition)
public:
  using TForm3D::TForm3D;
};

// What each test needs: virtual time, the scripted back end, and the registered classes.
class ApplicationRun : public testing::Test {
protected:
  // The members are built before this body runs, so Initialize already finds the loop and the
  // scripted platform in place.
  ApplicationRun() { Application.Initialize(); }
  // Must stay the first member: the loop and the platform are both constructed from it, and it has
  // to outlive them.
  TVirtualClock Clock;
  TEventLoop Loop{Clock};
  TFakePlatform Platform{Clock};
};

TEST_F(ApplicationRun, MakesTheWindowFromItsDefinitionAndRoutesInputUntilClosed) {
  bool seenDuringRun = false;
  Application.CreateForm(frmUnitTest);
  EXPECT_EQ(frmUnitTest, nullptr);  // nothing is made before Run
  Platform.At(120 * ms, KeyDownEvent('X', u'x'));
  TPlatformEvent mouse;
  mouse.Kind = TPlatformEvent::TKind::MouseDown;
  mouse.Button = TMouseButton::Right;
  mouse.X = 5;
  mouse.Y = 6;
  Platform.At(130 * ms, mouse);
  Platform.At(210 * ms, KeyDownEvent(vkEscape));
  std::vector<std::string> log;
  std::vector<int64_t> ticks;
  // Capture the window's state from inside the run, just before Escape.
  TTimer* probe = New<TTimer>(nullptr);
  // 205 lies after the tick at 200 and before Escape at 210, so the copies hold four ticks and
  // both inputs but no "key 27".
  probe->SetInterval(205);
  probe->OnTimer = [&](TComponent*) {
    probe->SetEnabled(false);
    // A fatal assertion leaves only this lambda, not the test; it keeps the lines below from using
    // a null form.
    ASSERT_NE(frmUnitTest, nullptr);
    seenDuringRun = frmUnitTest->CreatedWithReference;
    EXPECT_EQ(frmUnitTest->Color(), 0xFF000000u);
    EXPECT_EQ(frmUnitTest->FormFactor().Devices, std::vector<std::string>{"Desktop"});
    EXPECT_EQ(frmUnitTest->Position(), TFormPosition::ScreenCenter);
    EXPECT_EQ(frmUnitTest->Player->State(), TMediaState::Unavailable);
    log = frmUnitTest->Log;
    ticks = frmUnitTest->Ticks;
  };

  EXPECT_EQ(Application.Run(), 0);
  // The probe has no owner, so the test frees it, while the locals its handler captured still
  // exist.
  delete probe;

  EXPECT_TRUE(seenDuringRun);
  EXPECT_EQ(ticks, (std::vector<int64_t>{50, 100, 150, 200}));
  EXPECT_EQ(log, (std::vector<std::string>{"key 88 120", "mouse 1 5,6"}));
  ASSERT_EQ(Platform.Windows.size(), 1u);
  const TFakeWindowLog& window = Platform.Windows[0];
  EXPECT_EQ(window.Caption, "Unit test window");
  EXPECT_EQ(window.ClientWidth, 320);
  EXPECT_EQ(window.ClientHeight, 200);
  EXPECT_EQ(window.Placement, TWindowPlacement::Centred);
  EXPECT_TRUE(window.Shown);
  EXPECT_EQ(window.IconWidth, 32);  // the 32 x 32 image of the carried icon
  EXPECT_EQ(frmUnitTest, nullptr);  // freed with the end of the run
  EXPECT_TRUE(Platform.MessageBoxes.empty());
  EXPECT_FALSE(Platform.OutOfScript);  // Escape ended it, not the end of the script
}

TEST_F(ApplicationRun, AFailingHandlerIsReportedAndTheProgramGoesOn) {
  Application.CreateForm(frmUnitTest);
  Platform.At(60 * ms, KeyDownEvent('E'));
  Platform.At(70 * ms, KeyDownEvent('X'));
  Platform.At(80 * ms, KeyDownEvent(vkEscape));
  std::vector<std::string> log;
  TTimer* probe = New<TTimer>(nullptr);
  // 75 falls between the key at 70 and Escape at 80. The probe stays enabled, but its next turn at
  // 150 would come after the run has ended, so it does not meet a freed form.
  probe->SetInterval(75);
  probe->OnTimer = [&](TComponent*) { log = frmUnitTest->Log; };

  testing::internal::CaptureStderr();
  EXPECT_EQ(Application.Run(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  delete probe;

  // 'E' is 69 and 'X' is 88; the second entry shows that input still arrives after the failure.
  // The 0 is the character, as none was given.
  EXPECT_EQ(log, (std::vector<std::string>{"key 69 0", "key 88 0"}));
  ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
  EXPECT_EQ(Platform.MessageBoxes[0].first, "apptest");
  // The raised text has no full stop; the report adds it.
  EXPECT_EQ(Platform.MessageBoxes[0].second, "File not found.");
  EXPECT_EQ(err, "apptest: File not found.\n");
}

TEST_F(ApplicationRun, AFailureWhileCreatingEndsTheProgramBeforeTheWindowShows) {
  // The two forms have different types, so each case wraps its registration and its check in
  // closures.
  struct TCase {
    std::function<void()> Register;
    std::function<bool()> ReferenceCleared;
    std::string SecondLine;
  };
  TfrmFailingTest* failing = nullptr;
  TfrmNoDefinition* undefined = nullptr;
  const TCase cases[] = {
      {[&] { Application.CreateForm(failing); }, [&] { return failing == nullptr; },
       "Resource shootMP3 not found."},
      {[&] { Application.CreateForm(undefined); }, [&] { return undefined == nullptr; },
       "Resource TfrmNoDefinition not found."},
  };
  // The cases share one Application, so a failed run must also leave it able to take another form
  // and run again.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SecondLine);
    Platform.MessageBoxes.clear();
    Platform.Windows.clear();
    c.Register();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application.Run(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // 1234 is the fixed offset reported while the platform's RealCodeOffsets is off.
    const std::string text = "Exception EResNotFound in module apptest at 0000000000001234.\n" + c.SecondLine;
    EXPECT_EQ(err, text + "\n");
    ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
    EXPECT_EQ(Platform.MessageBoxes[0].first, "Application Error");
    EXPECT_EQ(Platform.MessageBoxes[0].second, text);
    // The platform window is already made when creation fails, even for the form with no
    // definition; it must just never be shown.
    ASSERT_EQ(Platform.Windows.size(), 1u);
    EXPECT_FALSE(Platform.Windows[0].Shown);
    EXPECT_TRUE(c.ReferenceCleared());
  }
}

// "file:line" of a code offset in this test program, by addr2line (innermost inlined frame). The
// offset is a return address, so the call itself is the byte before it.
std::string SourceLineAt(uintptr_t offset) {
  char offsetText[32];
  // After a call that does not return, such as a throw, the return address may already belong to
  // another line or function. An offset of 0x1234 is looked up as 0x1233.
  std::snprintf(offsetText, sizeof offsetText, "0x%" PRIxPTR, offset - 1);
  // Resolved here because inside the shell command /proc/self would mean that other process.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // Errors join the output, so a failing addr2line shows its message in the test's comparison.
  const std::string command = "addr2line -i -e '" + program + "' " + offsetText + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(popen failed)";
  char line[1024] = "";
  // With -i the innermost frame is printed first, so one line is enough.
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  if (!got) return "(no answer from addr2line)";
  std::string where = line;  // "/folder/file.cpp:123", maybe with " (discriminator 2)"
  where = where.substr(0, where.find_first_of(" \n"));
  // "/folder/file.cpp:123" becomes "file.cpp:123". With no slash, rfind gives npos, which plus 1
  // wraps to 0 and keeps the whole text.
  return where.substr(where.rfind('/') + 1);
}

TEST_F(ApplicationRun, TheStartUpReportGivesTheOffsetWhereTheFailureWasRaised) {
  Platform.RealCodeOffsets = true;
  struct TCase {
    const char* Where;
    std::function<void()> Register;
    std::function<std::string()> Source;  // "file:line", or "file:" for any line of it
  };
  TfrmFailingTest* failing = nullptr;
  TfrmNoDefinition* undefined = nullptr;
  // Called after the run, so it reads the line noted by that case's own raise.
  auto here = [] { return "ApplicationTest.cpp:" + std::to_string(gRaiseLine); };
  const TCase cases[] = {
      {"the creation handler", [&] { gRaiseSite = TRaiseSite::Handler; Application.CreateForm(failing); }, here},
      {"a routine the handler calls", [&] { gRaiseSite = TRaiseSite::Routine; Application.CreateForm(failing); }, here},
      {"the platform's resource stream", [&] { Application.CreateForm(undefined); }, [] { return std::string("Streams.cpp:"); }},
  };
  std::vector<std::string> offsets;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    c.Register();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application.Run(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(err, match, std::regex(R"(^Exception EResNotFound in module apptest at ([0-9A-F]+)\.\n)")))
        << err;
    offsets.push_back(match[1]);
    const std::string source = SourceLineAt(std::stoull(match[1], nullptr, 16));
    const std::string expected = c.Source();
    // A trailing colon accepts any line: for "Streams.cpp:" only the first 12 characters are
    // compared.
    if (expected.back() == ':') {
      EXPECT_EQ(source.substr(0, expected.size()), expected) << source;
    } else {
      EXPECT_EQ(source, expected);
    }
  }
  // The site is global to the process, so it goes back to its default for later tests.
  gRaiseSite = TRaiseSite::Handler;
  // Compares each pair once, 0/1, 0/2 and 1/2; a report that gave one common place for all
  // failures would be caught here.
  for (size_t i = 0; i < offsets.size(); ++i)
    for (size_t j = i + 1; j < offsets.size(); ++j) EXPECT_NE(offsets[i], offsets[j]) << cases[i].Where << " / " << cases[j].Where;
}

// A context whose device goes away: the first frame meets the removal (the frame is given up),
// and every frame after it finds that no device can be made again.
class TVanishingDeviceContext : public TContext3D {
public:
  int Frames = 0;
  TContextShaderArch ShaderArch() const override { return TContextShaderArch::GLSL; }
  void SetSize(int, int) override {}
  void Clear(TAlphaColor, float) override {
    // The count rises before the test, so call 1 reports the lost device and call 2 onwards
    // reports that none can be made. Clear never returns normally, so whatever a frame does after
    // it is not reached.
    if (++Frames == 1) throw EContextLost("The device stopped working");
    throw EDeviceUnavailable("No device can be made again");
  }
  void SetShaders(TContextShader*, TContextShader*) override {}
  bool HoldsProgram(const TContextShader*) const override { return false; }
  void SetShaderVariable(const std::string&, const TMatrix3D&) override {}
  void SetShaderVariable(const std::string&, const TVector3D*, int) override {}
  void SetShaderVariable(const std::string&, TTexture*) override {}
  TTexture* BitmapToTexture(const TBitmap&) override { return nullptr; }

protected:
  void DoDrawTriangles(const void*, int, const TVertexFormat&, const uint32_t*, int) override {}
};

// A device lost in a frame costs that frame only; a window that can no longer draw at all ends
// the program with one report, however often its timers ask for frames.
TEST_F(ApplicationRun, AWindowThatCanNoLongerDrawEndsTheProgramWithOneReport) {
  TVanishingDeviceContext context;
  Platform.WindowContext = &context;
  Application.CreateForm(frmUnitTest);
  TTimer* repaint = New<TTimer>(nullptr);
  // Asks for a frame about 19 times before Escape at 1000, far more than the two that may be
  // tried.
  repaint->SetInterval(50);
  repaint->OnTimer = [&](TComponent*) { frmUnitTest->Invalidate(); };
  repaint->SetEnabled(true);
  // A fallback that still ends the run if the failure does not; the exit code and clock checks
  // then tell the two apart.
  Platform.At(1000 * ms, KeyDownEvent(vkEscape));

  testing::internal::CaptureStderr();
  EXPECT_EQ(Application.Run(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  delete repaint;
  // The context is a local and dies before the fixture's platform, so the pointer must not stay
  // behind.
  Platform.WindowContext = nullptr;

  EXPECT_EQ(context.Frames, 2) << "the lost frame, then the one that found no device";
  ASSERT_EQ(Platform.MessageBoxes.size(), 1u);
  const std::string text = "Exception EDeviceUnavailable in module apptest at 0000000000001234.\n"
                           "No device can be made again.";
  EXPECT_EQ(Platform.MessageBoxes[0].first, "Application Error");
  EXPECT_EQ(Platform.MessageBoxes[0].second, text);
  EXPECT_EQ(err, text + "\n");
  EXPECT_LT(Clock.Now(), 1000 * ms) << "the program ended before Escape";
  ASSERT_EQ(Platform.Windows.size(), 1u);
  EXPECT_EQ(Platform.Windows[0].Swaps, 0);
}

TEST(ApplicationError, TextOfTheStartUpFailureBox) {
  // The offset is padded to two digits per pointer byte: with 8-byte pointers, 13 zeros and then
  // ABC.
  EXPECT_EQ(ApplicationErrorText("EWriteError", "Stream write error", "brakenfold", 0xABC),
            "Exception EWriteError in module brakenfold at " +
                std::string(2 * sizeof(void*) - 3, '0') + "ABC.\nStream write error.");
  // A message that already ends in a full stop does not get a second one, and offset 0 is written
  // as all zeros.
  EXPECT_EQ(ApplicationErrorText("EBitmapLoadingFailed", "Loading bitmap failed.", "b", 0),
            "Exception EBitmapLoadingFailed in module b at " + std::string(2 * sizeof(void*), '0') +
                ".\nLoading bitmap failed.");

  std::string className, message;
  try {
    // A standard exception, not one of the platform's own, must still yield its qualified class
    // name. The description is taken inside the catch block, where the exception is current.
    throw std::runtime_error("disk on fire");
  } catch (...) {
    DescribeCurrentException(className, message);
  }
  EXPECT_EQ(className, "std::runtime_error");
  // No full stop yet: ApplicationErrorText adds that when it builds the box text.
  EXPECT_EQ(message, "disk on fire");
}

}  // namespace
