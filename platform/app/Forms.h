// The 3D window: a scene root with a native window, read from its stored definition.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Input.h"
#include "app/PlatformBackend.h"
#include "scene/Scene3D.h"

class TPublishedTable;

enum class TFormPosition : uint8_t {
  Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter, DesktopCenter, MainFormCenter,
  OwnerFormCenter
};

// The designer's form-factor record; with a single window it changes nothing.
struct TFormFactor {
  int Width = 0;
  int Height = 0;
  std::vector<std::string> Devices;
};

// Stored properties it reads: Caption, ClientWidth, ClientHeight, Left, Top, Position,
// FormFactor.Width/.Height/.Devices, Color, OnCreate, OnKeyDown, OnMouseDown, OnTouch; the
// designer-only DesignerMasterStyle and UsingDesignCamera are accepted and ignored.
class TForm3D : public TCustomScene3D {
  BF_COMPONENT_CLASS(TForm3D)
public:
  using TCustomScene3D::TCustomScene3D;
  ~TForm3D() override;
  // Makes the hidden native window with its GL and 3D contexts, and gives it the icon.
  void Create() override;

  // The handlers and fields a concrete form offers its definition (see TPublishedTable);
  // none by default.
  virtual const TPublishedTable* Published() const { return nullptr; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  void SetLeft(int left) { FLeft = left; }
  void SetTop(int top) { FTop = top; }
  TFormPosition Position() const { return FPosition; }
  void SetPosition(TFormPosition position) { FPosition = position; }
  const TFormFactor& FormFactor() const { return FFormFactor; }

  TNotifyEvent OnCreate;
  TKeyEvent OnKeyDown;
  TMouseEvent OnMouseDown;
  TTouchEvent OnTouch;

  // Places the window (centred for the centre positions) when first shown, then shows it.
  void Show();
  // The only window: closing it ends the program.
  void Close();
  // Asks for a redraw; requests made before the loop comes round draw one frame.
  void Invalidate() override;
  bool NeedsPaint() const { return FNeedsPaint; }
  // Draws the scene into the window if a redraw was asked for.
  void PaintIfNeeded();

  // Input as the loop delivers it; each calls its event handler.
  virtual void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift);
  virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
  virtual void Touch(const TTouches& touches, TTouchAction action);
  // Routes one platform event meant for this window.
  void HandleEvent(const TPlatformEvent& event);

  TPlatformWindow* Window() const { return FWindow.get(); }

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  std::unique_ptr<TPlatformWindow> FWindow;
  std::string FCaption;
  int FClientWidth = 640;
  int FClientHeight = 480;
  int FLeft = 0;
  int FTop = 0;
  TFormPosition FPosition = TFormPosition::DefaultPosOnly;
  TFormFactor FFormFactor;
  bool FShown = false;
  bool FNeedsPaint = true;
};
