// The definition compiler: text to records, its error lines, and the command-line tool.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "FilerTestUtil.h"
#include "defc/DefinitionCompiler.h"

namespace fs = std::filesystem;

namespace {

// Checks the definition compiler in process, where Compile turns text into a record tree to
// compare with one built by hand, and as a command-line tool run on files in a temporary folder.
// Refused texts are judged by the message that RaisedMessage takes from the exception. Compile
// names its text t.txt, which those messages then carry, and adds the data folder so that
// file('duck.bin') is found.
TStoredComponent Compile(const std::string& text) {
  TDefinitionSource source;
  source.Text = text;
  source.FileName = "t.txt";
  source.Folder = BF_FILER_TEST_DIR;
  source.IncludeDirs = {std::string(BF_FILER_TEST_DIR) + "/data"};
  return CompileDefinition(source).Root;
}

// Builds a value by its tag, including an empty set, list or collection for the caller to fill.
// The long double parameter takes a float, double or extended constant without rounding it.
TPropValue Of(TValueType type, long double f = 0) {
  TPropValue v;
  v.Type = type;
  v.Float = f;
  return v;
}

// The text opens with a UTF-8 byte order mark, which must not count as content. List items may
// stand with or without commas, and binary digits may run over lines in upper or lower case.
TEST(DefinitionCompiler, EveryValueSyntaxCompilesToItsRecord) {
  const char* text = "\xEF\xBB\xBF" R"(
object frmShootingRange: TfrmShootingRange   // the window
  Caption = 'Brakenfold'
  Count = -12
  Color = $FFF0EED3
  Minus = -$10
  Scale.X = 0.6975501179695129
  Tiny = 1.5e-3
  Half = 0.5s
  Ratio = 0.1d
  Price = 12.3456c
  When = 45000.25t
  Visible = True
  Locked = false
  Source = nil
  MaterialSource = frmShootingRange.DuckModelMat02
  Quote = 'It''s'#13#10'two' +
          ' lines'
  Umlaut = 'J'#228'ger'
  Devices = [Desktop, Phone]
  NoDevices = []
  Values = (1, 'two'
            (3.0 Four))
  Items = <
    item
      Width = 3
    end
    item
    end>
  Data = {0A0B
          0c}
  Model = file('duck.bin')
  object Light1: TLight
    object TMesh
    end
  end
end
)";
  TPropValue devices = Of(TValueType::vaSet);
  devices.Set = {"Desktop", "Phone"};
  TPropValue inner = Of(TValueType::vaList);
  inner.List = {TPropValue::Extended(3.0L), TPropValue::Ident("Four")};
  TPropValue values = Of(TValueType::vaList);
  values.List = {TPropValue::Integer(1), TPropValue::String("two"), inner};
  TPropValue items = Of(TValueType::vaCollection);
  items.Items = {{{"Width", TPropValue::Integer(3)}}, {}};

  // $FFF0EED3 stays the positive 4293979859 instead of wrapping to a negative 32-bit number, 0.1d
  // is rounded to a double before it is widened, and 12.3456c equals 123456 / 10000. In strings, a
  // doubled quote gives one, and #228 is U+00E4, stored as the UTF-8 bytes C3 A4.
  TStoredComponent expected{
      "TfrmShootingRange",
      "frmShootingRange",
      {{"Caption", TPropValue::String("Brakenfold")},
       {"Count", TPropValue::Integer(-12)},
       {"Color", TPropValue::Integer(0xFFF0EED3LL)},
       {"Minus", TPropValue::Integer(-16)},
       {"Scale.X", TPropValue::Extended(std::strtold("0.6975501179695129", nullptr))},
       {"Tiny", TPropValue::Extended(std::strtold("1.5e-3", nullptr))},
       {"Half", Of(TValueType::vaSingle, 0.5f)},
       {"Ratio", Of(TValueType::vaDouble, 0.1)},
       {"Price", Of(TValueType::vaCurrency, 123456.0L / 10000)},
       {"When", Of(TValueType::vaDate, 45000.25)},
       {"Visible", TPropValue::Boolean(true)},
       {"Locked", TPropValue::Boolean(false)},
       {"Source", Of(TValueType::vaNil)},
       {"MaterialSource", TPropValue::Ident("frmShootingRange.DuckModelMat02")},
       {"Quote", TPropValue::String("It's\r\ntwo lines")},
       {"Umlaut", TPropValue::String("J\xC3\xA4ger")},
       {"Devices", devices},
       {"NoDevices", Of(TValueType::vaSet)},
       {"Values", values},
       {"Items", items},
       {"Data", TPropValue::Binary({0x0A, 0x0B, 0x0C})},
       {"Model", TPropValue::Binary({'d', 'u', 'c', 'k', '\n'})}},
      {{"TLight", "Light1", {}, {{"TMesh", "", {}, {}}}}}};

