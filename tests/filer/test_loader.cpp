// The loader: a record tree becomes components owned by the root, properties applied in stored
// order, events bound, references resolved only once everything exists, then Loaded.
#include <memory>

#include "FilerTestUtil.h"

namespace {

// Loads hand-built records, and one compiled resource, into small component classes that note what
// the loader does to them. Load passes a record to a TReader, which creates the children, calls
// their ReadProperty, and uses the window's published table to fill fields and find event
// handlers. This log is shared by all components: reference callbacks and Loaded append to it, so
// its order shows which came first. SetUp must clear it and make a new window before each load
// from a record.
std::vector<std::string> gLog;

using TClickHandler = std::function<void(TComponent*)>;

class TTestWidget : public TComponent {
  BF_COMPONENT_CLASS(TTestWidget)
public:
  using TComponent::TComponent;

  // Returns true for a property it has taken and leaves other names to the base class, which is
  // how an unknown one such as Colour ends in an error. Applied is extended after the conversion,
  // so a value of the wrong kind throws before its name is noted.
  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override {
    if (name == "Caption") {
      Caption = value.AsString();
    } else if (name == "Position.X") {
      X = value.AsFloat();
    } else if (name == "Data") {
      Data = value.Bytes;
    } else if (name == "Buddy") {
      // The target may not exist yet, so the name is handed to the reader with a callback that
      // sets Buddy later. The callback holds this, so the widget must outlive that step.
      reader.AddReference(value.AsIdent(), [this](TComponent* c) {
        Buddy = c;
        gLog.push_back(Name() + ".Buddy");
      });
    } else if (name == "OnClick") {
      // The handler is looked up by name and by type: one published under another std::function
      // type is refused.
      OnClick = reader.Method<TClickHandler>(value.AsIdent());
    } else {
      return TComponent::ReadProperty(name, value, reader);
    }
    Applied.push_back(name);
    return true;
  }
  void SetParentComponent(TComponent* parent) override { StreamParent = parent; }
  void Loaded() override { gLog.push_back("Loaded " + Name()); }

  std::string Caption;
  double X = 0;
  std::vector<uint8_t> Data;
  TComponent* Buddy = nullptr;
  TComponent* StreamParent = nullptr;
  TClickHandler OnClick;
  std::vector<std::string> Applied;
};

// Has no properties of its own. It serves as a registered class that is not a TTestWidget, for the
// field that cannot hold it.
class TTestTimer : public TComponent {
  BF_COMPONENT_CLASS(TTestTimer)
public:
  using TComponent::TComponent;
};

class TTestWindow : public TComponent {
  BF_COMPONENT_CLASS(TTestWindow)
public:
  using TComponent::TComponent;

  // The table must be filled before a load, as the reader looks up fields and handlers in it.
  // Field gets the address of the pointer, so that the reader can set it when a component of that
  // name is created.
  void Create() override {
    TComponent::Create();
    Published.Field("btnFire", &btnFire);
    Published.Field("tmrWrongKind", &tmrWrongKind);
    Published.Method("FireClick", TClickHandler([this](TComponent*) { ++Clicks; }));
    // Can be found by name but is not a TClickHandler, for the case of a handler of another kind.
    Published.Method("NotAClickHandler", std::function<void()>([] {}));
  }
  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override {
    if (name != "Caption") return TComponent::ReadProperty(name, value, reader);
    Caption = value.AsString();
    return true;
  }
  void Loaded() override { gLog.push_back("Loaded window"); }

  TPublishedTable Published;
  TTestWidget* btnFire = nullptr;
  TTestWidget* tmrWrongKind = nullptr;  // a definition that stores a timer here is wrong
  std::string Caption;
  int Clicks = 0;
};

class FilerLoader : public ::testing::Test {
protected:
  // Also called by hand for each case of the error test, so it has to stand being run repeatedly.
  // TTestWindow is not registered, because the root is made here and not by the reader.
  void SetUp() override {
    RegisterComponentClass<TTestWidget>("TTestWidget");
    RegisterComponentClass<TTestTimer>("TTestTimer");
    gLog.clear();
    Window.reset(New<TTestWindow>(nullptr));
  }

  void Load(const TStoredComponent& record) {
    TReader reader(Window.get(), &Window->Published);
    reader.LoadRoot(record);
  }

  // Gives null both for an unknown name and for a component of another class.
  TTestWidget* Widget(const std::string& name) {
    return dynamic_cast<TTestWidget*>(Window->FindComponent(name));
  }

