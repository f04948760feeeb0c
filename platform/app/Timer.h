// A repeating timer component. Writing Enabled or Interval acts only when the value changes;
// enabling starts a countdown of Interval ms from that moment, after which OnTimer fires every
// Interval ms until the timer is disabled. Disabling cancels a pending firing; a new Interval
// on an enabled timer restarts the countdown; Interval 0 never fires. Firings come from the
// current event loop, on the user-interface thread.
#pragma once

#include <cstdint>

#include "app/Input.h"
#include "core/Classes.h"

class TEventLoop;

class TTimer : public TComponent {
  BF_COMPONENT_CLASS(TTimer)
public:
  using TComponent::TComponent;
  ~TTimer() override;
  void Create() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }  // milliseconds
  void SetInterval(uint32_t value);
  TNotifyEvent OnTimer;

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  friend class TEventLoop;
  void Restart();  // drops any pending firing and counts down anew when running
  void Fire();     // called by the loop, which has already scheduled the next firing

  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TEventLoop* FLoop = nullptr;  // the loop holding a pending firing
};