  TStoredComponent compiled = Compile(text);
  EXPECT_EQ(compiled, expected);
  // Index 15 is Umlaut, counting from Caption at 0, so a property added above it shifts the index.
  // The expected tag came from TPropValue::String; this check names it outright.
  EXPECT_EQ(compiled.Properties[15].Value.Type, TValueType::vaUTF8String);  // non-ASCII text
  EXPECT_EQ(ReadRecordBytes(RecordBytes(compiled)), expected);
}

TEST(DefinitionCompiler, ErrorsNameTheFileAndLine) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"object a: TA\n  X = \nend\n", "t.txt:3: expected a value but found 'end'"},
      {"object a: TA\n  X = 1\n", "t.txt:3: 'end' missing for the object opened on line 1"},
      {"\nobject a: TA\n  X = 'open\nend\n", "t.txt:3: unterminated string"},
      {"object a: TA\n  D = {0A0\n  }\nend\n", "t.txt:2: binary data has an odd number of digits"},
      {"object a: TA\n  D = {0G}\nend\n", "t.txt:2: 'G' is not a hexadecimal digit"},
      {"object a: TA\n  N = 99999999999999999999\nend\n", "t.txt:2: integer out of range: 99999999999999999999"},
      {"object a: TA\n  N = 1e99999\nend\n", "t.txt:2: number out of range: 1e99999"},
      {"object a: TA\n  N = 1.5q\nend\n", "t.txt:2: unknown number suffix 'q' in 1.5q"},
      {"object a: TA\n  S = [a b]\nend\n", "t.txt:2: expected ',' but found 'b'"},
      {"object a: TA\n  object b: TB\n  end\n  X = 1\nend\n", "t.txt:4: property X comes after a child object"},
      {"object a: TA\nend\nobject b: TB\nend\n", "t.txt:3: expected the end of the file but found 'object'"},
      {"object a: TA\n  C = #70000\nend\n", "t.txt:2: character code 70000 is beyond a UTF-16 unit"},
      {"object a: TA\n  C = #$D800\nend\n", "t.txt:2: the string holds an unpaired surrogate"},
      {"object a: TA\n\n  M = file('no-such-file.bin')\nend\n",
       "t.txt:3: file 'no-such-file.bin' not found"},
      {"object a: TA\n  X = 1 ~\nend\n", "t.txt:2: unexpected character '~'"},
      {"object a: TA\n  object b.c: TB\n  end\nend\n", "t.txt:2: a component name cannot contain '.': b.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string message = RaisedMessage([&] { Compile(c.Text); });
    // Compares just as many characters as the expected text has, so a message may go on with
    // details. A text that compiles gives an empty message, which matches no case.
    EXPECT_EQ(message.substr(0, std::string(c.Message).size()), c.Message);
  }
}

