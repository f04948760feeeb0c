// Helpers shared by the component stream tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/Streams.h"

inline std::vector<uint8_t> RecordBytes(const TStoredComponent& c) {
  TMemoryStream s;
  WriteComponentRecord(s, c);
  return s.Bytes();
}

inline TStoredComponent ReadRecordBytes(const std::vector<uint8_t>& bytes) {
  TCustomMemoryStream s(bytes.data(), bytes.size());
  return ReadComponentRecord(s);
}

// The message of the Exception that fn raises, or "" when it raises none.
inline std::string RaisedMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Readable failure output instead of raw object bytes.
inline void PrintTo(const TPropValue& v, std::ostream* os) {
  *os << "{type " << static_cast<int>(v.Type) << ", int " << v.Int << ", float " << v.Float
      << ", str '" << v.Str << "', " << v.Bytes.size() << " bytes, " << v.Set.size() << " set items, "
      << v.List.size() << " list items, " << v.Items.size() << " collection items}";
}
