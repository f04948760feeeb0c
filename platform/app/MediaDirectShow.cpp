// Windows media: one sound file played through a DirectShow filter graph.
//
// The graph is what RenderFile makes of the file: source, splitter, decoder, the system's audio
// renderer. Where that fails because the machine has no audio output (no sound card, a disabled
// device, a stopped audio service), the file is played into a silent graph instead: the same
// source, splitter and decoder, then a Sample Grabber that takes only decoded PCM audio and a
// Null Renderer (both from qedit.dll, part of Windows 7 to 11). The Null Renderer hands samples
// on by the graph's clock as an audio renderer would, so the silent player keeps the same states,
// position and duration; and since it needs decoded audio, a file that cannot be decoded fails
// there too. A well-formed MPEG audio file for which no graph can be made is a sound the system
// has no decoder for (Windows editions without the MP3 decoder): EMediaNoDecoder, which the
// media player turns into silence. Positions are in 100 ns units (TIME_FORMAT_MEDIA_TIME).
#include "app/MediaDirectShow.h"

#include "app/MpegAudio.h"
#include "core/System.h"
#include "core/WindowsApi.h"

#include <dshow.h>
#include <wrl/client.h>

#include <algorithm>
#include <optional>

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

// Which filters the graph builder may not take (tests); see SetDirectShowFilterVeto.
std::function<bool(const std::wstring&)>& FilterVeto() {
  static std::function<bool(const std::wstring&)> veto;
  return veto;
}

// Asked by the graph builder before it adds a filter it found for a connection.
class TFilterVetoCallback final : public IAMGraphBuilderCallback {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IAMGraphBuilderCallback) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IAMGraphBuilderCallback*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // one object for the program's life
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker* moniker) override {
    ComPtr<IPropertyBag> properties;
    VARIANT name;
    VariantInit(&name);
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(properties.GetAddressOf()))) ||
        FAILED(properties->Read(L"FriendlyName", &name, nullptr)))
      return S_OK;
    const bool vetoed = name.vt == VT_BSTR && FilterVeto() && FilterVeto()(name.bstrVal);
    VariantClear(&name);
    return vetoed ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter*) override { return S_OK; }
};

ComPtr<IGraphBuilder> NewGraph() {
  auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  if (graph && FilterVeto()) {
    static TFilterVetoCallback callback;
    ComPtr<IObjectWithSite> site;
    if (SUCCEEDED(graph.As(&site))) site->SetSite(&callback);
  }
  return graph;
}

// What tells one file from another and from itself after a change.
struct TFileIdentity {
  BY_HANDLE_FILE_INFORMATION Info{};
  bool operator==(const TFileIdentity& other) const {
    const auto& a = Info;
    const auto& b = other.Info;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.nFileSizeLow == b.nFileSizeLow && CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
  }
};

std::optional<TFileIdentity> IdentityOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  TFileIdentity identity;
  const bool read = GetFileInformationByHandle(file, &identity.Info);
  CloseHandle(file);
  if (!read) return std::nullopt;
  return identity;
}

