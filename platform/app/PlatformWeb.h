// Browser back end, inner parts shared with the media player and the picture decoder: the
// translation of the page's queued events (PlatformWeb.js) into the platform's.
// Only the browser build includes this file.
#pragma once

#include <memory>
#include <string>

#include "app/PlatformBackend.h"

// Modifier bits as the page sends them: bit n is TShiftStateItem n.
TShiftState ShiftFromWeb(int bits);
// One queued page event (kind, key, character, shift bits, button, x, y, touch action, then
// x and y of every finger down) as a platform event; false for one the program does not take.
bool TranslateWebEvent(const double* numbers, int count, TPlatformEvent& event);

// The media file played through Web Audio (MediaWeb.cpp); raises EMediaError when the browser
// cannot decode it.
std::unique_ptr<TPlatformMedia> OpenWebMedia(const std::string& path);
