#include "core/Exceptions.h"

const void* RaiseSiteAddress() noexcept { return __builtin_return_address(0); }

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char directive = pattern[i + 1];
      if (directive == '%') {  // "%%" is a literal percent sign
        out += '%';
        ++i;
        continue;
      }
      // An argument is inserted as it is: a "%s" inside it is not expanded again. A "%s"
      // without an argument left stays in the text, so a short list shows up in the message.
      if (directive == 's' && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
