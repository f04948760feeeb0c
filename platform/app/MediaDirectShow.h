// Windows media: one sound file played through a DirectShow filter graph (MediaDirectShow.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/PlatformBackend.h"

// Opens an existing media file for playing; raises EMediaError when it cannot be decoded. With no
// audio output on the machine it plays silently, keeping time. Positions in 100 ns units.
std::unique_ptr<TPlatformMedia> OpenDirectShowMedia(const std::string& path);

// For tests: the filters, by their registered names, that graphs made from now on may not take
// for a connection (a graph without decoders); an empty function lifts the veto.
void SetDirectShowFilterVeto(std::function<bool(const std::wstring& friendlyName)> veto);
