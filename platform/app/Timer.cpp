/*
 * Timer settings and creation lead to Restart, which keeps at most one pending firing in an event
 * loop. FLoop records which loop holds it, and the destructor uses that to withdraw it.
 */
#include "app/Timer.h"

#include "app/EventLoop.h"
#include "core/Filer.h"
#include "core/SysUtils.h"

TTimer::~TTimer() {
  if (FLoop != nullptr) FLoop->Cancel(this);
}

void TTimer::Create() {
  TComponent::Create();
  Restart();
}

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Restart();
}

void TTimer::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  Restart();
}

void TTimer::Restart() {
  if (FLoop != nullptr) {
    FLoop->Cancel(this);
    FLoop = nullptr;
  }
  if (!FEnabled || FInterval == 0) return;
  FLoop = &TEventLoop::Current();
  // Loop time is in microseconds. Widening comes before the multiplication because 5,000,000 ms
  // times 1000 exceeds 32 bits.
  FLoop->Schedule(this, FLoop->Now() + int64_t{FInterval} * 1000);
}

void TTimer::Fire() {
  if (OnTimer) OnTimer(this);
}

bool TTimer::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "Enabled")) {
    SetEnabled(value.AsBoolean());
  } else if (SameText(name, "Interval")) {
    const int64_t ms = value.AsInteger();
    // Checked before narrowing: 4294967296 would become 0, a timer that never fires.
    if (ms < 0 || ms > UINT32_MAX) throw EPropertyError("Interval out of range");
    SetInterval(static_cast<uint32_t>(ms));
  } else if (SameText(name, "OnTimer")) {
    OnTimer = reader.Method<TNotifyEvent>(value.AsIdent());
  } else {
    return TComponent::ReadProperty(name, value, reader);
  }
  return true;
}
