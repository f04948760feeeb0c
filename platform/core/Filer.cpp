// Component streams: the binary record format, its tagged values and the 80-bit float codec.
// Reading never trusts a length: every count is checked against the bytes left in the stream
// before anything is allocated, nesting is bounded, and what the values make in memory is
// charged against an allowance that grows with the bytes read.
#include "core/Filer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/Exceptions.h"
#include "core/Streams.h"

namespace {

// Four raw bytes with no terminating zero, so sizeof is exactly what both Record methods read,
// compare and write.
constexpr uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Raised for data that is present but not acceptable: a bad signature or tag, too deep nesting, or
// an exhausted allowance. ReadFailed is for a count larger than the rest of the stream.
[[noreturn]] void InvalidFormat() { throw EReadError(Msg::InvalidImage); }
[[noreturn]] void ReadFailed() { throw EReadError(Msg::ReadError); }

// ---- reading -------------------------------------------------------------------------------

class TRecordReader {
public:
  // Remembers where reading begins, because a record may start in the middle of a stream and the
  // allowance must count only the bytes consumed from here on.
  explicit TRecordReader(TStream& stream) : FStream(stream), FStart(stream.Position()) {}

  // The root component itself is not charged to the allowance; charging starts with its first
  // property or child.
  TStoredComponent Record() {
    uint8_t signature[4];
    FStream.ReadBuffer(signature, sizeof signature);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) InvalidFormat();
    return Component();
  }

  // Reads the tag and then its payload. Lists and collections call the private overload instead,
  // since they have already consumed the tag byte while looking for their end marker.
  TPropValue Value() { return Value(static_cast<TValueType>(Byte())); }

private:
  // Raises before a caller allocates for a count that the stream cannot hold.
  void Need(uint64_t count) {
    // The difference is signed, so a position beyond the end must be caught before the cast; a
    // negative number would otherwise turn into a huge unsigned one and let any count pass.
    int64_t left = FStream.Size() - FStream.Position();
    if (left < 0 || count > static_cast<uint64_t>(left)) ReadFailed();
  }

  uint8_t Byte() {
    uint8_t b;
    FStream.ReadBuffer(&b, 1);
    return b;
  }

  // Assembles a little-endian number from the highest byte down: 34 12 gives 0x12, then 0x12 << 8
  // | 0x34 = 0x1234. The size must be 1 to 8 to fit the buffer, and the result is not
  // sign-extended.
  uint64_t Unsigned(int size) {
    uint8_t b[8];
    FStream.ReadBuffer(b, size);
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }

  // Need has to come before the string is built: a four-byte count of 0xFFFFFFFF with ten bytes
  // left must fail without allocating 4 GiB.
  std::string Bytes(uint64_t count) {
    Need(count);
    std::string s(static_cast<size_t>(count), '\0');
    if (count > 0) FStream.ReadBuffer(s.data(), s.size());
    return s;
  }

  std::string ShortString() { return Bytes(Byte()); }

  // Charged before each value, property, item or child is made, against the allowance of the
  // bytes read so far as the writer would store them (integers in their smallest tag), so that
  // neither bytes after the record nor a wasteful encoding let a record read that would be
  // refused once written again.
  void Make(uint64_t bytes) {
    // The total only grows and covers the whole read. Each charge is the shallow size of one
    // element; elements nested inside it are charged by their own calls, so nothing is counted
    // twice.
    FMade += bytes;
    // Example: a value of 5 stored as vaInt32 takes four payload bytes where one is enough, so
    // three bytes are taken off the consumed count before the allowance is worked out.
    const uint64_t stored = static_cast<uint64_t>(FStream.Position() - FStart) - FIntegerWaste;
    if (FMade > RecordAllowance(stored)) InvalidFormat();
  }

  // An integer read with a wider tag than it needs.
  int64_t Integer(int size) {
    uint64_t raw = Unsigned(size);
    // Narrowing to the signed type of the stored width restores the sign: the single byte FF
    // becomes -1, not 255.
    int64_t v = size == 1 ? int8_t(raw) : size == 2 ? int16_t(raw) : size == 4 ? int32_t(raw) : int64_t(raw);
    // These ranges must stay the same as those in TRecordWriter::Integer, otherwise the allowance
    // would no longer be based on the size the writer produces.
    const int needed = v >= INT8_MIN && v <= INT8_MAX ? 1 : v >= INT16_MIN && v <= INT16_MAX ? 2
                       : v >= INT32_MIN && v <= INT32_MAX ? 4 : 8;
    FIntegerWaste += static_cast<uint64_t>(size - needed);
    return v;
  }

