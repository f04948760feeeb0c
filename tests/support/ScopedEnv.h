// Sets an environment variable (or unsets it with nullopt) for one scope, then puts the old value
// back.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    Set(value);
  }
  ~ScopedEnv() { Set(FOld); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void Set(const std::optional<std::string>& value) {
    if (value) setenv(FName, value->c_str(), 1);
    else unsetenv(FName);
  }
  const char* FName;
  std::optional<std::string> FOld;
};
