// Exceptions of the platform: each has a class name (what the error box shows) and a message.
// Raise them with the exact texts the callers rely on; Format() fills "%s" placeholders.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// The code address just after the call to it. As the default argument of Exception's
// constructor it runs in the function that raises (default arguments are evaluated at the call,
// also through the inherited constructors below), so it tells where an exception was raised.
[[gnu::noinline]] const void* RaiseSiteAddress() noexcept;

class Exception : public std::exception {
public:
  explicit Exception(std::string message, const void* raiseAddress = RaiseSiteAddress())
      : FMessage(std::move(message)), FRaiseAddress(raiseAddress) {}
  const std::string& Message() const noexcept { return FMessage; }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // Where it was raised: a code address inside the raising function (for error reports).
  const void* RaiseAddress() const noexcept { return FRaiseAddress; }

private:
  std::string FMessage;
  const void* FRaiseAddress;
};

// Replaces each "%s" in pattern, left to right, with the next argument.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);

#define BF_EXCEPTION(Name, Base)                                             \
  class Name : public Base {                                                 \
  public:                                                                    \
    using Base::Base;                                                        \
    const char* ClassName() const noexcept override { return #Name; }        \
  }

BF_EXCEPTION(EStreamError, Exception);         // "Can't write to a read-only resource stream"
BF_EXCEPTION(EReadError, EStreamError);        // "Stream read error", "Invalid stream format"
BF_EXCEPTION(EWriteError, EStreamError);       // "Stream write error"
BF_EXCEPTION(EFCreateError, EStreamError);     // "Cannot create file \"<path>\". <system text>"
BF_EXCEPTION(EFOpenError, EStreamError);
BF_EXCEPTION(EResNotFound, Exception);         // "Resource %s not found"
BF_EXCEPTION(EBitmapLoadingFailed, Exception); // "Loading bitmap failed."
BF_EXCEPTION(ECannotFindShader, Exception);    // "Cannot find a suitable shader for '%s'."
BF_EXCEPTION(EFileNotFoundException, Exception); // "File not found" (media player)
BF_EXCEPTION(EClassNotFound, Exception);       // unknown class in a component stream
BF_EXCEPTION(EPropertyError, Exception);       // unknown property or unresolvable reference
BF_EXCEPTION(EInvalidOperation, Exception);

// The exact message texts, in one place.
namespace Msg {
inline constexpr const char* ResNotFound = "Resource %s not found";
inline constexpr const char* ReadError = "Stream read error";
inline constexpr const char* WriteError = "Stream write error";
inline constexpr const char* InvalidImage = "Invalid stream format";
inline constexpr const char* CantWriteResourceStream = "Can't write to a read-only resource stream";
inline constexpr const char* BitmapLoadingFailed = "Loading bitmap failed.";
inline constexpr const char* CannotFindShader = "Cannot find a suitable shader for '%s'.";
inline constexpr const char* FileNotFound = "File not found";
}  // namespace Msg