// The file through its splitter and decoder into PCM, then nowhere audible.
ComPtr<IGraphBuilder> SilentGraph(const std::wstring& path) {
  auto graph = NewGraph();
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

// While stopped, the graph stands paused at the player's place: cued, its buffers filled, so that
// Play only starts the clock and the user-interface thread waits on no stream thread. Stop pauses
// it where it is; opening the same unchanged file again only rewinds the paused graph.
class TDirectShowMedia final : public TPlatformMedia {
public:
  // The graph must be complete: it has a renderer and can be run.
  TDirectShowMedia(ComPtr<IGraphBuilder> graph, std::wstring path, std::optional<TFileIdentity> identity)
      : FGraph(std::move(graph)), FPath(std::move(path)), FIdentity(identity) {
    if (FAILED(FGraph.As(&FControl)) || FAILED(FGraph.As(&FSeeking)) ||
        FAILED(FGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(FEvents.GetAddressOf()))))
      throw EMediaError("The system's filter graph lacks playback control");
    FSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    LONGLONG duration = 0;
    if (SUCCEEDED(FSeeking->GetDuration(&duration)) && duration > 0) FDuration = duration;
    FControl->Pause();  // cued at the start
  }
  ~TDirectShowMedia() override { FControl->Stop(); }

  void Play() override {
    if (Playing()) return;
    DropEvents();
    if (SUCCEEDED(FControl->Run())) FPlaying = true;
  }

  void Stop() override {
    if (!Playing()) return;
    FControl->Pause();
    FPlaying = false;
    FPosition = GraphPosition();  // where the paused graph goes on from
    DropEvents();
  }

  bool Playing() override {
    if (!FPlaying) return false;
    long code;
    LONG_PTR first, second;
    bool ended = false, completed = false;
    while (FEvents->GetEvent(&code, &first, &second, 0) == S_OK) {
      FEvents->FreeEventParams(code, first, second);
      completed |= code == EC_COMPLETE;
      FFailed |= code == EC_ERRORABORT;
      ended |= code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    }
    if (!ended) return true;
    // Played to the end by itself (or the system gave up): a stopped player at that place.
    FPosition = completed ? FDuration : GraphPosition();
    FControl->Pause();
    FPlaying = false;
    Seek(FPosition);
    return false;
  }

  TMediaTime Position() override { return Playing() ? GraphPosition() : FPosition; }

  void SetPosition(TMediaTime position) override {
    const bool playing = Playing();  // an end reached meanwhile is taken first
    position = Clamped(position);
    if (!playing && position == FPosition) return;  // the paused graph stands there already
    FPosition = position;
    Seek(FPosition);
  }

  TMediaTime Duration() override { return FDuration; }

  bool Reopen(const std::string& path) override {
    if (FFailed || !FIdentity || Utf8ToWide(path) != FPath || IdentityOf(FPath) != FIdentity) return false;
    if (Playing()) {
      FControl->Pause();
      FPlaying = false;
      DropEvents();
    }
    FPosition = 0;
    Seek(0);
    return true;
  }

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
    while (FEvents->GetEvent(&code, &first, &second, 0) == S_OK) {
      FFailed |= code == EC_ERRORABORT;
      FEvents->FreeEventParams(code, first, second);
    }
  }

  ComPtr<IGraphBuilder> FGraph;
  ComPtr<IMediaControl> FControl;
  ComPtr<IMediaSeeking> FSeeking;
  ComPtr<IMediaEvent> FEvents;
  std::wstring FPath;
  std::optional<TFileIdentity> FIdentity;  // the file as it was opened; nothing when unknown
  bool FPlaying = false;
  bool FFailed = false;      // the system gave up on the graph: never reused
  TMediaTime FPosition = 0;  // where the player stands while it is not playing
  TMediaTime FDuration = 0;  // 0 when the file does not tell
};

}  // namespace

std::unique_ptr<TPlatformMedia> OpenDirectShowMedia(const std::string& path) {
  // A thread that is already in the multithreaded apartment serves as well.
  EnsureComInitialized();
  const std::wstring widePath = Utf8ToWide(path);
  // Taken before the graph opens the file, so that a change while it is read is seen later.
  const std::optional<TFileIdentity> identity = IdentityOf(widePath);
  auto graph = NewGraph();
  if (!graph) throw EMediaError(Format("Cannot play \"%s\": the system has no DirectShow filter graph", {path}));
  const HRESULT rendered = graph->RenderFile(widePath.c_str(), nullptr);
  if (SUCCEEDED(rendered) && rendered != VFW_S_AUDIO_NOT_RENDERED)
    return std::make_unique<TDirectShowMedia>(graph, widePath, identity);
  // The file decodes but nothing can sound it: play it silently.
  if (ComPtr<IGraphBuilder> silent = SilentGraph(widePath))
    return std::make_unique<TDirectShowMedia>(silent, widePath, identity);
  // A well-formed MPEG audio stream that no graph can be built for: the system lacks its decoder
  // (Windows editions without the MP3 decoder).
  if (ReadMpegAudio(path))
    throw EMediaNoDecoder(Format("Cannot play \"%s\": the system has no decoder for its sound (%s)", {path, ErrorText(rendered)}));
  throw EMediaError(Format("Cannot play \"%s\": %s", {path, ErrorText(rendered)}));
}

void SetDirectShowFilterVeto(std::function<bool(const std::wstring& friendlyName)> veto) {
  FilterVeto() = std::move(veto);
}