  std::unique_ptr<TTestWindow> Window;
};

TStoredProperty Prop(const std::string& name, TPropValue value) { return {name, std::move(value)}; }

TStoredComponent WidgetRecord(const std::string& name, std::vector<TStoredProperty> props,
                              std::vector<TStoredComponent> children = {}) {
  return {"TTestWidget", name, std::move(props), std::move(children)};
}

// The Buddy references cover three forms: a plain name stored further down, a name qualified by
// the root's, and the root itself. inner is stored inside btnFire, yet counts among the window's
// three components.
TEST_F(FilerLoader, BuildsTheTreeInStoredOrderAndResolvesReferencesAfterward) {
  TStoredComponent inner = WidgetRecord("inner", {Prop("Buddy", TPropValue::Ident("frmTest.btnFire"))});
  TStoredComponent record{
      "TTestWindow",
      "frmTest",
      {Prop("Caption", TPropValue::String("Range"))},
      {WidgetRecord("btnFire",
                    {Prop("Position.X", TPropValue::Extended(0.25L)),
                     Prop("Caption", TPropValue::String("Fire")),
                     Prop("OnClick", TPropValue::Ident("FireClick")),
                     Prop("Buddy", TPropValue::Ident("pnlBack"))},  // stored further down
                    {inner}),
       WidgetRecord("pnlBack", {Prop("Buddy", TPropValue::Ident("frmTest"))})}};
  Load(record);

  EXPECT_EQ(Window->Name(), "frmTest");
  EXPECT_EQ(Window->Caption, "Range");
  ASSERT_EQ(Window->ComponentCount(), 3);
  TTestWidget* fire = Widget("btnFire");
  TTestWidget* innerWidget = Widget("inner");
  TTestWidget* back = Widget("pnlBack");
  ASSERT_TRUE(fire && innerWidget && back);

  // Everything belongs to the window; the stream parent only says where it was stored.
  EXPECT_EQ(innerWidget->Owner(), Window.get());
  EXPECT_EQ(innerWidget->StreamParent, fire);
  EXPECT_EQ(fire->StreamParent, Window.get());

  // Buddy is listed here when its reference was queued, not when it was resolved; the log below
  // shows the resolving.
  EXPECT_EQ(fire->Applied, (std::vector<std::string>{"Position.X", "Caption", "OnClick", "Buddy"}));
  EXPECT_EQ(fire->X, 0.25);
  EXPECT_EQ(Window->btnFire, fire);

  ASSERT_TRUE(fire->OnClick);
  fire->OnClick(fire);
  EXPECT_EQ(Window->Clicks, 1);

  EXPECT_EQ(fire->Buddy, back);
  EXPECT_EQ(innerWidget->Buddy, fire);
  EXPECT_EQ(back->Buddy, Window.get());
  // References resolve in stored order, a component before its children, and then Loaded runs in
  // that same order with the window last.
  EXPECT_EQ(gLog, (std::vector<std::string>{"btnFire.Buddy", "inner.Buddy", "pnlBack.Buddy",
                                            "Loaded btnFire", "Loaded inner", "Loaded pnlBack",
                                            "Loaded window"}));
}

// ClassNotFound tells which exception type a case must raise. Faults met while a property is being
// read carry the prefix "Error reading btnFire.Caption" or the like; unresolved references lack
// it, as they surface after the reading is over.
TEST_F(FilerLoader, ReportsWhatItCannotLoadByName) {
  const struct {
    const char* Label;
    TStoredComponent Child;
    std::string Message;
    bool ClassNotFound;
  } cases[] = {
      {"unknown class", {"TNoSuchThing", "x", {}, {}}, "Class TNoSuchThing not found", true},
      {"unknown property",
       WidgetRecord("btnFire", {Prop("Colour", TPropValue::Integer(1))}),
       "Error reading btnFire.Colour: Property Colour does not exist in class TTestWidget", false},
      {"value of the wrong kind",
       WidgetRecord("btnFire", {Prop("Caption", TPropValue::Integer(1))}),
       "Error reading btnFire.Caption: Invalid property value: string expected", false},
      {"unresolvable reference",
       WidgetRecord("btnFire", {Prop("Buddy", TPropValue::Ident("pnlMissing"))}),
       "Invalid property value: pnlMissing cannot be found in frmTest", false},
      {"reference into another window",
       WidgetRecord("btnFire", {Prop("Buddy", TPropValue::Ident("frmOther.btnFire"))}),
       "Invalid property value: frmOther.btnFire cannot be found in frmTest", false},
      {"missing event handler",
       WidgetRecord("btnFire", {Prop("OnClick", TPropValue::Ident("NoSuchHandler"))}),
       "Error reading btnFire.OnClick: Event handler NoSuchHandler of frmTest not found or of "
       "another kind", false},
      {"event handler of another kind",
       WidgetRecord("btnFire", {Prop("OnClick", TPropValue::Ident("NotAClickHandler"))}),
       "Error reading btnFire.OnClick: Event handler NotAClickHandler of frmTest not found or of "
       "another kind", false},
      {"published field of another class", {"TTestTimer", "tmrWrongKind", {}, {}},
       "Field tmrWrongKind of frmTest cannot hold a TTestTimer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new window for each case, so that components left by a load that broke off cannot affect
    // the next one.
    SetUp();
    TStoredComponent record{"TTestWindow", "frmTest", {}, {c.Child}};
    try {
      Load(record);
      ADD_FAILURE() << "loaded without an error";
    } catch (const EClassNotFound& e) {
      EXPECT_TRUE(c.ClassNotFound);
      EXPECT_EQ(e.Message(), c.Message);
    } catch (const EPropertyError& e) {
      EXPECT_FALSE(c.ClassNotFound);
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// The resource is compiled from testwindow.txt by brakenfold-defc at build time.
TEST_F(FilerLoader, ReadsTheRootFromACarriedResource) {
  // The resource is looked up by the class name, while the window's name, frmTest, comes from the
  // record inside it.
  ReadRootComponentFromResource(Window.get(), "TTestWindow", &Window->Published);
  EXPECT_EQ(Window->Name(), "frmTest");
  EXPECT_EQ(Window->Caption, "Carried");
  ASSERT_NE(Window->btnFire, nullptr);
  EXPECT_EQ(Window->btnFire->Data, (std::vector<uint8_t>{'d', 'u', 'c', 'k', '\n'}));
  EXPECT_EQ(Window->btnFire->Buddy, Window->FindComponent("pnlBack"));

  EXPECT_THROW(ReadRootComponentFromResource(Window.get(), "TNoSuchWindow", &Window->Published),
               EResNotFound);
}

}  // namespace
