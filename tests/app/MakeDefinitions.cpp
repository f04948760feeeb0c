// Writes the window definitions the application tests and the demo program carry, one file per
// window class, in the component stream format: make_definitions <output folder>.
#include <cstdio>
#include <string>

#include "core/Filer.h"
#include "core/Streams.h"

namespace {

// Builds a set value from the names of its members, kept in the order given.
TPropValue Set(std::initializer_list<const char*> items) {
  TPropValue v;
  v.Type = TValueType::vaSet;
  for (const char* item : items) v.Set.emplace_back(item);
  return v;
}

// What a designer stores for a window, before its own handlers.
std::vector<TStoredProperty> WindowSettings(const std::string& caption, int width, int height) {
  // Every property, dotted names included, is an entry in one flat list, to which callers append
  // their handlers. Height is stored before width, the reverse of the parameters.
  return {{"Left", TPropValue::Integer(0)},
          {"Top", TPropValue::Integer(0)},
          {"Caption", TPropValue::String(caption)},
          {"ClientHeight", TPropValue::Integer(height)},
          {"ClientWidth", TPropValue::Integer(width)},
          {"Position", TPropValue::Ident("ScreenCenter")},
          {"FormFactor.Width", TPropValue::Integer(320)},
          {"FormFactor.Height", TPropValue::Integer(480)},
          {"FormFactor.Devices", Set({"Desktop"})},
          {"DesignerMasterStyle", TPropValue::Integer(0)}};
}

// The timer is stored disabled, so loading the window does not by itself start it. The handler is
// only a name here; nothing in this program checks that the window class has it.
TStoredComponent Timer(const std::string& name, int interval, const std::string& handler) {
  return {"TTimer", name, {{"Enabled", TPropValue::Boolean(false)}, {"Interval", TPropValue::Integer(interval)}, {"OnTimer", TPropValue::Ident(handler)}}, {}};
}

// The file is named after the class, not the component: frmUnitTest goes to TfrmUnitTest.bin. Two
// windows of one class would therefore write to the same file.
void Save(const std::string& folder, const TStoredComponent& window) {
  TMemoryStream stream;
  WriteComponentRecord(stream, window);
  stream.SaveToFile(folder + "/" + window.ClassName + ".bin");
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's own name, so exactly one argument is accepted; otherwise the exit
  // code is 2 and no file is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_definitions <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];

  // Handlers and children have to be added before Save, which writes the record as it stands at
  // that moment.
  TStoredComponent unit{"TfrmUnitTest", "frmUnitTest", WindowSettings("Unit test window", 320, 200), {}};
  unit.Properties.push_back({"Color", TPropValue::Ident("claBlack")});
  unit.Properties.push_back({"OnCreate", TPropValue::Ident("FormCreate")});
  unit.Properties.push_back({"OnKeyDown", TPropValue::Ident("FormKeyDown")});
  unit.Properties.push_back({"OnMouseDown", TPropValue::Ident("FormMouseDown")});
  unit.Children.push_back(Timer("tmrTick", 50, "tmrTickTimer"));
  // The player is stored with no properties, so the definition names no sound file.
  unit.Children.push_back({"TMediaPlayer", "Player", {}, {}});
  Save(folder, unit);

  // This definition holds nothing but its OnCreate handler: no caption, size or position is
  // stored.
  Save(folder, {"TfrmFailingTest", "frmFailingTest", {{"OnCreate", TPropValue::Ident("FormCreate")}}, {}});

  TStoredComponent demo{"TfrmAppDemo", "frmAppDemo", WindowSettings("Brakenfold demo", 640, 480), {}};
  demo.Properties.push_back({"OnCreate", TPropValue::Ident("FormCreate")});
  demo.Properties.push_back({"OnKeyDown", TPropValue::Ident("FormKeyDown")});
  demo.Properties.push_back({"OnMouseDown", TPropValue::Ident("FormMouseDown")});
  demo.Children.push_back(Timer("tmrBlink", 500, "tmrBlinkTimer"));
  Save(folder, demo);

  // Unlike TfrmFailingTest this one carries the full window settings, but again OnCreate is its
  // only handler and it has no children.
  TStoredComponent failing{"TfrmAppDemoFailing", "frmAppDemoFailing", WindowSettings("Never shown", 640, 480), {}};
  failing.Properties.push_back({"OnCreate", TPropValue::Ident("FormCreate")});
  Save(folder, failing);
  return 0;
}
