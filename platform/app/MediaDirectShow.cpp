// Windows media: one sound file played through a DirectShow filter graph.
//
// The graph is what RenderFile makes of the file: source, splitter, decoder, the system's audio
// renderer. Where that fails because the machine has no audio output (no sound card, a disabled
// device, a stopped audio service), the file is played into a silent graph instead: the same
// source, splitter and decoder, then a Sample Grabber that takes only decoded PCM audio and a
// Null Renderer (both from qedit.dll, part of Windows 7 to 11). The Null Renderer hands samples
// on by the graph's clock as an audio renderer would, so the silent player keeps the same states,
// position and duration; and since it needs decoded audio, a file that cannot be decoded fails
// there too. Positions are in 100 ns units (TIME_FORMAT_MEDIA_TIME).
#include "app/MediaDirectShow.h"

#include "core/System.h"
#include "core/WindowsApi.h"

#include <dshow.h>
#include <wrl/client.h>

#include <algorithm>

using Microsoft::WRL::ComPtr;

// qedit.dll, whose header the system's SDKs no longer carry. Outside the anonymous namespace:
// there the compiler would see that nothing in this file implements the interface and would
// call its pure functions directly.
namespace qedit {

const CLSID CLSID_SampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const IID IID_ISampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};

struct ISampleGrabber : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL bufferThem) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(long* size, long* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback, long whichMethod) = 0;
};

}  // namespace qedit

namespace {

using namespace qedit;

template <class T>
ComPtr<T> Create(const CLSID& clsid, const IID& iid) {
  ComPtr<T> object;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(object.GetAddressOf()))))
    return nullptr;
  return object;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  for (ComPtr<IPin> pin; pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK;) {
    PIN_DIRECTION pinDirection;
    if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction) return pin;
  }
  return nullptr;
}

std::string ErrorText(HRESULT result) {
  wchar_t text[MAX_ERROR_TEXT_LEN] = {};
  const DWORD n = AMGetErrorTextW(result, text, MAX_ERROR_TEXT_LEN);
  if (n == 0) return SystemErrorText(static_cast<unsigned long>(result));
  std::wstring wide(text, n);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  return WideToUtf8(wide);
}

