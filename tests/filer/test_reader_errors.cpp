// Malformed records: every way the data can end early, wrong signatures and tags, lengths that
// claim more than the stream holds, hostile nesting, and the inputs the fuzzer once broke on.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FilerTestUtil.h"
#include "support/AllocationCounter.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// "TPF0", class "TA", name "a", then the given property bytes (after the name "P").
std::vector<uint8_t> RecordWithValue(const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out = Bytes({'T', 'P', 'F', '0', 2, 'T', 'A', 1, 'a', 1, 'P'});
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::string ReadMessage(const std::vector<uint8_t>& bytes) {
  return RaisedMessage([&] { ReadRecordBytes(bytes); });
}

TStoredComponent SampleRecord() {
  TPropValue set;
  set.Type = TValueType::vaSet;
  set.Set = {"Desktop"};
  TPropValue list;
  list.Type = TValueType::vaList;
  list.List = {TPropValue::Integer(300), TPropValue::String("s")};
  TPropValue collection;
  collection.Type = TValueType::vaCollection;
  collection.Items = {{{"X", TPropValue::Integer(1)}}};
  collection.ItemOrders = {2};
  TPropValue wide;
  wide.Type = TValueType::vaWString;
  wide.Str = "w\xC3\xA9";
  TStoredComponent mesh{"TMesh", "", {{"Data.Mesh", TPropValue::Binary({1, 2, 3, 4})}}, {}};
  TStoredComponent duck{"TModel3D", "DuckModel",
                        {{"Scale.X", TPropValue::Extended(0.5L)}, {"Devices", set}, {"Items", collection}},
                        {mesh}};
  return {"TfrmShootingRange",
          "frmShootingRange",
          {{"Caption", TPropValue::String("Brakenfold")},
           {"ClientHeight", TPropValue::Integer(480)},
           {"Big", TPropValue::Integer(1LL << 40)},
           {"Visible", TPropValue::Boolean(true)},
           {"Values", list},
           {"Wide", wide},
           {"Utf8", TPropValue::String("\xC3\xA4")}},
          {duck}};
}

TEST(FilerReaderErrors, DataEndingAtAnyByteIsAReadError) {
  std::vector<uint8_t> bytes = RecordBytes(SampleRecord());
  ASSERT_EQ(ReadRecordBytes(bytes), SampleRecord());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
    EXPECT_EQ(ReadMessage(prefix), "Stream read error");
  }
}