  // One counter serves components, lists and collections together, so a list inside a grandchild
  // counts from the root down. With a limit of 64, the 65th open level is refused. A throw skips
  // Leave, which does no harm because the reader object lives for one call only.
  void Enter() {
    if (++FDepth > MaxStoredNesting) InvalidFormat();
  }
  void Leave() { --FDepth; }

  // Layout: class name, component name, properties up to a 0 byte, children up to a 0 byte. A
  // child starts with the length byte of its class name, so a 0 in that place can only mean the
  // end.
  TStoredComponent Component() {
    Enter();
    TStoredComponent c;
    c.ClassName = ShortString();
    c.Name = ShortString();
    c.Properties = Properties();
    while (Peek() != 0) {
      Make(sizeof(TStoredComponent));
      c.Children.push_back(Component());
    }
    // Consumes the end marker, which Peek looked at but left in the stream.
    Byte();
    Leave();
    return c;
  }

  // Properties until the 0 byte that ends them.
  std::vector<TStoredProperty> Properties() {
    std::vector<TStoredProperty> props;
    while (Peek() != 0) {
      Make(sizeof(TStoredProperty));
      TStoredProperty p;
      p.Name = ShortString();
      p.Value = Value();
      props.push_back(std::move(p));
    }
    Byte();
    return props;
  }

  // Steps back one byte after reading, so the stream has to be seekable. At the end of the data
  // the read fails as usual, which is how a missing end marker is noticed.
  uint8_t Peek() {
    uint8_t b = Byte();
    FStream.Seek(-1, TSeekOrigin::soCurrent);
    return b;
  }

