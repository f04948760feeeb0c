// PLATFORM: a web browser (emscripten): the page's canvas as the window, WebGL 2 or 1 through the
// OpenGL 3D context, input from the page, HTML dialogs, Web Audio (MediaWeb.cpp).
// The page's side lives in PlatformWeb.js; the program is built with ASYNCIFY, so that a wait
// (the event loop's, a dialog's, a decoder's) returns to the browser and resumes where it was.
// LIMITATIONS: one window, the page's canvas; it takes the page's size, not the one asked for,
// and has no position. Keys come from the whole page (no click needed first), mouse buttons and
// touches from the canvas. A tab has no exit code: when the program ends the page says so and
// the last picture stays. Code offsets are offsets into the .wasm file.
// DEPENDENCIES: emscripten's html5 WebGL calls, the OpenGL 3D context (gpu/ContextGL.h).
#include <emscripten.h>
#include <emscripten/html5.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "app/PlatformBackend.h"
#include "app/PlatformWeb.h"
#include "core/System.h"
#include "gpu/ContextGL.h"

// ---------------------------------------------------------------------------------------------
// The page

// clang-format off
EM_JS(void, bf_web_start, (), { BF.start(); });
EM_JS(int, bf_web_pending, (), { return BF.queue.length; });
// Moves the oldest event into `out` (at most `room` numbers); returns how many it has, 0 for none.
EM_JS(int, bf_web_take, (double* out, int room), {
  var event = BF.queue.shift();
  if (!event) return 0;
  var n = Math.min(event.length, room);
  for (var i = 0; i < n; ++i) HEAPF64[(out >> 3) + i] = event[i];
  return n;
});
// Returns to the browser until an event is queued or `ms` milliseconds have passed (< 0: no
// limit; 0: one turn of the browser's task queue, in which a drawn frame is shown).
EM_ASYNC_JS(void, bf_web_wait, (double ms), {
  await new Promise(function(resolve) {
    var done = false, timer = null, channel = null;
    var finish = function() {
      if (done) return;
      done = true;
      BF.wake = null;
      if (timer !== null) clearTimeout(timer);
      if (channel) channel.port1.close();
      resolve();
    };
    BF.wake = finish;
    if (ms === 0) {
      // A message comes back in the next task, without the timers' clamping.
      channel = new MessageChannel();
      channel.port1.onmessage = finish;
      channel.port2.postMessage(0);
    } else if (ms > 0) {
      timer = setTimeout(finish, ms);
    }
  });
});
EM_JS(void, bf_web_set_title, (const char* title), { document.title = UTF8ToString(title); });
EM_JS(void, bf_web_show, (), { BF.canvas.style.visibility = 'visible'; });
EM_JS(void, bf_web_canvas_size, (int* width, int* height), {
  HEAP32[width >> 2] = BF.canvas.width;
  HEAP32[height >> 2] = BF.canvas.height;
});
EM_JS(void, bf_web_set_icon, (const uint8_t* rgba, int width, int height), {
  var c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  var g = c.getContext('2d');
  var image = g.createImageData(width, height);
  image.data.set(HEAPU8.subarray(rgba, rgba + width * height * 4));
  g.putImageData(image, 0, 0);
  var link = document.querySelector('link[rel~="icon"]');
  if (!link) {
    link = document.createElement('link');
    link.rel = 'icon';
    document.head.appendChild(link);
  }
  link.type = 'image/png';
  link.href = c.toDataURL('image/png');
});
EM_ASYNC_JS(void, bf_web_dialog, (const char* title, const char* text), {
  var t = UTF8ToString(title), x = UTF8ToString(text);
  await new Promise(function(resolve) { BF.dialog(t, x, resolve); });
});
EM_JS(void, bf_web_end, (), { BF.end(); });
EM_JS(void, bf_web_restore_extensions, (), {
  // A restored context has none of the extensions enabled before its loss.
  var context = GL.currentContext;
  if (context) {
    context.initExtensionsDone = false;
    GL.initExtensions(context);
  }
});
EM_JS(void, bf_web_program_file, (char* out, int room), {
  var name = (typeof wasmBinaryFile === 'string' ? wasmBinaryFile : 'brakenfold.wasm').split('/').pop();
  stringToUTF8(name, out, room);
});
// A frame is finished: the browser shows it when the program next returns to it. Listeners of
// the canvas's "framepresented" event still find it in the drawing buffer.
EM_JS(void, bf_web_presented, (), { BF.canvas.dispatchEvent(new Event('framepresented', {bubbles: true})); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Events

namespace {
constexpr int kKindKey = 1, kKindMouse = 2, kKindTouch = 3, kKindResize = 4, kKindContextLost = 5,
              kKindContextRestored = 6;
constexpr int kTouchUp = 1, kTouchDown = 2, kTouchMove = 3;
}  // namespace

TShiftState ShiftFromWeb(int bits) {
  TShiftState shift;
  for (int item = 0; item <= static_cast<int>(TShiftStateItem::Command); ++item)
    if (bits & (1 << item)) shift.Include(static_cast<TShiftStateItem>(item));
  return shift;
}

bool TranslateWebEvent(const double* numbers, int count, TPlatformEvent& event) {
  using K = TPlatformEvent::TKind;
  if (count < 1) return false;
  auto at = [&](int i) { return i < count ? numbers[i] : 0.0; };
  event = TPlatformEvent();
  switch (static_cast<int>(at(0))) {
    case kKindKey:
      event.Kind = K::KeyDown;
      event.Key = static_cast<uint16_t>(at(1));
      event.KeyChar = static_cast<char16_t>(at(2));
      event.Shift = ShiftFromWeb(static_cast<int>(at(3)));
      return true;
    case kKindMouse:
      event.Kind = K::MouseDown;
      event.Shift = ShiftFromWeb(static_cast<int>(at(3)));
      event.Button = static_cast<TMouseButton>(std::clamp(static_cast<int>(at(4)), 0, 4));
      event.X = static_cast<float>(at(5));
      event.Y = static_cast<float>(at(6));
      return true;
    case kKindTouch: {
      event.Kind = K::Touch;
      event.Shift = ShiftFromWeb(static_cast<int>(at(3)));
      const int action = static_cast<int>(at(7));
      event.TouchAction = action == kTouchDown ? TTouchAction::Down
                          : action == kTouchMove ? TTouchAction::Move
                          : action == kTouchUp   ? TTouchAction::Up
                                                 : TTouchAction::None;
      for (int i = 8; i + 1 < count; i += 2)
        event.Touches.push_back(TTouch{{static_cast<float>(numbers[i]), static_cast<float>(numbers[i + 1])}});
      return event.TouchAction != TTouchAction::None;
    }
    case kKindResize:
      event.Kind = K::Redraw;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The window: the page's canvas

namespace {

class TWebWindow : public TPlatformWindow {
public:
  TWebWindow(EMSCRIPTEN_WEBGL_CONTEXT_HANDLE gl, int samples) : FGL(gl), FSamples(samples) {
    emscripten_webgl_make_context_current(FGL);
    FContext = std::make_unique<TContextOpenGL>();
  }
  ~TWebWindow() override {
    emscripten_webgl_make_context_current(FGL);
    FContext.reset();
    // The context stays with the canvas, and with it the last picture.
  }

  void Show() override { bf_web_show(); }
  void SetCaption(const std::string& caption) override { bf_web_set_title(caption.c_str()); }
  void SetClientSize(int, int) override {}  // the page sets the canvas's size
  void Place(TWindowPlacement, int, int) override {}
  void SetIcon(const TRGBAImage& image) override {
    if (image.Width > 0 && image.Height > 0) bf_web_set_icon(image.Pixels.data(), image.Width, image.Height);
  }
  void DrawableSize(int& width, int& height) override { bf_web_canvas_size(&width, &height); }
  TContext3D* Context() override {
    if (FLost) return nullptr;  // nothing can be drawn until the browser gives it back
    emscripten_webgl_make_context_current(FGL);
    return FContext.get();
  }
  // The browser shows what was drawn when the program next returns to it.
  void SwapBuffers() override { FPresentPending = true; }
  int Samples() const override { return FSamples; }

  bool PresentPending() const { return FPresentPending; }
  bool TakePresentPending() {
    const bool pending = FPresentPending;
    FPresentPending = false;
    return pending;
  }
  void ContextLost() {
    if (FLost) return;
    FLost = true;
    emscripten_webgl_make_context_current(FGL);
    FContext->AnnounceContextLost();
  }
  void ContextRestored() {
    if (!FLost) return;
    FLost = false;
    emscripten_webgl_make_context_current(FGL);
    bf_web_restore_extensions();
    FContext->AnnounceContextReset();
  }

private:
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE FGL;
  int FSamples;
  bool FLost = false;
  bool FPresentPending = false;
  std::unique_ptr<TContextOpenGL> FContext;
};

class TWebPlatform : public TPlatformBackend {
public:
  std::unique_ptr<TPlatformWindow> CreateWindow(const TWindowSettings& settings) override;
  bool WaitEvent(TPlatformEvent& event, int64_t timeoutUs) override;
  bool CanShowMessageBox() override { return true; }
  void ShowMessageBox(const std::string& title, const std::string& text) override {
    bf_web_dialog(title.c_str(), text.c_str());
  }
  std::string ProgramFileName() override {
    char name[256];
    bf_web_program_file(name, sizeof name);
    return name;
  }
  uintptr_t CodeOffset(const void* address) override {
    // Built with the offset converter, a code address is already an offset into the .wasm file.
    return reinterpret_cast<uintptr_t>(address);
  }
  std::unique_ptr<TPlatformMedia> OpenMedia(const std::string& path) override { return OpenWebMedia(path); }
  void Shutdown() override {
    FQueue.clear();
    if (FStarted) bf_web_end();
  }

  void Forget(TWebWindow* window) {
    if (FWindow == window) FWindow = nullptr;
  }

private:
  void Start() {
    if (FStarted) return;
    FStarted = true;
    bf_web_start();
  }
  // Takes the page's events into the queue; window events are handled here.
  void Pump();

  bool FStarted = false;
  TWebWindow* FWindow = nullptr;
  std::deque<TPlatformEvent> FQueue;
};

class TOwnedWebWindow : public TWebWindow {
public:
  TOwnedWebWindow(TWebPlatform& platform, EMSCRIPTEN_WEBGL_CONTEXT_HANDLE gl, int samples)
      : TWebWindow(gl, samples), FPlatform(platform) {}
  ~TOwnedWebWindow() override { FPlatform.Forget(this); }

private:
  TWebPlatform& FPlatform;
};

std::unique_ptr<TPlatformWindow> TWebPlatform::CreateWindow(const TWindowSettings& settings) {
  if (FWindow != nullptr) throw EPlatformError("The page has one canvas, and it is in use");
  Start();
  // WebGL 2 first, then 1; each with multisampling as asked, then without.
  std::vector<int> sampleCounts{settings.Samples};
  if (settings.Samples > 0) sampleCounts.push_back(0);
  for (int version : {2, 1}) {
    for (int samples : sampleCounts) {
      EmscriptenWebGLContextAttributes attributes;
      emscripten_webgl_init_context_attributes(&attributes);
      attributes.alpha = EM_FALSE;  // an opaque window
      attributes.depth = EM_TRUE;
      attributes.stencil = EM_FALSE;
      attributes.antialias = samples > 0 ? EM_TRUE : EM_FALSE;
      attributes.premultipliedAlpha = EM_TRUE;
      attributes.preserveDrawingBuffer = EM_FALSE;
      attributes.majorVersion = version;
      attributes.minorVersion = 0;
      attributes.enableExtensionsByDefault = EM_TRUE;
      const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE gl = emscripten_webgl_create_context("#canvas", &attributes);
      if (gl <= 0) continue;
      emscripten_webgl_make_context_current(gl);
      GLint obtained = 0;
      glGetIntegerv(GL_SAMPLES, &obtained);
      auto window = std::make_unique<TOwnedWebWindow>(*this, gl, samples > 0 && obtained > 0 ? obtained : 0);
      FWindow = window.get();
      window->SetCaption(settings.Caption);
      return window;
    }
  }
  throw EPlatformError("Cannot create the window: this browser offers no WebGL");
}

void TWebPlatform::Pump() {
  double numbers[64];
  int count;
  while ((count = bf_web_take(numbers, 64)) > 0) {
    const int kind = static_cast<int>(numbers[0]);
    if (kind == kKindContextLost || kind == kKindContextRestored) {
      if (FWindow == nullptr) continue;
      if (kind == kKindContextLost) {
        FWindow->ContextLost();
        continue;
      }
      FWindow->ContextRestored();
      TPlatformEvent redraw;
      redraw.Kind = TPlatformEvent::TKind::Redraw;
      redraw.Window = FWindow;
      FQueue.push_back(redraw);
      continue;
    }
    TPlatformEvent event;
    if (!TranslateWebEvent(numbers, count, event)) continue;
    event.Window = FWindow;
    FQueue.push_back(std::move(event));
  }
}

bool TWebPlatform::WaitEvent(TPlatformEvent& event, int64_t timeoutUs) {
  Start();
  const int64_t deadline = timeoutUs < 0 ? INT64_MAX : MonotonicMicroseconds() + timeoutUs;
  // A frame drawn since the last return to the browser is shown only once it gets control:
  // a loop that is behind its timers still gives it that once per frame.
  bool mustYield = timeoutUs == 0 && FWindow != nullptr && FWindow->PresentPending();
  for (;;) {
    Pump();
    if (!mustYield && !FQueue.empty()) {
      event = std::move(FQueue.front());
      FQueue.pop_front();
      return true;
    }
    const int64_t remaining = deadline - MonotonicMicroseconds();
    if (!mustYield && remaining <= 0) return false;
    if (FWindow != nullptr && FWindow->TakePresentPending()) bf_web_presented();
    if (mustYield) {
      mustYield = false;
      bf_web_wait(0);
      continue;
    }
    if (bf_web_pending() > 0) continue;
    // Timers take whole milliseconds: wake at or after the deadline, never before it.
    bf_web_wait(timeoutUs < 0 ? -1.0 : std::ceil(static_cast<double>(remaining) / 1000.0));
  }
}

}  // namespace

TPlatformBackend& DefaultPlatform() {
  static TWebPlatform platform;
  return platform;
}
