// PLATFORM: a web browser: media played through Web Audio.
// The file (the program writes it to emscripten's in-memory file system) is read and decoded by
// the browser's decodeAudioData when it is opened, so that Play only starts a buffer source.
// The page's AudioContext (PlatformWeb.js) decodes; browsers keep it suspended until the first
// gesture resumes it, and a Play before that starts when the output does.
// LIMITATIONS: the position while playing comes from the output's clock (currentTime), which
// moves in the output's blocks of a few milliseconds. Without an audio output a sound plays
// silently, keeping time by the page's clock.
#include <emscripten.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/PlatformWeb.h"
#include "core/SysUtils.h"

// clang-format off
// Decodes the bytes into BF.sounds; returns the sound's id, or -1 with the reason in `error`.
EM_ASYNC_JS(int, bf_media_decode, (const uint8_t* data, int size, char* error, int room), {
  var bytes = HEAPU8.slice(data, data + size).buffer;
  try {
    BF.openAudio();
    var decoder = BF.audio;
    if (!decoder) {
      // No output: an offline context still decodes, and the sound plays silently.
      var Offline = window.OfflineAudioContext || window.webkitOfflineAudioContext;
      if (!Offline) throw new Error('this browser has no Web Audio');
      decoder = new Offline(2, 1, 44100);
    }
    var buffer = await decoder.decodeAudioData(bytes);
    var id = BF.sounds.indexOf(null);
    if (id < 0) id = BF.sounds.length;
    BF.sounds[id] = {buffer: buffer, source: null, offset: 0, startedAt: 0, clockAt: 0};
    return id;
  } catch (e) {
    stringToUTF8(String(e && e.message ? e.message : e), error, room);
    return -1;
  }
});
EM_JS(void, bf_media_free, (int id), {
  var s = BF.sounds[id];
  if (s && s.source) { s.source.onended = null; try { s.source.stop(); } catch (e) {} }
  BF.sounds[id] = null;
});
EM_JS(double, bf_media_duration, (int id), { return BF.sounds[id].buffer.duration; });
EM_JS(int, bf_media_playing, (int id), { return BF.sounds[id].source ? 1 : 0; });
// Seconds into the sound.
EM_JS(double, bf_media_position, (int id), {
  var s = BF.sounds[id];
  if (!s.source) return s.offset;
  var elapsed = BF.audio ? BF.audio.currentTime - s.startedAt : (performance.now() - s.clockAt) / 1000;
  return Math.min(s.buffer.duration, s.offset + Math.max(0, elapsed));
});
EM_JS(void, bf_media_play, (int id), {
  var s = BF.sounds[id];
  if (s.source || s.offset >= s.buffer.duration) {
    if (!s.source) s.offset = s.buffer.duration;
    return;
  }
  BF.unlockAudio();
  s.clockAt = performance.now();
  if (!BF.audio) {
    // No output at all: the sound runs silently for its length.
    var silent = {stop: function() { clearTimeout(silent.timer); }, onended: null};
    silent.timer = setTimeout(function() { if (silent.onended) silent.onended(); },
                              (s.buffer.duration - s.offset) * 1000);
    s.source = silent;
  } else {
    var source = BF.audio.createBufferSource();
    source.buffer = s.buffer;
    source.connect(BF.audio.destination);
    s.startedAt = BF.audio.currentTime;
    source.start(0, s.offset);
    s.source = source;
  }
  var playing = s.source;
  playing.onended = function() {
    if (s.source !== playing) return;
    s.source = null;
    s.offset = s.buffer.duration;
  };
});
EM_JS(void, bf_media_stop, (int id), {
  var s = BF.sounds[id];
  if (!s.source) return;
  var elapsed = BF.audio ? BF.audio.currentTime - s.startedAt : (performance.now() - s.clockAt) / 1000;
  s.offset = Math.min(s.buffer.duration, s.offset + Math.max(0, elapsed));
  var source = s.source;
  s.source = null;
  source.onended = null;
  source.stop();
});
EM_JS(void, bf_media_seek, (int id, double seconds), {
  var s = BF.sounds[id];
  s.offset = Math.min(seconds, s.buffer.duration);
});
// clang-format on

namespace {

class TWebMedia : public TPlatformMedia {
public:
  explicit TWebMedia(int id) : FId(id) {}
  ~TWebMedia() override { bf_media_free(FId); }

  void Play() override { bf_media_play(FId); }
  void Stop() override { bf_media_stop(FId); }
  bool Playing() override { return bf_media_playing(FId) != 0; }
  TMediaTime Position() override { return FromSeconds(bf_media_position(FId)); }
  void SetPosition(TMediaTime position) override {
    // A playing sound goes on from the new position.
    const bool playing = Playing();
    if (playing) Stop();
    bf_media_seek(FId, static_cast<double>(std::max<TMediaTime>(0, position)) / MediaTimeScale);
    if (playing) Play();
  }
  TMediaTime Duration() override { return FromSeconds(bf_media_duration(FId)); }

private:
  static TMediaTime FromSeconds(double seconds) { return static_cast<TMediaTime>(seconds * MediaTimeScale + 0.5); }
  int FId;
};

}  // namespace

std::unique_ptr<TPlatformMedia> OpenWebMedia(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EMediaError(Format("Cannot play \"%s\": it cannot be read", {path}));
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  char error[256] = {0};
  const int id = bf_media_decode(bytes.data(), static_cast<int>(bytes.size()), error, sizeof error);
  if (id < 0) throw EMediaError(Format("Cannot play \"%s\": %s", {path, std::string(error)}));
  return std::make_unique<TWebMedia>(id);
}