  // Reads the payload for a tag that has already been consumed. Each case must take exactly the
  // bytes the writer puts out for that tag, since nothing in the stream would let a reader find
  // its place again.
  TPropValue Value(TValueType type) {
    TPropValue v;
    v.Type = type;
    switch (type) {
      case TValueType::vaNull:
      case TValueType::vaNil:
      case TValueType::vaFalse:
      case TValueType::vaTrue:
        break;
      case TValueType::vaInt8: v.Int = Integer(1); break;
      case TValueType::vaInt16: v.Int = Integer(2); break;
      case TValueType::vaInt32: v.Int = Integer(4); break;
      case TValueType::vaInt64: v.Int = Integer(8); break;
      case TValueType::vaExtended: {
        uint8_t b[10];
        FStream.ReadBuffer(b, sizeof b);
        v.Float = DecodeExtended(b);
        break;
      }
      case TValueType::vaSingle: {
        // The bits are copied with memcpy because reading an integer through a float pointer would
        // break the aliasing rules. Every float kind is then kept in the same long double member.
        uint32_t bits = static_cast<uint32_t>(Unsigned(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.Float = f;
        break;
      }
      case TValueType::vaDouble:
      case TValueType::vaDate: {
        uint64_t bits = Unsigned(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v.Float = d;
        break;
      }
      case TValueType::vaCurrency:
        // The stored number is a signed count of ten-thousandths, so it is cast to int64_t before
        // the division: 12345 reads as 1.2345. TRecordWriter::CurrencyUnits repeats this division
        // to find the units that give the same value.
        v.Float = static_cast<long double>(static_cast<int64_t>(Unsigned(8))) / 10000;
        break;
      case TValueType::vaString:
      case TValueType::vaIdent: v.Str = ShortString(); break;
      case TValueType::vaLString:
      case TValueType::vaUTF8String: v.Str = Bytes(Unsigned(4)); break;
      case TValueType::vaWString: {
        uint64_t units = Unsigned(4);
        // The count is in 16-bit units, not bytes. It is held in 64 bits, so doubling even the
        // largest 32-bit count cannot overflow before Need checks it.
        std::string raw = Bytes(units * 2);
        std::u16string wide(static_cast<size_t>(units), u'\0');
        for (size_t i = 0; i < wide.size(); ++i)
          wide[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                          static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        v.Str = Utf16ToUtf8(wide);
        break;
      }
      case TValueType::vaBinary: {
        uint64_t count = Unsigned(4);
        Need(count);
        v.Bytes.resize(static_cast<size_t>(count));
        if (count > 0) FStream.ReadBuffer(v.Bytes.data(), v.Bytes.size());
        break;
      }
      case TValueType::vaSet:
        // Items are short strings, and an empty one ends the set. Sets hold no further values, so
        // they need no Enter.
        for (std::string item = ShortString(); !item.empty(); item = ShortString()) {
          Make(sizeof(std::string));
          v.Set.push_back(std::move(item));
        }
        break;
      case TValueType::vaList:
        Enter();
        // The tag is read outright rather than peeked, and is then handed to Value. A 0 ends the
        // list, which is why vaNull, whose tag is also 0, cannot be an element.
        for (uint8_t tag = Byte(); tag != 0; tag = Byte()) {
          Make(sizeof(TPropValue));
          v.List.push_back(Value(static_cast<TValueType>(tag)));
        }
        Leave();
        break;
      // Each item is an optional integer order, a vaList tag and a property list ended by 0;
      // another 0 ends the collection. One item without properties and with order 5 is 0E 02 05 01
      // 00 00; without the order it is 0E 01 00 00.
      case TValueType::vaCollection: {
        Enter();
        while (Peek() != 0) {
          std::optional<int64_t> order;
          auto tag = static_cast<TValueType>(Byte());
          // An order tagged vaInt64 is not accepted here and fails the vaList test below; the
          // writer therefore refuses orders outside 32 bits.
          if (tag == TValueType::vaInt8 || tag == TValueType::vaInt16 || tag == TValueType::vaInt32) {
            order = Value(tag).Int;
            tag = static_cast<TValueType>(Byte());
          }
          if (tag != TValueType::vaList) InvalidFormat();
          Make(sizeof(std::vector<TStoredProperty>) + sizeof(std::optional<int64_t>));
          // An entry is added for every item, with or without an order, so that ItemOrders and
          // Items stay aligned by index.
          v.ItemOrders.push_back(order);
          v.Items.push_back(Properties());
        }
        Byte();
        Leave();
        // Orders are kept only when some item has one.
        bool anyOrder = false;
        for (const auto& o : v.ItemOrders) anyOrder = anyOrder || o.has_value();
        // The writer accepts either no orders at all or exactly one entry per item, so this leaves
        // a form it can store.
        if (!anyOrder) v.ItemOrders.clear();
        break;
      }
      default: InvalidFormat();
    }
    return v;
  }

  TStream& FStream;
  // Stream position at construction, the zero point for counting stored bytes.
  const int64_t FStart;
  // Bytes of values, properties, items and children made so far; never reduced.
  uint64_t FMade = 0;
  // Payload bytes spent on integers beyond their smallest width.
  uint64_t FIntegerWaste = 0;
  // Number of components, lists and collections currently open.
  int FDepth = 0;
};

// ---- writing -------------------------------------------------------------------------------

class TRecordWriter {
public:
  explicit TRecordWriter(TStream& stream) : FStream(stream) {}

  void Record(const TStoredComponent& c) {
    FStream.WriteBuffer(kSignature, sizeof kSignature);
    Component(c);
  }

  // Writes the tag and the payload in the layout TRecordReader::Value expects. The tag written can
  // differ from v.Type in two cases: integers take their smallest tag, and a vaString over 255
  // bytes becomes a vaLString.
  void Value(const TPropValue& v) {
    switch (v.Type) {
      case TValueType::vaNull:
      case TValueType::vaNil:
      case TValueType::vaFalse:
      case TValueType::vaTrue: Tag(v.Type); break;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64: Integer(v.Int); break;
      case TValueType::vaExtended: {
        Tag(v.Type);
        uint8_t b[10];
        EncodeExtended(v.Float, b);
        FStream.WriteBuffer(b, sizeof b);
        break;
      }
      case TValueType::vaSingle:
        Tag(v.Type);
        IeeeFloat<float, uint32_t>(v.Float);
        break;
      case TValueType::vaDouble:
      case TValueType::vaDate:
        Tag(v.Type);
        IeeeFloat<double, uint64_t>(v.Float);
        break;
      case TValueType::vaCurrency:
        Tag(v.Type);
        Unsigned(static_cast<uint64_t>(CurrencyUnits(v.Float)), 8);
        break;
      case TValueType::vaString:
        // A short string has a one-byte length, so 255 is its limit: 300 bytes go out as a
        // vaLString with a four-byte count. Identifiers have no such longer form and are refused
        // instead.
        if (v.Str.size() > 255) {
          Tag(TValueType::vaLString);
          LongBytes(v.Str.data(), v.Str.size());
        } else {
          Tag(v.Type);
          ShortString(v.Str, "string");
        }
        break;
      case TValueType::vaIdent:
        Tag(v.Type);
        ShortString(v.Str, "identifier");
        break;
      case TValueType::vaLString:
      case TValueType::vaUTF8String:
        Tag(v.Type);
        LongBytes(v.Str.data(), v.Str.size());
        break;
      case TValueType::vaWString: {
        Tag(v.Type);
        std::u16string wide = Utf8ToUtf16(v.Str);
        // The count is taken after conversion and is in UTF-16 units: the two UTF-8 bytes of
        // U+00E9 are stored as count 1 followed by E9 00.
        Count(wide.size());
        std::string raw;
        raw.reserve(wide.size() * 2);
        for (char16_t u : wide) {
          raw.push_back(static_cast<char>(u & 0xFF));
          raw.push_back(static_cast<char>(u >> 8));
        }
        FStream.WriteBuffer(raw.data(), raw.size());
        break;
      }
      case TValueType::vaBinary:
        Tag(v.Type);
        LongBytes(v.Bytes.data(), v.Bytes.size());
        break;
      case TValueType::vaSet:
        Tag(v.Type);
        for (const std::string& item : v.Set) {
          // A zero length is the end marker of the set, so an empty item would cut it short and
          // leave the remaining items to be read as something else.
          if (item.empty()) Refuse("an empty set item");
          ShortString(item, "set item");
        }
        Unsigned(0, 1);
        break;
      case TValueType::vaList:
        Tag(v.Type);
        for (const TPropValue& item : v.List) {
          // The tag of a null is 0, the same byte that ends a list. As the value of a property a
          // null is fine, because no end marker can stand there.
          if (item.Type == TValueType::vaNull) Refuse("a null inside a list");
          Value(item);
        }
        Unsigned(0, 1);
        break;
      case TValueType::vaCollection:
        // Checked first because the loop below indexes ItemOrders with the positions of Items.
        if (!v.ItemOrders.empty() && v.ItemOrders.size() != v.Items.size())
          Refuse("collection orders that do not match its items");
        Tag(v.Type);
        for (size_t i = 0; i < v.Items.size(); ++i) {
          if (!v.ItemOrders.empty() && v.ItemOrders[i]) {
            int64_t order = *v.ItemOrders[i];
            if (order < std::numeric_limits<int32_t>::min() || order > std::numeric_limits<int32_t>::max())
              Refuse("a collection order out of range");
            // After the range check Integer can only pick an 8, 16 or 32-bit tag, the three that
            // the reader accepts as an order.
            Integer(order);
          }
          Tag(TValueType::vaList);
          Properties(v.Items[i]);
        }
        Unsigned(0, 1);
        break;
      default: Refuse("an unknown value type");
    }
  }

private:
  [[noreturn]] static void Refuse(const std::string& what) {
    throw EWriteError("Cannot store " + what);
  }

  // The stored ten-thousandths. Near the int64 limits the product can miss by one unit, so the
  // neighbour that reads back as the same value wins.
  static int64_t CurrencyUnits(long double value) {
    long double scaled = std::nearbyint(value * 10000);
    // Written as a negated condition so that NaN, which fails every comparison, is refused too.
    // The upper bound is exclusive because 2^63 does not fit in int64_t and the cast below would
    // be undefined.
    if (!(scaled >= -0x1p63L && scaled < 0x1p63L)) Refuse("a currency value out of range");
    auto units = static_cast<int64_t>(scaled);
    for (int64_t delta : {0, -1, 1}) {
      // Keeps units + delta from overflowing at either end of the int64 range.
      if ((delta < 0 && units == INT64_MIN) || (delta > 0 && units == INT64_MAX)) continue;
      // Delta 0 is tried first, so a neighbour is chosen only when the rounded units do not read
      // back as the value. If none of the three does, as with more than four decimals, the rounded
      // units are stored.
      if (static_cast<long double>(units + delta) / 10000 == value) return units + delta;
    }
    return units;
  }

  template <class F, class Bits>
  void IeeeFloat(long double value) {
    F f = static_cast<F>(value);
    Bits bits;
    std::memcpy(&bits, &f, sizeof bits);
    Unsigned(bits, sizeof bits);
  }

  void Tag(TValueType t) { Unsigned(static_cast<uint8_t>(t), 1); }

  // Writes the low size bytes, lowest first. Signed callers cast to uint64_t, which keeps the
  // two's complement pattern: -2 in one byte is FE, and the reader's sign extension restores it.
  void Unsigned(uint64_t v, int size) {
    uint8_t b[8];
    for (int i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    FStream.WriteBuffer(b, size);
  }

  void Integer(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) {
      Tag(TValueType::vaInt8);
      Unsigned(static_cast<uint64_t>(v), 1);
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
      Tag(TValueType::vaInt16);
      Unsigned(static_cast<uint64_t>(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      Tag(TValueType::vaInt32);
      Unsigned(static_cast<uint64_t>(v), 4);
    } else {
      Tag(TValueType::vaInt64);
      Unsigned(static_cast<uint64_t>(v), 8);
    }
  }

  // Writes the four-byte count in front of long data. What it counts is up to the caller: bytes in
  // LongBytes, 16-bit units for wide strings.
  void Count(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) Refuse("more than 4 GiB in one value");
    Unsigned(n, 4);
  }

  void LongBytes(const void* data, size_t size) {
    Count(size);
    FStream.WriteBuffer(data, size);
  }

  // The text in what only serves the error message, which quotes at most the first 40 bytes of the
  // string.
  void ShortString(const std::string& s, const char* what) {
      if (s.size() > 255) Refuse(std::string("a ") + what + " longer than 255 bytes: " + s.substr(0, 40) + "...");
    Unsigned(s.size(), 1);
    FStream.WriteBuffer(s.data(), s.size());
  }

  void Properties(const std::vector<TStoredProperty>& props) {
    for (const TStoredProperty& p : props) {
      // An empty name would be written as a 0 byte and read back as the end of the property list.
      if (p.Name.empty()) Refuse("a property without a name");
      ShortString(p.Name, "property name");
      Value(p.Value);
    }
    Unsigned(0, 1);
  }

  // Mirrors TRecordReader::Component. The root may have an empty class name, since its position in
  // the record is fixed and no end marker is expected there.
  void Component(const TStoredComponent& c) {
    ShortString(c.ClassName, "class name");
    ShortString(c.Name, "component name");
    Properties(c.Properties);
    for (const TStoredComponent& child : c.Children) {
      // A child starting with a 0 byte would read as the end of its parent's children.
      if (child.ClassName.empty()) Refuse("a child component without a class name");
      Component(child);
    }
    Unsigned(0, 1);
  }

  TStream& FStream;
};

// Plain == would make a stored NaN differ from itself and would treat 0.0 and -0.0 as the same,
// although their stored bytes differ.
bool SameFloat(long double a, long double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool IsInteger(TValueType t) {
  return t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32 ||
         t == TValueType::vaInt64;
}

bool IsFloat(TValueType t) {
  return t == TValueType::vaExtended || t == TValueType::vaSingle || t == TValueType::vaDouble ||
         t == TValueType::vaCurrency || t == TValueType::vaDate;
}

bool IsString(TValueType t) {
  return t == TValueType::vaString || t == TValueType::vaLString || t == TValueType::vaWString ||
         t == TValueType::vaUTF8String || t == TValueType::vaIdent;
}

// Expects a code point up to U+10FFFF that is not a surrogate; Utf16ToUtf8 replaces lone
// surrogates before calling. Example: U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Treats a missing entry as no order, so an empty ItemOrders compares equal to one that holds only
// empty entries.
std::optional<int64_t> ItemOrder(const TPropValue& v, size_t i) {
  return i < v.ItemOrders.size() ? v.ItemOrders[i] : std::nullopt;
}

}  // namespace

// ---- allowance ------------------------------------------------------------------------------

uint64_t RecordAllowance(uint64_t storedBytes) {
  // The limit is tested by division before multiplying, so a huge byte count gives the largest
  // value instead of wrapping round to a small allowance. For 1000 stored bytes the result is
  // 1048576 + 32 * 1000 = 1080576.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return storedBytes > (kMax - RecordAllowanceBase) / RecordAllowancePerByte
             ? kMax
             : RecordAllowanceBase + RecordAllowancePerByte * storedBytes;
}

// ---- 80-bit extended floats ------------------------------------------------------------------

long double DecodeExtended(const uint8_t bytes[10]) {
  uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
  unsigned signExp = bytes[8] | bytes[9] << 8;
  bool negative = (signExp & 0x8000) != 0;
  int exponent = static_cast<int>(signExp & 0x7FFF);
  long double value;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit leading bit, so infinity is recognised whether or not that bit
    // is set. Any other significand with this exponent becomes a quiet NaN, and its payload is not
    // kept.
    value = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                    : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // Denormals use the smallest exponent with no implicit leading bit; the significand is
    // explicit either way, so one formula covers both.
    int e = exponent == 0 ? 1 : exponent;
    // The significand is taken as a 64-bit integer, hence the extra 63 in the scale. For 1.0 it is
    // 2^63 with exponent 16383, so the result is 2^63 * 2^-63 = 1. Where long double holds fewer
    // than 64 significant bits, the cast rounds.
    value = std::ldexp(static_cast<long double>(significand), e - 16383 - 63);
  }
  return negative ? -value : value;
}

void EncodeExtended(long double value, uint8_t bytes[10]) {
  uint64_t significand = 0;
  unsigned exponent = 0;
  if (std::isnan(value)) {
    // Every NaN is stored with this one significand; only its sign is carried over, by the signbit
    // step below.
    significand = 0xC000000000000000ull;
    exponent = 0x7FFF;
  } else if (std::isinf(value)) {
    significand = 0x8000000000000000ull;
    exponent = 0x7FFF;
  } else if (value != 0) {
    int e;
    long double fraction = std::frexp(std::fabs(value), &e);  // [0.5, 1) * 2^e
    // frexp gives a fraction from 0.5 up to 1, while the format wants a leading 1, so the exponent
    // drops by one. For 1.0 the fraction is 0.5 and e is 1, giving 16383; the significand is 0.5 *
    // 2^64 = 2^63.
    int biased = e - 1 + 16383;
    if (biased >= 0x7FFF) {  // only reachable where long double is wider than 80 bits
      significand = 0x8000000000000000ull;
      exponent = 0x7FFF;
    } else if (biased <= 0) {
      // Denormals keep exponent 0 and are scaled by the fixed 2^16445, the inverse of the 1 -
      // 16383 - 63 in DecodeExtended. The smallest one, 2^-16445, becomes significand 1.
      significand = static_cast<uint64_t>(std::ldexp(std::fabs(value), 16383 + 62));
    } else {
      significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
      exponent = static_cast<unsigned>(biased);
    }
  }
  // Uses signbit rather than a comparison with zero so that -0.0 and negative NaNs keep their
  // sign.
  if (std::signbit(value)) exponent |= 0x8000;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
  bytes[8] = static_cast<uint8_t>(exponent);
  bytes[9] = static_cast<uint8_t>(exponent >> 8);
}

// ---- records ---------------------------------------------------------------------------------

TStoredComponent ReadComponentRecord(TStream& stream) { return TRecordReader(stream).Record(); }
// Unlike a component record, a single value has no signature in front.
TPropValue ReadValue(TStream& stream) { return TRecordReader(stream).Value(); }
void WriteComponentRecord(TStream& stream, const TStoredComponent& component) {
  TRecordWriter(stream).Record(component);
}
void WriteValue(TStream& stream, const TPropValue& value) { TRecordWriter(stream).Value(value); }

// ---- values ----------------------------------------------------------------------------------

TPropValue TPropValue::Integer(int64_t value) {
  TPropValue v;
  v.Type = TValueType::vaInt64;
  v.Int = value;
  return v;
}

TPropValue TPropValue::Extended(long double value) {
  TPropValue v;
  v.Type = TValueType::vaExtended;
  v.Float = value;
  return v;
}

TPropValue TPropValue::Boolean(bool value) {
  TPropValue v;
  v.Type = value ? TValueType::vaTrue : TValueType::vaFalse;
  return v;
}

TPropValue TPropValue::Ident(std::string ident) {
  TPropValue v;
  v.Type = TValueType::vaIdent;
  v.Str = std::move(ident);
  return v;
}

// Any byte from 0x80 up selects vaUTF8String whatever the length. Pure ASCII becomes vaString up
// to 255 bytes and vaLString beyond that.
TPropValue TPropValue::String(std::string utf8) {
  TPropValue v;
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  v.Type = !ascii ? TValueType::vaUTF8String
                  : utf8.size() <= 255 ? TValueType::vaString : TValueType::vaLString;
  v.Str = std::move(utf8);
  return v;
}

TPropValue TPropValue::Binary(std::vector<uint8_t> bytes) {
  TPropValue v;
  v.Type = TValueType::vaBinary;
  v.Bytes = std::move(bytes);
  return v;
}

namespace {
[[noreturn]] void WrongKind(const char* expected) {
  throw EPropertyError(Format("Invalid property value: %s expected", {expected}));
}
}  // namespace

int64_t TPropValue::AsInteger() const {
  if (!IsInteger(Type)) WrongKind("integer");
  return Int;
}

// Integers are accepted as well. The result is a double, so integers beyond 2^53 and extended
// values may be rounded.
double TPropValue::AsFloat() const {
  if (IsInteger(Type)) return static_cast<double>(Int);
  if (!IsFloat(Type)) WrongKind("number");
  return static_cast<double>(Float);
}

bool TPropValue::AsBoolean() const {
  if (Type != TValueType::vaTrue && Type != TValueType::vaFalse) WrongKind("True or False");
  return Type == TValueType::vaTrue;
}

// Returns a reference into this value, valid only as long as the value lives and its Str is left
// alone.
const std::string& TPropValue::AsString() const {
  if (!IsString(Type)) WrongKind("string");
  return Str;
}

const std::string& TPropValue::AsIdent() const {
  if (Type != TValueType::vaIdent) WrongKind("identifier");
  return Str;
}

// Integers are handled before the type test so that tags of different width can match. For the
// other kinds the tags must agree: a vaString and a vaUTF8String with the same text are not equal.
bool operator==(const TPropValue& a, const TPropValue& b) {
  if (IsInteger(a.Type) && IsInteger(b.Type)) return a.Int == b.Int;
  if (a.Type != b.Type) return false;
  if (IsFloat(a.Type)) return SameFloat(a.Float, b.Float);
  if (IsString(a.Type)) return a.Str == b.Str;
  switch (a.Type) {
    case TValueType::vaBinary: return a.Bytes == b.Bytes;
    case TValueType::vaSet: return a.Set == b.Set;
    case TValueType::vaList: return a.List == b.List;
    case TValueType::vaCollection:
      // Comparing the items comes back to this operator through their properties. Once they are
      // equal both sides have the same count, so one index serves for both in the loop.
      if (a.Items != b.Items) return false;
      for (size_t i = 0; i < a.Items.size(); ++i)
        if (ItemOrder(a, i) != ItemOrder(b, i)) return false;
      return true;
    // Null, nil, True and False carry no data, so equal tags are enough.
    default: return true;
  }
}

bool operator==(const TStoredProperty& a, const TStoredProperty& b) {
  return a.Name == b.Name && a.Value == b.Value;
}

bool operator==(const TStoredComponent& a, const TStoredComponent& b) {
  return a.ClassName == b.ClassName && a.Name == b.Name && a.Properties == b.Properties &&
         a.Children == b.Children;
}

// ---- text ------------------------------------------------------------------------------------

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound, since each UTF-16 unit yields at least one byte; text outside ASCII makes the
  // string grow further.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // extra increment skips the second half, which has been used up here.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The number of continuation bytes follows from the leading bits: 110 means one, 1110 two,
    // 11110 three. A stray continuation byte or any other lead gives -1 and is treated as
    // malformed.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    size_t n = 1;
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (cont & 0x3F);
    }
    if (ok) {
      n = 1 + extra;
      // Overlong forms, surrogates and values past U+10FFFF are not characters.
      static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      // The sequence is well formed here, so all its bytes are consumed and give a single
      // replacement: C0 80 decodes to 0, below the minimum of 0x80 for two bytes, and becomes one
      // U+FFFD.
      if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    } else {
      // Only the lead byte is skipped, since n stays 1, and the bytes after it are looked at
      // afresh. E2 28 therefore gives U+FFFD and then an ordinary parenthesis.
      c = kReplacement;
    }
    if (c >= 0x10000) {
      // Code points above U+FFFF are split into two surrogates, ten bits each, after subtracting
      // 0x10000: U+1F600 leaves 0xF600 and gives D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}
