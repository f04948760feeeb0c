/*
 * Finds a carried resource by walking the linked table; the first name that SameText matches wins.
 */
#include "core/Resources.h"

#include "core/SysUtils.h"

const TCarriedResource* FindCarriedResource(std::string_view name) {
  for (const TCarriedResource& resource : CarriedResources()) {
    if (SameText(resource.Name, name)) return &resource;
  }
  return nullptr;
}
