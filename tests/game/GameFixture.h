// The game window on a fake platform in virtual time: no window, no audio device, a clock that
// moves only when told, the millisecond tick following it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimpleTextureMaterialSourceU.h"
#include "app/Application.h"
#include "app/MediaPlayer.h"
#include "app/Timer.h"
#include "app/FakePlatform.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "gpu/Bitmap.h"
#include "gpu/LightMaterial.h"
#include "frmShootingRangeU.h"
#include "scene/Objects3D.h"

// Reaches the controller's private state.
struct TShootingRangeProbe {
  TfrmShootingRange& F;
  bool& ShootEnabled() { return F.fShootEnabled; }
  const std::string& SoundFile() { return F.fShootSoundFileName; }
  TSimpleTextureMaterialSource* DuckMat() { return F.fDuckMat; }
  TSimpleTextureMaterialSource* DuckWreckMat() { return F.fDuckWreckMat; }
  TSimpleTextureMaterialSource* BackGroundTexMat() { return F.fBackGroundTexMat; }
  TSimpleTextureMaterialSource* FireTexMat() { return F.fFireTexMat; }
  double& FallRatationSpeed() { return F.fFallRatationSpeed; }
  double& FallDirection() { return F.fFallDirection; }
  double& StepInSec() { return F.fstepinsec; }
  uint32_t& TickStartFallDuck() { return F.fTickStartFallDuck; }
  const TPoint3D& StartDuckPosition() { return F.fStartDuckPosition; }
  const TPoint3D& StartDuckAngles() { return F.fStartDuckAngles; }
};

// Media that only keeps its state.
struct TFakeMediaLog {
  int Opens = 0, Plays = 0, Stops = 0, Rewinds = 0;
  bool Playing = false;
};

class TFakeMedia : public TPlatformMedia {
public:
  explicit TFakeMedia(TFakeMediaLog& log) : FLog(log) {}
  void Play() override { ++FLog.Plays; FLog.Playing = true; }
  void Stop() override { ++FLog.Stops; FLog.Playing = false; }
  bool Playing() override { return FLog.Playing; }
  TMediaTime Position() override { return 0; }
  void SetPosition(TMediaTime position) override { if (position == 0) ++FLog.Rewinds; }
  TMediaTime Duration() override { return 10 * MediaTimeScale; }

private:
  TFakeMediaLog& FLog;
};

class TGamePlatform : public TFakePlatform {
public:
  using TFakePlatform::TFakePlatform;
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override {
    ++Media.Opens;
    Media.Playing = false;
    OpenedPaths.push_back(path);
    if (NoDecoder) throw EMediaNoDecoder("Cannot play \"" + path + "\": the system has no decoder for its sound");
    return std::make_unique<TFakeMedia>(Media);
  }
  void ShowNotice(const std::string& title, const std::string& text) override { Notices.push_back(text); }
  TFakeMediaLog Media;
  std::vector<std::string> OpenedPaths;
  bool NoDecoder = false;  // every sound is one the system cannot decode
  std::vector<std::string> Notices;
};

#ifdef _WIN32
// Windows takes the temporary folder from the user's settings, not from the environment: the
// tests use the user's own (under Wine, the test prefix's).
class TTempFolder {
public:
  std::string File(const std::string& name) const { return TPath::Combine(Path, name); }
  std::string Path = TPath::GetTempPath();
};
#else
// A private temporary folder named by TMPDIR for the test's life.
class TTempFolder {
public:
  TTempFolder() {
    char pattern[] = "/tmp/bf-game-XXXXXX";
    Path = mkdtemp(pattern);
    const char* old = getenv("TMPDIR");
    if (old) FOld = old, FHadOld = true;
    setenv("TMPDIR", Path.c_str(), 1);
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
    if (FHadOld) setenv("TMPDIR", FOld.c_str(), 1); else unsetenv("TMPDIR");
  }
  std::string File(const std::string& name) const { return Path + "/" + name; }
  std::string Path;

private:
  std::string FOld;
  bool FHadOld = false;
};
#endif

// The game's own generator, written out plainly: s := s * 134775813 + 1, result the high half
// of n * s.
struct TReferenceRandom {
  uint32_t Seed;
  int32_t Next(int32_t n) {
    Seed = Seed * 134775813u + 1u;
    return static_cast<int32_t>((static_cast<uint64_t>(n) * Seed) >> 32);
  }
};

class GameTest : public ::testing::Test {
protected:
  static constexpr int64_t Ms = 1000;  // the loop's clock counts microseconds

  void SetUp() override {
    Application.Initialize();
    SetTickSource([this] { return static_cast<uint32_t>(TickBase + Clock.Now() / Ms); });
  }
  void TearDown() override {
    delete Form;
    Form = nullptr;
    frmShootingRange = nullptr;
    SetTickSource(nullptr);
  }

  // Reads the carried definition into a new window and runs its creation handler, as the
  // application does at start-up.
  void CreateWindow(uint32_t seed) {
    SetRandSeed(seed);
    Form = New<TfrmShootingRange>(nullptr);
    ReadRootComponentFromResource(Form, "TfrmShootingRange", Form->Published());
    Form->OnCreate(Form);
  }
  void AdvanceMs(int64_t ms) { Loop.AdvanceTo(Clock.Now() + ms * Ms); }
  int64_t NowMs() { return Clock.Now() / Ms; }
  // Advances to just after the next duck is up; returns the time it came.
  int64_t UntilDuckUp() {
    while (!Probe().ShootEnabled()) {
      const int64_t next = Loop.NextDeadline();
      if (next < 0) return -1;
      Loop.AdvanceTo(next);
    }
    return NowMs();
  }
  void PressKey(uint16_t key, char16_t keyChar = 0) {
    uint16_t k = key;
    char16_t c = keyChar;
    Form->OnKeyDown(Form, k, c, TShiftState{});
  }
  void ClickMouse() { Form->OnMouseDown(Form, TMouseButton::Left, TShiftState{}, 10, 10); }
  void Touch(TTouchAction action) { Form->OnTouch(Form, TTouches{TTouch{{5, 5}}}, action); }
  TShootingRangeProbe Probe() { return TShootingRangeProbe{*Form}; }
  TMaterialSource* DuckMeshMaterial() { return Form->DuckModel->MeshCollection().at(0)->MaterialSource(); }

  uint32_t TickBase = 1000;
  TTempFolder Temp;
  TVirtualClock Clock;
  TGamePlatform Platform{Clock};
  TEventLoop Loop{Clock};
  TfrmShootingRange* Form = nullptr;
};
