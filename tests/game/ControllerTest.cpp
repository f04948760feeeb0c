// Game controllers on SDL's virtual joysticks, through the SDL back end's own device handling
// and translation into the game window: a button fires at a duck that is up, and only then; a
// button held down fires once; devices plugged in before or while the game runs count alike.
#include "GameFixture.h"
#include "app/PlatformSDL.h"

namespace {

class ControllerTest : public GameTest {
protected:
  void SetUp() override {
    GameTest::SetUp();
    ASSERT_TRUE(Controllers.Start()) << SDL_GetError();
  }
  void TearDown() override {
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    Pump();
    Controllers.Stop();
    GameTest::TearDown();
  }

  // Plugs in a virtual device (a game controller SDL knows the buttons of, or a plain joystick
  // with 12 buttons and a hat) and lets the back end open it; returns its instance id.
  SDL_JoystickID Plug(SDL_JoystickType type) {
    const int index = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER
                          ? SDL_JoystickAttachVirtual(type, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0)
                          : SDL_JoystickAttachVirtual(type, 2, 12, 1);
    EXPECT_GE(index, 0) << SDL_GetError();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    Pump();
    return id;
  }
  // SDL reads the device at the next pump of its events.
  void Button(SDL_JoystickID id, int button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(SDL_JoystickFromInstanceID(id), button, down ? 1 : 0), 0) << SDL_GetError();
  }
  void Axis(SDL_JoystickID id, int axis, Sint16 value) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(SDL_JoystickFromInstanceID(id), axis, value), 0) << SDL_GetError();
  }
  // Wakes as the back end's loop does (a virtual joystick has no device node to wake it: the
  // test is the one that knows it moved), lets SDL read the devices, hands what SDL has queued
  // to the back end's device handling and translation, and what comes out to the window as the
  // application would; returns the key presses delivered.
  std::vector<uint16_t> Pump() {
    std::vector<uint16_t> keys;
    EXPECT_TRUE(Controllers.Update());
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      Controllers.Follow(event);
      std::deque<TPlatformEvent> out;
      Input.Translate(event, nullptr, out);
      for (const TPlatformEvent& e : out) {
        if (e.Kind == TPlatformEvent::TKind::KeyDown) keys.push_back(e.Key);
        if (Form != nullptr) Form->HandleEvent(e);
      }
    }
    return keys;
  }
  bool Fired(int playsBefore) {
    return Platform.Media.Plays == playsBefore + 1 && Form->plnFire->Visible() && !Probe().ShootEnabled() &&
           DuckMeshMaterial() == static_cast<TMaterialSource*>(Probe().DuckWreckMat());
  }

  TSDLControllers Controllers;
  TSDLInput Input;
};

TEST_F(ControllerTest, AButtonFiresOnlyAtADuckThatIsUpAndOnceWhileHeld) {
  const SDL_JoystickID pad = Plug(SDL_JOYSTICK_TYPE_GAMECONTROLLER);  // there before the game
  ASSERT_EQ(Controllers.OpenControllers(), 1u);
  CreateWindow(42);

  // No duck yet: the press arrives, and does nothing.
  const int64_t deadline = Loop.NextDeadline();
  Button(pad, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(Pump(), std::vector<uint16_t>{vkGamepadA});
  Button(pad, SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_TRUE(Pump().empty());
  EXPECT_EQ(Platform.Media.Plays, 0);
  EXPECT_FALSE(Form->plnFire->Visible());
  EXPECT_EQ(Loop.NextDeadline(), deadline);

  // A duck is up: B fires; held down through the whole cycle it fires at no later duck.
  UntilDuckUp();
  int plays = Platform.Media.Plays;
  Button(pad, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(Pump(), std::vector<uint16_t>{vkGamepadB});
  EXPECT_TRUE(Fired(plays));
  plays = Platform.Media.Plays;
  AdvanceMs(100);
  EXPECT_TRUE(Pump().empty());
  UntilDuckUp();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Pump().empty());
  EXPECT_TRUE(Probe().ShootEnabled());  // still up, unshot
  EXPECT_EQ(Platform.Media.Plays, plays);

  // Let go and press again: that fires.
  Button(pad, SDL_CONTROLLER_BUTTON_B, false);
  EXPECT_TRUE(Pump().empty());
  EXPECT_TRUE(Probe().ShootEnabled());
  Button(pad, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(Pump(), std::vector<uint16_t>{vkGamepadB});
  EXPECT_TRUE(Fired(plays));
}

TEST_F(ControllerTest, TriggersAndDevicesPluggedInWhileTheGameRuns) {
  CreateWindow(7);
  EXPECT_EQ(Controllers.OpenControllers() + Controllers.OpenJoysticks(), 0u);
  const SDL_JoystickID pad = Plug(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  const SDL_JoystickID stick = Plug(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  EXPECT_EQ(Controllers.OpenControllers(), 1u);
  EXPECT_EQ(Controllers.OpenJoysticks(), 1u);
  // With devices open, SDL's own reading at every wait (a wake every millisecond) stays off.
  EXPECT_FALSE(SDL_GetHintBoolean(SDL_HINT_AUTO_UPDATE_JOYSTICKS, SDL_TRUE));

  // The right trigger pulled all the way fires once; pulled further, nothing more.
  UntilDuckUp();
  int plays = Platform.Media.Plays;
  Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_EQ(Pump(), std::vector<uint16_t>{vkGamepadRightTrigger});
  EXPECT_TRUE(Fired(plays));
  Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
  EXPECT_TRUE(Pump().empty());

  // The joystick's numbered button fires at the next duck.
  UntilDuckUp();
  plays = Platform.Media.Plays;
  Button(stick, 9, true);
  EXPECT_EQ(Pump(), std::vector<uint16_t>{vkUnassigned});
  EXPECT_TRUE(Fired(plays));

  // Unplugged, the devices are closed.
  SDL_JoystickDetachVirtual(0);
  SDL_JoystickDetachVirtual(0);
  Pump();
  EXPECT_EQ(Controllers.OpenControllers() + Controllers.OpenJoysticks(), 0u);
}

}  // namespace
