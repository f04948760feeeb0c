// The application object: creates the registered windows from their stored definitions, runs
// the message loop until terminated, and reports failures.
//
// Start-up: the global Application is constructed before main, and its constructor seeds the
// pseudo-random generator (Randomize) — once per run, before any window exists.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/Forms.h"
#include "core/Classes.h"

class TEventLoop;

class TApplication : public TComponent {
  BF_COMPONENT_CLASS(TApplication)
public:
  TApplication();
  ~TApplication() override;

  // Registers the platform's component classes, so that definitions may name them.
  void Initialize();

  // Registers a window class for creation into `reference` by Run; creates nothing yet.
  template <class T>
  void CreateForm(T*& reference) {
    FFormRequests.push_back([this, &reference]() -> TForm3D* {
      T* form = New<T>(this);
      reference = form;
      try {
        LoadForm(form);
      } catch (...) {
        reference = nullptr;
        delete form;
        throw;
      }
      FForgetReferences.push_back([&reference] { reference = nullptr; });
      return form;
    });
  }

  // Creates the registered windows (definition read into each, then its OnCreate), shows the
  // first and dispatches until terminated; then frees the windows. Returns the exit code: 0, or
  // 1 when a window could not be created or a window can no longer draw (EDeviceUnavailable),
  // each reported in the "Application Error" box.
  int Run();
  void Terminate();
  bool Terminated() const;
  TForm3D* MainForm() const { return FForms.empty() ? nullptr : FForms.front(); }

  // The default error handler of the loop: shows the message of the exception in flight in a
  // dialog titled with the program's name (and on stderr); the loop goes on. A window that can
  // no longer draw (EDeviceUnavailable) ends the program instead, reported as a failed start is.
  void HandleException();

  // The program's name as it titles dialogs: its file name.
  std::string Title() const;

private:
  void LoadForm(TForm3D* form);
  void ReportCreationFailure(const void* catchAddress);
  void Dispatch(const TPlatformEvent& event);
  void Idle();
  void FreeForms();

  std::vector<std::function<TForm3D*()>> FFormRequests;
  std::vector<TForm3D*> FForms;
  std::vector<std::function<void()>> FForgetReferences;  // the globals CreateForm filled in
  int FExitCode = 0;
};

extern TApplication Application;

// Registers TTimer and TMediaPlayer.
void RegisterAppClasses();

// The two lines of the "Application Error" box for an exception that ended start-up:
// "Exception <class> in module <program> at <address>." and the message, with a full stop
// added when it has none.
std::string ApplicationErrorText(const std::string& className, const std::string& message,
                                 const std::string& module, uintptr_t address);
// Class name and message of the exception in flight (std::exception types by their C++ name);
// with raiseAddress, also where it was raised (nullptr for exceptions not of the platform's).
void DescribeCurrentException(std::string& className, std::string& message,
                              const void** raiseAddress = nullptr);