// The file through its splitter and decoder into PCM, then nowhere audible.
ComPtr<IGraphBuilder> SilentGraph(const std::wstring& path) {
  auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  auto grabber = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
  auto sink = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
  if (!graph || !grabber || !sink) return nullptr;
  ComPtr<ISampleGrabber> pcmOnly;
  AM_MEDIA_TYPE pcm = {};
  pcm.majortype = MEDIATYPE_Audio;
  pcm.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(pcmOnly.GetAddressOf()))) ||
      FAILED(pcmOnly->SetMediaType(&pcm)))
    return nullptr;
  ComPtr<IBaseFilter> source;
  if (FAILED(graph->AddFilter(grabber.Get(), L"PCM audio")) || FAILED(graph->AddFilter(sink.Get(), L"Silence")) ||
      FAILED(graph->AddSourceFilter(path.c_str(), L"Source", &source)))
    return nullptr;
  ComPtr<IPin> sourceOut = FirstPin(source.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> grabberIn = FirstPin(grabber.Get(), PINDIR_INPUT);
  ComPtr<IPin> grabberOut = FirstPin(grabber.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> sinkIn = FirstPin(sink.Get(), PINDIR_INPUT);
  if (!sourceOut || !grabberIn || !grabberOut || !sinkIn) return nullptr;
  // Connect puts in whatever filters the file needs between the two pins.
  if (FAILED(graph->Connect(sourceOut.Get(), grabberIn.Get())) || FAILED(graph->Connect(grabberOut.Get(), sinkIn.Get())))
    return nullptr;
  return graph;
}

class TDirectShowMedia final : public TPlatformMedia {
public:
  // The graph must be complete: it has a renderer and can be run.
  explicit TDirectShowMedia(ComPtr<IGraphBuilder> graph) : FGraph(std::move(graph)) {
    if (FAILED(FGraph.As(&FControl)) || FAILED(FGraph.As(&FSeeking)) ||
        FAILED(FGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(FEvents.GetAddressOf()))))
      throw EMediaError("The system's filter graph lacks playback control");
    FSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    LONGLONG duration = 0;
    if (SUCCEEDED(FSeeking->GetDuration(&duration)) && duration > 0) FDuration = duration;
  }
  ~TDirectShowMedia() override { FControl->Stop(); }

  void Play() override {
    if (Playing()) return;
    DropEvents();
    if (SUCCEEDED(FControl->Run())) FPlaying = true;
  }

  void Stop() override {
    if (!Playing()) return;
    FPosition = Position();
    FControl->Stop();
    FPlaying = false;
    DropEvents();
    // Stopping may rewind the graph; the player keeps its place.
    Seek(FPosition);
  }

  bool Playing() override {
    if (!FPlaying) return false;
    long code;
    LONG_PTR first, second;
    bool ended = false, completed = false;
    while (FEvents->GetEvent(&code, &first, &second, 0) == S_OK) {
      FEvents->FreeEventParams(code, first, second);
      completed |= code == EC_COMPLETE;
      ended |= code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    }
    if (!ended) return true;
    // Played to the end by itself (or the system gave up): a stopped player at that place.
    FPosition = completed ? FDuration : GraphPosition();
    FControl->Stop();
    FPlaying = false;
    Seek(FPosition);
    return false;
  }

  TMediaTime Position() override { return Playing() ? GraphPosition() : FPosition; }

  void SetPosition(TMediaTime position) override {
    Playing();  // an end reached meanwhile is taken first
    FPosition = Clamped(position);
    Seek(FPosition);
  }

  TMediaTime Duration() override { return FDuration; }

private:
  TMediaTime Clamped(TMediaTime position) const {
    position = std::max<TMediaTime>(0, position);
    return FDuration > 0 ? std::min(position, FDuration) : position;
  }

  TMediaTime GraphPosition() {
    LONGLONG position = 0;
    if (FAILED(FSeeking->GetCurrentPosition(&position))) return FPosition;
    return Clamped(position);
  }

  void Seek(TMediaTime position) {
    LONGLONG at = position;
    FSeeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }

  // Events of an earlier run (an end reached just before a Stop) must not end the next one.
  void DropEvents() {
    long code;
    LONG_PTR first, second;
    while (FEvents->GetEvent(&code, &first, &second, 0) == S_OK) FEvents->FreeEventParams(code, first, second);
  }

  ComPtr<IGraphBuilder> FGraph;
  ComPtr<IMediaControl> FControl;
  ComPtr<IMediaSeeking> FSeeking;
  ComPtr<IMediaEvent> FEvents;
  bool FPlaying = false;
  TMediaTime FPosition = 0;  // where the player stands while it is not playing
  TMediaTime FDuration = 0;  // 0 when the file does not tell
};

}  // namespace

std::unique_ptr<TPlatformMedia> OpenDirectShowMedia(const std::string& path) {
  // A thread that is already in the multithreaded apartment serves as well.
  EnsureComInitialized();
  const std::wstring widePath = Utf8ToWide(path);
  auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  if (!graph) throw EMediaError(Format("Cannot play \"%s\": the system has no DirectShow filter graph", {path}));
  const HRESULT rendered = graph->RenderFile(widePath.c_str(), nullptr);
  if (SUCCEEDED(rendered) && rendered != VFW_S_AUDIO_NOT_RENDERED) return std::make_unique<TDirectShowMedia>(graph);
  // The file decodes but nothing can sound it: play it silently.
  if (ComPtr<IGraphBuilder> silent = SilentGraph(widePath)) return std::make_unique<TDirectShowMedia>(silent);
  throw EMediaError(Format("Cannot play \"%s\": %s", {path, ErrorText(rendered)}));
}