TEST(FilerReaderErrors, WrongSignatureOrTagIsInvalidFormat) {
  std::vector<uint8_t> good = RecordBytes({"TA", "a", {}, {}});
  const struct {
    const char* Label;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"signature TPF1", [&] { auto b = good; b[3] = '1'; return b; }()},
      {"lower-case signature", [&] { auto b = good; b[0] = 't'; return b; }()},
      {"tag 22", RecordWithValue(Bytes({22, 0, 0}))},
      {"tag 255", RecordWithValue(Bytes({255, 0, 0}))},
      {"unknown tag inside a list", RecordWithValue(Bytes({1, 2, 5, 99, 0, 0, 0}))},
      {"collection item without its list marker", RecordWithValue(Bytes({14, 2, 1, 9, 0, 0, 0, 0}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(ReadMessage(c.Bytes), "Invalid stream format");
  }
}

TEST(FilerReaderErrors, LengthBeyondTheDataFailsBeforeAllocating) {
  const struct {
    const char* Label;
    std::vector<uint8_t> Value;
  } cases[] = {
      {"binary 4 GiB", Bytes({10, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3})},
      {"long string 2 GiB", Bytes({12, 0, 0, 0, 0x80, 'a'})},
      {"utf8 string", Bytes({20, 0x00, 0x00, 0x00, 0x40})},
      {"wide string whose byte count overflows 32 bits", Bytes({18, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"one byte more than remains", Bytes({10, 4, 0, 0, 0, 1, 2, 3})},
      {"short string longer than the rest", Bytes({6, 200, 'a', 'b'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<uint8_t> bytes = RecordWithValue(c.Value);
    ResetLargestAllocation();
    EXPECT_EQ(ReadMessage(bytes), "Stream read error");
    EXPECT_LT(LargestAllocation(), 4096u);
  }
}

TEST(FilerReaderErrors, NestingIsBounded) {
  auto nestedLists = [](int depth) {
    std::vector<uint8_t> value(depth, 1);  // each vaList opens one level
    value.push_back(2);
    value.push_back(7);
    value.insert(value.end(), depth, 0);
    value.push_back(0);  // properties end
    value.push_back(0);  // children end
    return RecordWithValue(value);
  };
  EXPECT_EQ(ReadMessage(nestedLists(MaxStoredNesting - 1)), "");
  EXPECT_EQ(ReadMessage(nestedLists(MaxStoredNesting + 1)), "Invalid stream format");
  // Far deeper than any stack would take if each level recursed unchecked.
  EXPECT_EQ(ReadMessage(nestedLists(1000000)), "Invalid stream format");

  std::vector<uint8_t> deepChildren = Bytes({'T', 'P', 'F', '0'});
  for (int i = 0; i < 100000; ++i) {
    deepChildren.insert(deepChildren.end(), {2, 'T', 'A', 0, 0});  // class, empty name, no props
  }
  EXPECT_EQ(ReadMessage(deepChildren), "Invalid stream format");
}

// Each shape of tiny item, repeated to fill 1 MiB. Those that cost more in memory than the
// allowance gives a stored byte are refused before the reader holds much more than the
// allowance (a list of a million nil items took 196 MB); those that cost less read whole.
TEST(FilerReaderErrors, ValuesBeyondTheStreamsAllowanceAreRefused) {
  const size_t size = size_t(1) << 20;
  auto fill = [&](std::vector<uint8_t> head, std::vector<uint8_t> item, std::vector<uint8_t> tail) {
    std::vector<uint8_t> out = std::move(head);
    while (out.size() + item.size() + tail.size() <= size) out.insert(out.end(), item.begin(), item.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  const std::vector<uint8_t> record = Bytes({'T', 'P', 'F', '0', 2, 'T', 'A', 1, 'a'});
  const struct {
    const char* Label;
    std::vector<uint8_t> Bytes;
    bool Refused;
  } cases[] = {
      // a whole value for one byte
      {"nil list items", fill(RecordWithValue(Bytes({1})), Bytes({13}), Bytes({0, 0, 0})), true},
      // a whole value for two
      {"empty lists inside a list", fill(RecordWithValue(Bytes({1})), Bytes({1, 0}), Bytes({0, 0, 0})), true},
      // a property for three
      {"one-letter properties", fill(record, Bytes({1, 'P', 9}), Bytes({0, 0})), true},
      // a string for two
      {"set items", fill(RecordWithValue(Bytes({11})), Bytes({1, 's'}), Bytes({0, 0, 0})), false},
      // a property list for two
      {"empty collection items", fill(RecordWithValue(Bytes({14})), Bytes({1, 0}), Bytes({0, 0, 0})), false},
      // a component for five
      {"children", fill(Bytes({'T', 'P', 'F', '0', 2, 'T', 'A', 1, 'a', 0}), Bytes({1, 'C', 0, 0, 0}), Bytes({0})),
       false},
  };
  const uint64_t allowance = RecordAllowanceBase + RecordAllowancePerByte * size;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    ResetLargestAllocation();
    EXPECT_EQ(ReadMessage(c.Bytes), c.Refused ? "Invalid stream format" : "");
    // A growing vector may hold up to twice what it was charged for.
    EXPECT_LE(LargestAllocation(), 2 * allowance);
  }
  // Well within its allowance a small stream of the worst shape reads.
  std::vector<uint8_t> few = RecordWithValue(Bytes({1}));
  few.insert(few.end(), 4000, 13);
  few.insert(few.end(), {0, 0, 0});
  EXPECT_EQ(ReadRecordBytes(few).Properties.at(0).Value.List.size(), 4000u);
}

// Inputs kept from fuzzing runs: each must give exactly the outcome listed in expected.txt,
// and one that reads must survive writing and reading again.
TEST(FilerReaderErrors, FuzzRegressionsGiveTheirRecordedOutcome) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(BF_FILER_TEST_DIR) / "regressions";
  std::ifstream list(dir / "expected.txt");
  ASSERT_TRUE(list) << "missing " << (dir / "expected.txt");
  std::string line;
  int checked = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    std::string file = line.substr(0, space), outcome = line.substr(space + 1);
    SCOPED_TRACE(file);
    std::ifstream in(dir / file, std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string message = ReadMessage(bytes);
    EXPECT_EQ(message.empty() ? "OK" : message, outcome);
    if (message.empty()) {  // what reads must also write and read back the same
      TStoredComponent record = ReadRecordBytes(bytes);
      EXPECT_EQ(ReadRecordBytes(RecordBytes(record)), record);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
