/*
 * Carries the program from start to exit: window requests queued beforehand become forms, the
 * first form is shown, and the event loop then drives them through handlers that point back into
 * this object. Component classes have to be registered before Run, because creating a form reads
 * its stored definition, which may name them. An error during creation ends the run, while one
 * from a handler is reported and the loop goes on unless the device is unavailable. Both ways out
 * of Run free the forms before the platform shuts down.
 */
#include "app/Application.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/EventLoop.h"
#include "app/MediaPlayer.h"
#include "app/Timer.h"
#include "core/Filer.h"
#include "core/SysUtils.h"
#include "gpu/Context3D.h"
#include "gpu/LightMaterial.h"
#include "scene/Objects3D.h"

TApplication Application;

void RegisterAppClasses() {
  RegisterComponentClass<TTimer>("TTimer");
  RegisterComponentClass<TMediaPlayer>("TMediaPlayer");
}

namespace {

// A full stop closes the message unless it already ends with one.
std::string Sentence(const std::string& message) {
  if (message.empty() || message.back() == '.') return message;
  return message + ".";
}

// The code address of the caller: where start-up failed, for an exception that does not say
// where it was raised (one not of the platform's classes).
[[gnu::noinline]] const void* CallerAddress() { return __builtin_return_address(0); }

}  // namespace

std::string ApplicationErrorText(const std::string& className, const std::string& message,
                                 const std::string& module, uintptr_t address) {
  // Two hex digits per byte and the terminator: with 8-byte pointers, 0x401A2C prints as
  // 0000000000401A2C.
  char hex[2 * sizeof(void*) + 1];
  std::snprintf(hex, sizeof(hex), "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), address);
  return Format("Exception %s in module %s at %s.", {className, module, hex}) + "\n" + Sentence(message);
}

// Rethrows to recover the type, so it may be called only while an exception is being handled; a
// bare throw with none in flight terminates the program.
void DescribeCurrentException(std::string& className, std::string& message, const void** raiseAddress) {
  if (raiseAddress != nullptr) *raiseAddress = nullptr;
  try {
    throw;
  } catch (const Exception& e) {
    className = e.ClassName();
    message = e.Message();
    if (raiseAddress != nullptr) *raiseAddress = e.RaiseAddress();
  } catch (const std::exception& e) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter; if demangling
    // fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    className = status == 0 && name ? name.get() : typeid(e).name();
    message = e.what();
  } catch (...) {
    className = "Exception";
    message = "Unknown exception";
  }
}

TApplication::TApplication() : TComponent(nullptr) {
  // The platform's start-up: seeded once per run, before any window exists.
  Randomize();
}

TApplication::~TApplication() { FreeForms(); }

void TApplication::Initialize() {
  RegisterAppClasses();
  RegisterSceneClasses();
  RegisterLightMaterialSource();
}

void TApplication::LoadForm(TForm3D* form) {
  // The definition may itself set OnCreate, so it has to be read before the handler is tested.
  ReadRootComponentFromResource(form, form->ClassName(), form->Published());
  if (form->OnCreate) form->OnCreate(form);
}

int TApplication::Run() {
  TEventLoop& loop = TEventLoop::Current();
  loop.ResetTerminated();
  // Taking the requests out first means a second Run does not create the same windows again.
  auto requests = std::move(FFormRequests);
  FFormRequests.clear();
  try {
    // A form joins FForms only once loaded; if a later one throws, FreeForms below removes those
    // already made.
    for (auto& request : requests) FForms.push_back(request());
    if (MainForm() != nullptr) MainForm()->Show();
  } catch (...) {
    ReportCreationFailure(CallerAddress());
    FreeForms();
    Platform().Shutdown();
    return 1;
  }
  FExitCode = 0;
  if (MainForm() != nullptr) {
    loop.OnEvent = [this](const TPlatformEvent& event) { Dispatch(event); };
    loop.OnIdle = [this] { Idle(); };
    loop.OnException = [this] { HandleException(); };
    loop.Run(Platform());
    // The handlers capture this object, and the loop outlives the run, so they are detached.
    loop.OnEvent = nullptr;
    loop.OnIdle = nullptr;
    loop.OnException = nullptr;
  }
  FreeForms();
  Platform().Shutdown();
  return FExitCode;
}

void TApplication::Terminate() { TEventLoop::Current().Terminate(); }

bool TApplication::Terminated() const { return TEventLoop::Current().Terminated(); }

std::string TApplication::Title() const { return Platform().ProgramFileName(); }

void TApplication::ReportCreationFailure(const void* catchAddress) {
  std::string className, message;
  const void* address = nullptr;
  DescribeCurrentException(className, message, &address);
  if (address == nullptr) address = catchAddress;
  const std::string text =
      ApplicationErrorText(className, message, Platform().ProgramFileName(), Platform().CodeOffset(address));
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (Platform().CanShowMessageBox()) Platform().ShowMessageBox("Application Error", text);
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const EDeviceUnavailable&) {
    // Nothing can be drawn any more: one report, and the program ends.
    ReportCreationFailure(CallerAddress());
    FExitCode = 1;
    Terminate();
    return;
  } catch (...) {
  }
  // The inner handlers have finished, so the caller's exception is current again and can be
  // described.
  std::string className, message;
  DescribeCurrentException(className, message);
  const std::string title = Title();
  const std::string text = Sentence(message);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  if (Platform().CanShowMessageBox()) Platform().ShowMessageBox(title, text);
}

void TApplication::Dispatch(const TPlatformEvent& event) {
  if (event.Kind == TPlatformEvent::TKind::Quit) {
    Terminate();
    return;
  }
  for (TForm3D* form : FForms) {
    // An event without a window goes to the first form; one whose window matches no form is
    // dropped.
    if (form->Window() == event.Window || event.Window == nullptr) {
      form->HandleEvent(event);
      return;
    }
  }
}

void TApplication::Idle() {
  for (TForm3D* form : FForms) form->PaintIfNeeded();
}

void TApplication::FreeForms() {
  while (!FForms.empty()) {
    // Newest first, and off the list before deletion, so FForms never holds a freed form.
    TForm3D* form = FForms.back();
    FForms.pop_back();
    delete form;
  }
  for (auto& forget : FForgetReferences) forget();
  FForgetReferences.clear();
}
