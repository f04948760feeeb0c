// Tagged values: every tag through the writer and back, the exact 80-bit float bytes, integer
// width choice, wide strings and the values the writer must refuse.
#include <cmath>
#include <limits>

#include "FilerTestUtil.h"

namespace {

// Leaves the payload fields at their defaults, so `Of(TValueType::vaList)` by itself is an empty
// list and `Of(TValueType::vaSet)` an empty set.
TPropValue Of(TValueType type) {
  TPropValue v;
  v.Type = type;
  return v;
}

// The payload field is a long double whatever the tag, so a case for a narrower tag must pass a
// number already rounded to that width if it is to come back equal.
TPropValue Float(TValueType type, long double f) {
  TPropValue v = Of(type);
  v.Float = f;
  return v;
}

TPropValue Text(TValueType type, std::string s) {
  TPropValue v = Of(type);
  v.Str = std::move(s);
  return v;
}

// Byte 0 of the result is the tag; the tests compare the rest as the raw payload.
std::vector<uint8_t> ValueBytes(const TPropValue& v) {
  TMemoryStream s;
  WriteValue(s, v);
  return s.Bytes();
}

// The position check catches a reader that stops short or leaves an end marker behind even though
// the value looks right. It is an EXPECT, so the value is still returned and the caller's
// comparison runs too.
TPropValue ReadValueBytes(const std::vector<uint8_t>& bytes) {
  TCustomMemoryStream s(bytes.data(), bytes.size());
  TPropValue v = ReadValue(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size())) << "value not read to its end";
  return v;
}

// Tag is the byte expected on the stream, written as a plain number so that a renumbered enum
// would show up as a failure.
struct TaggedCase {
  const char* Label;
  TPropValue Value;
  uint8_t Tag;
};

// Two tests share this table. The record test uses the labels as property names, so a label must
// not be empty: the writer refuses an unnamed property.
std::vector<TaggedCase> EveryTag() {
  // Builds [1, "a", [True]]; the inner list starts empty and is filled through index 2 on the next
  // line.
  TPropValue list = Of(TValueType::vaList);
  list.List = {TPropValue::Integer(1), TPropValue::String("a"), Of(TValueType::vaList)};
  list.List[2].List = {TPropValue::Boolean(true)};

  TPropValue set = Of(TValueType::vaSet);
  set.Set = {"Desktop", "Phone"};

  // Two items: one with two properties, one with none, so an empty item must survive as an item.
  TPropValue collection = Of(TValueType::vaCollection);
  collection.Items = {{{"Width", TPropValue::Integer(3)}, {"Name", TPropValue::String("x")}}, {}};
  // A copy, so the plain collection stays without orders. The first item has no order and the
  // second has 7, which covers both forms in one value.
  TPropValue ordered = collection;
  ordered.ItemOrders = {std::nullopt, 7};

  // The integers and strings are picked to force their tags: -300 is too small for int8, 70000 too
  // large for int16, and 300 characters exceed the 255 a short string can count. 0.1f and 0.1 are
  // rounded to float and double before they are widened, so they compare equal after the trip.
  // Currency is an int64 count of ten-thousandths: -12.3456 is stored as -123456, and INT64_MAX /
  // 10000 is the largest amount.
  return {
      {"null", Of(TValueType::vaNull), 0},
      {"nested list", list, 1},
      {"empty list", Of(TValueType::vaList), 1},
      {"int8", TPropValue::Integer(-5), 2},
      {"int16", TPropValue::Integer(-300), 3},
      {"int32", TPropValue::Integer(70000), 4},
      {"extended", TPropValue::Extended(-1234.5625L), 5},
      {"short string", TPropValue::String("Brakenfold"), 6},
      {"ident", TPropValue::Ident("ScreenCenter"), 7},
      {"false", TPropValue::Boolean(false), 8},
      {"true", TPropValue::Boolean(true), 9},
      {"binary", TPropValue::Binary({0, 1, 0x7F, 0x80, 0xFF}), 10},
      {"empty binary", TPropValue::Binary({}), 10},
      {"set", set, 11},
      {"empty set", Of(TValueType::vaSet), 11},
      {"long string", TPropValue::String(std::string(300, 'q')), 12},
      {"nil", Of(TValueType::vaNil), 13},
      {"collection", collection, 14},
      {"collection with an order", ordered, 14},
      {"single", Float(TValueType::vaSingle, 0.1f), 15},
      {"currency", Float(TValueType::vaCurrency, -12.3456L), 16},
      {"currency at the int64 edge",
       Float(TValueType::vaCurrency, static_cast<long double>(INT64_MAX) / 10000), 16},
      {"date", Float(TValueType::vaDate, 45000.75), 17},
      {"wide string", Text(TValueType::vaWString, "h\xC3\xA9llo \xF0\x9F\x98\x80"), 18},
      {"int64", TPropValue::Integer(INT64_MIN), 19},
      {"utf8 string", TPropValue::String("Entenj\xC3\xA4ger"), 20},
      {"double", Float(TValueType::vaDouble, 0.1), 21},
  };
}

