// Carried resources: named blocks of bytes inside the program image. On Linux the build embeds
// the files of a catalogue (cmake/Resources.cmake) and links a table of them; on Windows the same
// catalogue becomes RCDATA resources of the module, found by the system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct TCarriedResource {
  const char* Name;            // stored in capitals
  const unsigned char* Begin;
  const unsigned char* End;
};

// Linux: defined by the catalogue object linked into each executable.
std::span<const TCarriedResource> CarriedResources();

// Look-up without regard to letter case; nothing when no resource has that name. The bytes stay
// where they are, for the life of the program.
std::optional<TCarriedResource> FindCarriedResource(std::string_view name);
