// The catalogue of carried resources, embedded at build time (cmake/Resources.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct TCarriedResource {
  const char* Name;            // stored in capitals
  const unsigned char* Begin;
  const unsigned char* End;
};

// Defined by the catalogue object linked into each executable.
std::span<const TCarriedResource> CarriedResources();

// Look-up without regard to letter case; nullptr when no resource has that name.
const TCarriedResource* FindCarriedResource(std::string_view name);
