// A small program on the platform, run by the end-to-end tests and the benchmarks: one 3D
// window from its carried definition that reports its input on stdout and closes on Escape.
// "app_demo fail" starts a window whose creation handler fails instead.
#include <cstdio>
#include <string>

#include "app/Application.h"
#include "app/Timer.h"
#include "core/Filer.h"

namespace {

class TfrmAppDemo : public TForm3D {
  BF_COMPONENT_CLASS(TfrmAppDemo)
public:
  explicit TfrmAppDemo(TComponent* owner) : TForm3D(owner) {
    FPublished.Method("FormCreate", TNotifyEvent([](TComponent*) {}));
    FPublished.Method("FormKeyDown", TKeyEvent([this](TComponent*, uint16_t& key, char16_t& keyChar, TShiftState) {
      std::printf("key %d %d\n", key, static_cast<int>(keyChar));
      std::fflush(stdout);
      if (key == vkEscape) Close();
    }));
    FPublished.Method("FormMouseDown", TMouseEvent([this](TComponent*, TMouseButton button, TShiftState,
                                                          float x, float y) {
      std::printf("mouse %d %.0f %.0f\n", static_cast<int>(button), x, y);
      std::fflush(stdout);
      tmrBlink->SetEnabled(!tmrBlink->Enabled());
    }));
    FPublished.Method("tmrBlinkTimer", TNotifyEvent([this](TComponent*) {
      SetColor(Color() == TAlphaColors::White ? TAlphaColors::Gray : TAlphaColors::White);
      Invalidate();
    }));
    FPublished.Field("tmrBlink", &tmrBlink);
  }
  const TPublishedTable* Published() const override { return &FPublished; }

  TTimer* tmrBlink = nullptr;

private:
  TPublishedTable FPublished;
};

class TfrmAppDemoFailing : public TForm3D {
  BF_COMPONENT_CLASS(TfrmAppDemoFailing)
public:
  explicit TfrmAppDemoFailing(TComponent* owner) : TForm3D(owner) {
    FPublished.Method("FormCreate", TNotifyEvent([](TComponent*) {
      throw EResNotFound(Format(Msg::ResNotFound, {"shootMP3"}));
    }));
  }
  const TPublishedTable* Published() const override { return &FPublished; }

private:
  TPublishedTable FPublished;
};

TfrmAppDemo* frmAppDemo = nullptr;
TfrmAppDemoFailing* frmAppDemoFailing = nullptr;

}  // namespace

int main(int argc, char** argv) {
  Application.Initialize();
  if (argc > 1 && std::string(argv[1]) == "fail") {
    Application.CreateForm(frmAppDemoFailing);
  } else {
    Application.CreateForm(frmAppDemo);
  }
  return Application.Run();
}