TEST(DefinitionCompiler, NestingDeeperThanTheReaderTakesIsRefused) {
  std::string text;
  // Counting up to MaxStoredNesting inclusive opens one object too many. The second loop closes
  // them all, leaving depth as the only fault.
  for (int i = 0; i <= MaxStoredNesting; ++i) text += "object TA\n";
  for (int i = 0; i <= MaxStoredNesting; ++i) text += "end\n";
  EXPECT_NE(RaisedMessage([&] { Compile(text); }).find("nested too deeply"), std::string::npos);
}

// A text may make records of at most its allowance, and its stored record must fit the reader's:
// an empty list costs two characters and a whole value, so enough of them are refused, while the
// same count of short properties, each a line of its own, is not.
TEST(DefinitionCompiler, TextsMakingMoreThanTheirAllowanceAreRefused) {
  std::string lists = "object a: TA\n  X = (";
  for (int i = 0; i < 20000; ++i) lists += "()";
  lists += ")\nend\n";
  EXPECT_EQ(RaisedMessage([&] { Compile(lists); }), "t.txt:2: more values than a text of this size may hold");

  // Nil items take four characters each but one stored byte: the text's allowance takes them,
  // the stored record's does not, and the game would refuse it.
  std::string nils = "object a: TA\n  X = (";
  for (int i = 0; i < 10000; ++i) nils += "nil ";
  nils += ")\nend\n";
  EXPECT_EQ(RaisedMessage([&] { Compile(nils); }),
            "t.txt:1: more values than the stored record may hold (Invalid stream format)");

  std::string properties = "object a: TA\n";
  // These lines take 11 to 15 characters per value, against two for an empty list.
  for (int i = 0; i < 20000; ++i) properties += "  Tag" + std::to_string(i) + " = 1\n";
  properties += "end\n";
  EXPECT_EQ(Compile(properties).Properties.size(), 20000u);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool as the build runs it: output only on success, errors on stderr with exit code 1.
TEST(DefinitionCompiler, ToolWritesTheRecordOrReportsTheError) {
  fs::path dir = fs::temp_directory_path() / ("bf-defc-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary streams end with their statements, which flushes and closes both files before
  // the tool opens them.
  std::ofstream(dir / "good.txt") << "object w: TW\n  Model = file('duck.bin')\nend\n";
  std::ofstream(dir / "bad.txt") << "object w: TW\n  X = )\nend\n";
  std::string tool = BF_DEFC_PATH;
  std::string include = std::string(BF_FILER_TEST_DIR) + "/data";

  // duck.bin is not beside good.txt, so it has to be found through -I.
  std::string good = tool + " " + (dir / "good.txt").string() + " " + (dir / "good.bin").string() +
                     " -I " + include + " --depfile " + (dir / "good.d").string();
  ASSERT_EQ(std::system(good.c_str()), 0);
  std::string bytes = ReadAll(dir / "good.bin");
  TStoredComponent expected{"TW", "w", {{"Model", TPropValue::Binary({'d', 'u', 'c', 'k', '\n'})}}, {}};
  EXPECT_EQ(ReadRecordBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())), expected);
  // The included file must be listed too, or a build relying on this list would miss a change to
  // duck.bin.
  std::string depfile = ReadAll(dir / "good.d");
  EXPECT_NE(depfile.find("good.txt"), std::string::npos);
  EXPECT_NE(depfile.find("data/duck.bin"), std::string::npos);

  std::string bad = tool + " " + (dir / "bad.txt").string() + " " + (dir / "bad.bin").string() +
                    " 2> " + (dir / "err.txt").string();
  // std::system returns a wait status, not the exit code, so the code is taken out only after
  // WIFEXITED confirms a normal exit.
  int status = std::system(bad.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(ReadAll(dir / "err.txt"), (dir / "bad.txt").string() + ":2: expected a value but found ')'\n");
  // Neither a partial output nor its temporary form may remain, since a later build step could
  // take it for a finished record.
  EXPECT_FALSE(fs::exists(dir / "bad.bin"));
  EXPECT_FALSE(fs::exists(dir / "bad.bin.tmp"));

  fs::remove_all(dir);
}

}  // namespace
