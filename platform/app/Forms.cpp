#include "app/Forms.h"

#include <iterator>

#include "app/Application.h"
#include "app/Icon.h"
#include "core/Filer.h"
#include "core/Resources.h"
#include "core/SysUtils.h"
#include "gpu/Context3D.h"

TForm3D::~TForm3D() {
  // The objects and materials the window owns hold GPU resources: they go while its GL
  // context is still there (and current).
  if (FWindow) FWindow->Context();
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  FWindow.reset();
}

void TForm3D::Create() {
  TCustomScene3D::Create();
  TWindowSettings settings;
  settings.Caption = FCaption;
  settings.ClientWidth = FClientWidth;
  settings.ClientHeight = FClientHeight;
  FWindow = Platform().CreateWindow(settings);
  // On Windows the icon is a real icon resource that the window class carries already.
  if (const auto icon = FindCarriedResource("MAINICON")) {
    TRGBAImage image = DecodeIcon(icon->Begin, static_cast<size_t>(icon->End - icon->Begin));
    if (!image.Pixels.empty()) FWindow->SetIcon(image);
  }
}

void TForm3D::SetCaption(const std::string& caption) {
  FCaption = caption;
  if (FWindow) FWindow->SetCaption(caption);
}

void TForm3D::SetClientWidth(int width) {
  FClientWidth = width;
  if (FWindow) FWindow->SetClientSize(FClientWidth, FClientHeight);
  Invalidate();
}

void TForm3D::SetClientHeight(int height) {
  FClientHeight = height;
  if (FWindow) FWindow->SetClientSize(FClientWidth, FClientHeight);
  Invalidate();
}

void TForm3D::Show() {
  if (!FWindow) return;
  if (!FShown) {
    FShown = true;
    // Everything the scene can draw is made ready now, so that no later frame (the first shot,
    // the first duck) waits for the driver to build a program, a state or a texture.
    if (TContext3D* context = FWindow->Context()) {
      int width = 0, height = 0;
      FWindow->DrawableSize(width, height);
      try {
        Prepare(*context, width, height);
      } catch (const EContextLost&) {
        // The device went meanwhile: the first frame makes a new one, unprepared.
      }
    }
    switch (FPosition) {
      case TFormPosition::Designed:
      case TFormPosition::DefaultSizeOnly:
        FWindow->Place(TWindowPlacement::Given, FLeft, FTop);
        break;
      case TFormPosition::Default:
      case TFormPosition::DefaultPosOnly:
        FWindow->Place(TWindowPlacement::System, 0, 0);
        break;
      default:  // a single window: every centre is the screen's
        FWindow->Place(TWindowPlacement::Centred, 0, 0);
        break;
    }
  }
  FWindow->Show();
  Invalidate();
}

void TForm3D::Close() { Application.Terminate(); }

void TForm3D::Invalidate() { FNeedsPaint = true; }

void TForm3D::PaintIfNeeded() {
  if (!FNeedsPaint || !FShown || !FWindow) return;
  FNeedsPaint = false;
  TContext3D* context = FWindow->Context();
  if (context == nullptr) return;
  int width = 0, height = 0;
  FWindow->DrawableSize(width, height);
  try {
    Render(*context, width, height);
    FWindow->SwapBuffers();
  } catch (const EContextLost&) {
    // The device went during this frame: the next one is drawn on the device the context makes
    // then (or fails, when it can make none).
    Invalidate();
  }
}

void TForm3D::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, keyChar, shift);
}

void TForm3D::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TForm3D::Touch(const TTouches& touches, TTouchAction action) {
  if (OnTouch) OnTouch(this, touches, action);
}

void TForm3D::HandleEvent(const TPlatformEvent& event) {
  using K = TPlatformEvent::TKind;
  switch (event.Kind) {
    case K::Close: Close(); break;
    case K::Redraw: Invalidate(); break;
    case K::KeyDown: {
      uint16_t key = event.Key;
      char16_t keyChar = event.KeyChar;
      KeyDown(key, keyChar, event.Shift);
      break;
    }
    case K::MouseDown: MouseDown(event.Button, event.Shift, event.X, event.Y); break;
    case K::Touch: Touch(event.Touches, event.TouchAction); break;
    default: break;
  }
}

namespace {

int StoredInt(const TPropValue& value, const std::string& name, int64_t low, int64_t high) {
  const int64_t n = value.AsInteger();
  if (n < low || n > high) throw EPropertyError(Format("Invalid value for %s", {name}));
  return static_cast<int>(n);
}

bool PositionFromIdent(const std::string& ident, TFormPosition& position) {
  static const char* const kNames[] = {"Designed",       "Default",      "DefaultPosOnly",
                                       "DefaultSizeOnly", "ScreenCenter", "DesktopCenter",
                                       "MainFormCenter",  "OwnerFormCenter"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // Older definitions write the same values with a "po" prefix.
    if (SameText(ident, kNames[i]) || SameText(ident, std::string("po") + kNames[i])) {
      position = static_cast<TFormPosition>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

bool TForm3D::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "Caption")) {
    SetCaption(value.AsString());
  } else if (SameText(name, "ClientWidth")) {
    SetClientWidth(StoredInt(value, name, 1, 32767));
  } else if (SameText(name, "ClientHeight")) {
    SetClientHeight(StoredInt(value, name, 1, 32767));
  } else if (SameText(name, "Left")) {
    SetLeft(StoredInt(value, name, -32768, 32767));
  } else if (SameText(name, "Top")) {
    SetTop(StoredInt(value, name, -32768, 32767));
  } else if (SameText(name, "Position")) {
    TFormPosition position;
    if (!PositionFromIdent(value.AsIdent(), position)) {
      throw EPropertyError(Format("Invalid value for %s", {name}));
    }
    SetPosition(position);
  } else if (SameText(name, "FormFactor.Width")) {
    FFormFactor.Width = StoredInt(value, name, 0, 32767);
  } else if (SameText(name, "FormFactor.Height")) {
    FFormFactor.Height = StoredInt(value, name, 0, 32767);
  } else if (SameText(name, "FormFactor.Devices")) {
    if (value.Type != TValueType::vaSet) throw EPropertyError(Format("Invalid value for %s", {name}));
    FFormFactor.Devices = value.Set;
  } else if (SameText(name, "OnCreate")) {
    OnCreate = reader.Method<TNotifyEvent>(value.AsIdent());
  } else if (SameText(name, "OnKeyDown")) {
    OnKeyDown = reader.Method<TKeyEvent>(value.AsIdent());
  } else if (SameText(name, "OnMouseDown")) {
    OnMouseDown = reader.Method<TMouseEvent>(value.AsIdent());
  } else if (SameText(name, "OnTouch")) {
    OnTouch = reader.Method<TTouchEvent>(value.AsIdent());
  } else if (SameText(name, "DesignerMasterStyle") || SameText(name, "UsingDesignCamera")) {
    // What the designer showed while editing: nothing to do at run time.
  } else {
    return TCustomScene3D::ReadProperty(name, value, reader);
  }
  return true;
}