TEST(FilerValues, EveryTagRoundTripsThroughWriterAndReader) {
  for (const TaggedCase& c : EveryTag()) {
    SCOPED_TRACE(c.Label);
    std::vector<uint8_t> bytes = ValueBytes(c.Value);
    // Stops here on empty output, since the next line reads byte 0.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.Tag);
    EXPECT_EQ(ReadValueBytes(bytes), c.Value);
  }
}

TEST(FilerValues, RecordWithEveryTagAndChildrenRoundTrips) {
  TStoredComponent root{"TfrmShootingRange", "frmShootingRange", {}, {}};
  for (const TaggedCase& c : EveryTag()) root.Properties.push_back({c.Label, c.Value});
  TStoredComponent child{"TPlane", "pnlBackground", {{"Position.X", TPropValue::Extended(0.5L)}}, {}};
  // The grandchild has to be added before `child` is copied into root.Children below. Its empty
  // name is allowed, unlike an empty class.
  child.Children.push_back({"TMesh", "", {}, {}});
  root.Children = {child, {"TTimer", "tmrFallDuck", {}, {}}};

  std::vector<uint8_t> bytes = RecordBytes(root);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TPF0");
  EXPECT_EQ(ReadRecordBytes(bytes), root);
}

TEST(FilerValues, WriterPicksTheSmallestIntegerTag) {
  // Pairs on both sides of the signed limits: 127 fits one byte, 128 needs two. 4293979859 would
  // fit 32 bits unsigned, but the tags are signed, so it takes tag 19. The LL suffixes keep the
  // sums past INT32_MAX and INT32_MIN from overflowing int.
  const struct {
    int64_t Value;
    uint8_t Tag;
  } cases[] = {
      {0, 2},           {127, 2},           {-128, 2},         {128, 3},
      {-129, 3},        {32767, 3},         {-32768, 3},       {32768, 4},
      {INT32_MAX, 4},   {INT32_MIN, 4},     {INT32_MAX + 1LL, 19}, {INT32_MIN - 1LL, 19},
      {INT64_MAX, 19},  {4293979859LL, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    TPropValue v = TPropValue::Integer(c.Value);
    v.Type = TValueType::vaInt32;  // the stored width never matters, only the value
    std::vector<uint8_t> bytes = ValueBytes(v);
    EXPECT_EQ(bytes[0], c.Tag);
    EXPECT_EQ(ReadValueBytes(bytes).Int, c.Value);
  }
}

// 480 is 0x01E0 and so is stored as E0 01; -70000 is 0xFFFEEE90 in two's complement, stored as 90
// EE FE FF.
TEST(FilerValues, IntegersAreLittleEndianAndSigned) {
  EXPECT_EQ(ValueBytes(TPropValue::Integer(-2)), (std::vector<uint8_t>{2, 0xFE}));
  EXPECT_EQ(ValueBytes(TPropValue::Integer(480)), (std::vector<uint8_t>{3, 0xE0, 0x01}));
  EXPECT_EQ(ValueBytes(TPropValue::Integer(-70000)), (std::vector<uint8_t>{4, 0x90, 0xEE, 0xFE, 0xFF}));
}

// Expected bytes worked out by hand / exact rational rounding, not by this code.
TEST(FilerValues, ExtendedFloatsHaveTheExactX87Bytes) {
  // Eight mantissa bytes, low byte first and with the leading 1 stored, then sign and exponent
  // biased by 16383. For -2.5 = -1.25 x 2 the mantissa ends in A0 and the exponent is 0x4000,
  // which the sign bit makes 0xC000. strtold keeps the full 64-bit mantissa of 0.1, where a double
  // would lose the low bits.
  const struct {
    const char* Label;
    long double Value;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"1.0", 1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"-2.5", -2.5L, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {"0", 0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"-0", -0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"0.1", std::strtold("0.1", nullptr), {0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {"0.6975501179695129", std::strtold("0.6975501179695129", nullptr),
       {0x28, 0xFD, 0xFF, 0xFF, 0xFF, 0xA4, 0x92, 0xB2, 0xFE, 0x3F}},
      {"199.1419219970703", std::strtold("199.1419219970703", nullptr),
       {0x7B, 0xFC, 0xFF, 0xFF, 0xFF, 0x54, 0x24, 0xC7, 0x06, 0x40}},
      {"smallest denormal", std::ldexp(1.0L, -16445), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"largest denormal", std::ldexp(1.0L, -16382) - std::ldexp(1.0L, -16445),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}},
      {"smallest normal, negative", -std::ldexp(1.0L, -16382), {0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0x80}},
      {"largest finite", std::numeric_limits<long double>::max(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
      {"-infinity", -std::numeric_limits<long double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    uint8_t encoded[10];
    EncodeExtended(c.Value, encoded);
    EXPECT_EQ(std::vector<uint8_t>(encoded, encoded + 10), c.Bytes);
    // Decodes the expected bytes, not the encoder's output, so matching mistakes in both
    // directions cannot cancel out.
    long double decoded = DecodeExtended(c.Bytes.data());
    EXPECT_EQ(decoded, c.Value);
    // Needed for the zeros, since -0 == 0 passes the comparison above.
    EXPECT_EQ(std::signbit(decoded), std::signbit(c.Value));
  }
}

TEST(FilerValues, ExtendedNaNStaysNaN) {
  uint8_t bytes[10];
  EncodeExtended(std::numeric_limits<long double>::quiet_NaN(), bytes);
  // The sign bit is masked off because a NaN may carry either sign. All exponent bits set also
  // describes infinity, so isnan below tells the two apart.
  EXPECT_EQ(bytes[9] & 0x7F, 0x7F);
  EXPECT_EQ(bytes[8], 0xFF);
  EXPECT_TRUE(std::isnan(DecodeExtended(bytes)));
}

TEST(FilerValues, WideStringsConvertToAndFromUtf16) {
  // 'é' is one UTF-16 unit, the emoji a surrogate pair.
  TPropValue v = Text(TValueType::vaWString, "\xC3\xA9\xF0\x9F\x98\x80");
  // After tag 18 comes a four-byte count of UTF-16 units, neither characters nor bytes: two
  // characters give 3 here.
  EXPECT_EQ(ValueBytes(v), (std::vector<uint8_t>{18, 3, 0, 0, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));

  // A lone surrogate becomes U+FFFD (EF BF BD) and its neighbours are kept. The literal is split
  // before "b" because the hex escape would otherwise take the b as another digit.
  const struct {
    const char* Label;
    std::u16string Wide;
    std::string Utf8;
  } cases[] = {
      {"ascii", u"Duck", "Duck"},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::u16string{u'a', 0xD800, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate at the end", std::u16string{0xDC00}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Utf16ToUtf8(c.Wide), c.Utf8);
  }
  // Malformed UTF-8: cut sequence, stray continuation byte, overlong form, encoded surrogate.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), (std::u16string{u'a', 0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\x80z"), (std::u16string{0xFFFD, u'z'}));
  // One replacement for the whole two-byte sequence, and never the '/' that the overlong form
  // spells.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD}));
}

TEST(FilerValues, WriterRefusesValuesTheFormatCannotHold) {
  // One character more than a one-byte length can count.
  TPropValue longIdent = TPropValue::Ident(std::string(256, 'x'));
  TPropValue emptySetItem = Of(TValueType::vaSet);
  // An empty name marks the end of a stored set, so as an item it would cut the set short.
  emptySetItem.Set = {"a", ""};
  TPropValue nullInList = Of(TValueType::vaList);
  // vaNull is tag 0, the same byte that ends a list.
  nullInList.List = {Of(TValueType::vaNull)};
  // Scaled by 10000 this is far beyond int64.
  TPropValue hugeCurrency = Float(TValueType::vaCurrency, 1e30L);

  for (const TPropValue& v : {longIdent, emptySetItem, nullInList, hugeCurrency}) {
    SCOPED_TRACE(static_cast<int>(v.Type));
    TMemoryStream s;
    EXPECT_THROW(WriteValue(s, v), EWriteError);
  }

  TStoredComponent unnamedProperty{"TA", "a", {{"", TPropValue::Integer(1)}}, {}};
  // The parent is valid, so the refusal must come from the check made while its children are
  // written. An empty class name would read as the end of the child list.
  TStoredComponent classlessChild{"TA", "a", {}, {{"", "b", {}, {}}}};
  for (const TStoredComponent& c : {unnamedProperty, classlessChild}) {
    TMemoryStream s;
    EXPECT_THROW(WriteComponentRecord(s, c), EWriteError);
  }
}

// An integer widens to a float and an identifier reads as a string, but text is not parsed: "7" is
// refused as an integer.
TEST(FilerValues, ConversionsNameTheExpectedKind) {
  EXPECT_EQ(TPropValue::Extended(2.5L).AsFloat(), 2.5);
  EXPECT_EQ(TPropValue::Integer(3).AsFloat(), 3.0);
  EXPECT_EQ(TPropValue::Ident("x").AsString(), "x");
  EXPECT_EQ(RaisedMessage([] { TPropValue::String("7").AsInteger(); }),
            "Invalid property value: integer expected");
  EXPECT_EQ(RaisedMessage([] { TPropValue::String("x").AsIdent(); }),
            "Invalid property value: identifier expected");
  EXPECT_EQ(RaisedMessage([] { TPropValue::Integer(1).AsBoolean(); }),
            "Invalid property value: True or False expected");
  EXPECT_EQ(RaisedMessage([] { TPropValue::Boolean(true).AsFloat(); }),
            "Invalid property value: number expected");
}

}  // namespace
