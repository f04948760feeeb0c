// Writes the window definitions the application tests and the demo program carry, one file per
// window class, in the component stream format: make_definitions <output folder>.
#include <cstdio>
#include <string>

#include "core/Filer.h"
#include "core/Streams.h"

namespace {

TPropValue Int(int64_t n) {
  TPropValue v;
  v.Type = n >= -128 && n <= 127 ? TValueType::vaInt8 : TValueType::vaInt16;
  v.Int = n;
  return v;
}
TPropValue Str(const std::string& s) {
  TPropValue v;
  v.Type = TValueType::vaString;
  v.Str = s;
  return v;
}
TPropValue Ident(const std::string& s) {
  TPropValue v;
  v.Type = TValueType::vaIdent;
  v.Str = s;
  return v;
}
TPropValue Bool(bool b) {
  TPropValue v;
  v.Type = b ? TValueType::vaTrue : TValueType::vaFalse;
  return v;
}
TPropValue Set(std::initializer_list<const char*> items) {
  TPropValue v;
  v.Type = TValueType::vaSet;
  for (const char* item : items) v.Set.emplace_back(item);
  return v;
}

// What a designer stores for a window, before its own handlers.
std::vector<TStoredProperty> WindowSettings(const std::string& caption, int width, int height) {
  return {{"Left", Int(0)},
          {"Top", Int(0)},
          {"Caption", Str(caption)},
          {"ClientHeight", Int(height)},
          {"ClientWidth", Int(width)},
          {"Position", Ident("ScreenCenter")},
          {"FormFactor.Width", Int(320)},
          {"FormFactor.Height", Int(480)},
          {"FormFactor.Devices", Set({"Desktop"})},
          {"DesignerMasterStyle", Int(0)}};
}

TStoredComponent Timer(const std::string& name, int interval, const std::string& handler) {
  return {"TTimer", name, {{"Enabled", Bool(false)}, {"Interval", Int(interval)}, {"OnTimer", Ident(handler)}}, {}};
}

void Save(const std::string& folder, const TStoredComponent& window) {
  TMemoryStream stream;
  WriteComponentRecord(stream, window);
  stream.SaveToFile(folder + "/" + window.ClassName + ".bin");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_definitions <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];

  TStoredComponent unit{"TfrmUnitTest", "frmUnitTest", WindowSettings("Unit test window", 320, 200), {}};
  unit.Properties.push_back({"Color", Ident("claBlack")});
  unit.Properties.push_back({"OnCreate", Ident("FormCreate")});
  unit.Properties.push_back({"OnKeyDown", Ident("FormKeyDown")});
  unit.Properties.push_back({"OnMouseDown", Ident("FormMouseDown")});
  unit.Children.push_back(Timer("tmrTick", 50, "tmrTickTimer"));
  unit.Children.push_back({"TMediaPlayer", "Player", {}, {}});
  Save(folder, unit);

  Save(folder, {"TfrmFailingTest", "frmFailingTest", {{"OnCreate", Ident("FormCreate")}}, {}});

  TStoredComponent demo{"TfrmAppDemo", "frmAppDemo", WindowSettings("Brakenfold demo", 640, 480), {}};
  demo.Properties.push_back({"OnCreate", Ident("FormCreate")});
  demo.Properties.push_back({"OnKeyDown", Ident("FormKeyDown")});
  demo.Properties.push_back({"OnMouseDown", Ident("FormMouseDown")});
  demo.Children.push_back(Timer("tmrBlink", 500, "tmrBlinkTimer"));
  Save(folder, demo);

  TStoredComponent failing{"TfrmAppDemoFailing", "frmAppDemoFailing", WindowSettings("Never shown", 640, 480), {}};
  failing.Properties.push_back({"OnCreate", Ident("FormCreate")});
  Save(folder, failing);
  return 0;
}
