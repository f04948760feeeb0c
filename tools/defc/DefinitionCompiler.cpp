// The window definition compiler: a small tokenizer and a recursive-descent parser that build
// the record tree the game's loader reads. Syntax: DefinitionCompiler.h.
#include "defc/DefinitionCompiler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/Streams.h"

namespace fs = std::filesystem;

namespace {

// Compiles definition text into a component record in one pass, looking one token ahead. Advance
// lexes the next token into FToken; Object, Property, Value and the methods under them read it,
// build their part of the tree and leave FToken on the token after what they consumed, so they
// chain without backing up. Fail throws, so a faulty text gives no partial result. Enter and Make
// bound depth and size during parsing, and Run finally writes the record and reads it back to
// apply the reader's own limits.
enum class TTokenKind { End, Ident, Number, String, Hex, Punct };

// Text stays empty for End and Hex tokens, which is why Found has its own wording for them.
struct TToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;            // identifier, number text, string value (UTF-8) or the punctuation
  std::vector<uint8_t> Bytes;  // hex block
  int Line = 1;
};

// The cast matters: the ctype functions are undefined for negative values, which UTF-8 bytes above
// 0x7F become where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool SameText(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Good for one Run: position, line, allowance and file list are not reset. The source is held by
// reference and must outlive the compiler.
class TCompiler {
public:
  explicit TCompiler(const TDefinitionSource& source) : FSource(source) {}

  TCompiledDefinition Run() {
    if (FSource.Text.rfind("\xEF\xBB\xBF", 0) == 0) FPos = 3;  // byte order mark of some editors
    // FToken must hold the first token before any grammar method looks at it; its default value
    // means end of text.
    Advance();
    if (!IsKeyword(FToken, "object")) Fail(FToken.Line, "expected 'object' " + Found());
    TCompiledDefinition result;
    // Kept before Object moves FToken on, because a failed read-back concerns the whole record and
    // is reported at the root.
    const int rootLine = FToken.Line;
    result.Root = Object(0);
    if (FToken.Kind != TTokenKind::End) Fail(FToken.Line, "expected the end of the file " + Found());
    // Stored, the record is smaller than its text: the game's reader must still take it.
    TMemoryStream stored;
    WriteComponentRecord(stored, result.Root);
    // Only the success of this read counts; the component it yields is dropped. Only EReadError
    // becomes a message with a line, and other exceptions pass through as they are.
    try {
      TCustomMemoryStream check(stored.Bytes().data(), stored.Bytes().size());
      ReadComponentRecord(check);
    } catch (const EReadError& e) {
      Fail(rootLine, "more values than the stored record may hold (" + e.Message() + ")");
    }
    result.DataFiles = std::move(FDataFiles);
    return result;
  }

private:
  // ---- errors ----

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw EDefinitionError(FSource.FileName + ":" + std::to_string(line) + ": " + what);
  }

  // Describes the current token, so it has to be called before Advance replaces it.
  std::string Found() const {
    switch (FToken.Kind) {
      case TTokenKind::End: return "but the file ends";
      case TTokenKind::String: return "but found a string";
      case TTokenKind::Hex: return "but found binary data";
      default: return "but found '" + FToken.Text + "'";
    }
  }

  // ---- tokens ----

  char Peek(size_t ahead = 0) const {
    // Past the end this gives '\0', which matches no character class, so the scanning loops stop
    // there without a bounds check. A zero byte in the text looks the same; AtEnd tells them
    // apart.
    return FPos + ahead < FSource.Text.size() ? FSource.Text[FPos + ahead] : '\0';
  }
  bool AtEnd() const { return FPos >= FSource.Text.size(); }

  // The one place where FLine grows. That holds because strings may not cross a line and LexHex
  // skips its line breaks through here. A comment leaves its newline to the next round, which
  // counts it.
  void SkipBlanks() {
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++FPos;
      } else if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n') ++FPos;
      } else {
        break;
      }
    }
  }

  void Advance() {
    SkipBlanks();
    FToken = TToken();
    // Set after the blanks, so it is the line where the token starts, even for a hex block that
    // spans several.
    FToken.Line = FLine;
    if (AtEnd()) return;
    char c = Peek();
    if (IsIdentStart(c)) {
      LexIdent();
    } else if (IsDigit(c) || c == '$' || ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '$' ||
                                                                     (Peek(1) == '.' && IsDigit(Peek(2)))))) {
      // A sign belongs to the number only if a digit, $ or a fraction follows directly. The + in
      // 'a' + 'b' therefore falls through to the punctuation branch.
      LexNumber();
    } else if (c == '\'' || c == '#') {
      LexString();
    } else if (c == '{') {
      LexHex();
    } else if (std::string("=:[](),<>+").find(c) != std::string::npos) {
      FToken.Kind = TTokenKind::Punct;
      FToken.Text = std::string(1, c);
      ++FPos;
    } else {
      // A zero byte inside the text ends up here too, since the std::string search above does not
      // include a terminator.
      Fail(FLine, std::string("unexpected character '") + c + "'");
    }
  }

  // Dotted identifiers are one token: property paths and "Window.Name" references.
  void LexIdent() {
    FToken.Kind = TTokenKind::Ident;
    size_t start = FPos;
    while (IsIdentChar(Peek())) ++FPos;
    // The dot is taken only when a name follows. Keywords are compared with the whole token, so
    // end.x is not an end.
    while (Peek() == '.' && IsIdentStart(Peek(1))) {
      ++FPos;
      while (IsIdentChar(Peek())) ++FPos;
    }
    FToken.Text = FSource.Text.substr(start, FPos - start);
  }

  // Only finds where the number stops; Number and HexInteger decide whether the text is valid.
  void LexNumber() {
    FToken.Kind = TTokenKind::Number;
    size_t start = FPos;
    if (Peek() == '-' || Peek() == '+') ++FPos;
    if (Peek() == '$') {
      ++FPos;
      while (IsHexDigit(Peek())) ++FPos;
    } else {
      while (IsDigit(Peek())) ++FPos;
      if (Peek() == '.' && IsDigit(Peek(1))) {
        ++FPos;
        while (IsDigit(Peek())) ++FPos;
      }
      // An e is an exponent only with digits behind it, as in 2e-3. In 2e it is picked up by the
      // suffix loop, and Number then refuses the text because the conversion stops at the e.
      if ((Peek() == 'e' || Peek() == 'E') &&
          (IsDigit(Peek(1)) || ((Peek(1) == '-' || Peek(1) == '+') && IsDigit(Peek(2))))) {
        // Steps over the e and either the sign or the first digit.
        FPos += 2;
        while (IsDigit(Peek())) ++FPos;
      }
    }
    while (IsIdentChar(Peek())) ++FPos;  // a kind suffix, checked by the parser
    // Trailing letters stay in the token, so 12abc is reported as one bad number instead of being
    // split into 12 and a name.
    FToken.Text = FSource.Text.substr(start, FPos - start);
  }

  // Quoted pieces and #codes directly next to each other make one string, built as UTF-16 so
  // that #codes may form surrogate pairs.
  void LexString() {
    FToken.Kind = TTokenKind::String;
    std::u16string wide;
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '\'') {
        ++FPos;
        std::string piece;
        for (;;) {
          // Stopping at the line end reports a forgotten quote on its own line instead of
          // swallowing the text after it.
          if (AtEnd() || Peek() == '\n') Fail(FLine, "unterminated string");
          if (Peek() == '\'') {
            // For a doubled quote the first is skipped and the second falls through to push_back:
            // 'it''s' gives it's.
            if (Peek(1) != '\'') break;
            ++FPos;
          }
          piece.push_back(Peek());
          ++FPos;
        }
        ++FPos;
        std::u16string units = Utf8ToUtf16(piece);
        // The bytes must survive the trip to UTF-16 and back; a piece that would come out changed
        // is refused rather than stored altered.
        if (Utf16ToUtf8(units) != piece) Fail(FLine, "the string is not valid UTF-8");
        wide += units;
      } else {
        ++FPos;
        bool hex = Peek() == '$';
        if (hex) ++FPos;
        size_t start = FPos;
        while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) ++FPos;
        std::string digits = FSource.Text.substr(start, FPos - start);
        // Six digits are at most 999999 or $FFFFFF, so stoul cannot go out of range; the real
        // limit is tested after it.
        if (digits.empty() || digits.size() > 6) Fail(FLine, "a character code needs digits");
        unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
        if (code > 0xFFFF) Fail(FLine, "character code " + digits + " is beyond a UTF-16 unit");
        wide.push_back(static_cast<char16_t>(code));
      }
    }
    FToken.Text = Utf16ToUtf8(wide);
    // Checked on the joined string, so #$D83D#$DE00 passes as a pair. Joined with + the same codes
    // fail, because each is then a token of its own.
    if (Utf8ToUtf16(FToken.Text) != wide) Fail(FLine, "the string holds an unpaired surrogate");
  }

  void LexHex() {
    FToken.Kind = TTokenKind::Hex;
    ++FPos;
    std::string digits;
    for (;;) {
      // Blanks, line breaks and // comments may stand between any two digits.
      SkipBlanks();
      if (AtEnd()) Fail(FToken.Line, "binary data without its closing '}'");
      char c = Peek();
      if (c == '}') break;
      if (!IsHexDigit(c)) Fail(FLine, std::string("'") + c + "' is not a hexadecimal digit");
      digits.push_back(c);
      ++FPos;
    }
    ++FPos;
    // Digits pair up regardless of blanks: {0A 0B0 C} gives the bytes 0A 0B 0C, and {} gives none.
    // The error names the line of the opening brace.
    if (digits.size() % 2 != 0) Fail(FToken.Line, "binary data has an odd number of digits");
    FToken.Bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2)
      FToken.Bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }

  // ---- grammar ----

  static bool IsKeyword(const TToken& t, const char* word) {
    // Keywords are ordinary identifiers recognised in context and in any letter case; a quoted
    // 'end' has another kind and never matches.
    return t.Kind == TTokenKind::Ident && SameText(t.Text, word);
  }
  // The kind is tested first, so a string that begins with the same character is not taken for
  // punctuation.
  bool IsPunct(char c) const { return FToken.Kind == TTokenKind::Punct && FToken.Text[0] == c; }

  void Expect(char c) {
    if (!IsPunct(c)) Fail(FToken.Line, std::string("expected '") + c + "' " + Found());
    Advance();
  }

  std::string Name(const char* what) {
    if (FToken.Kind != TTokenKind::Ident) Fail(FToken.Line, std::string("expected ") + what + " " + Found());
    if (FToken.Text.size() > 255) Fail(FToken.Line, std::string(what) + " is longer than 255 characters");
    std::string name = FToken.Text;
    Advance();
    return name;
  }

  // Component and class names are single words; references use the dots.
  std::string PlainName(const char* what) {
    // Name moves on to the next token, perhaps on another line, so the line is saved first.
    int line = FToken.Line;
    std::string name = Name(what);
    if (name.find('.') != std::string::npos) Fail(line, std::string(what) + " cannot contain '.': " + name);
    return name;
  }

  // Objects, lists and collections share one depth, which also bounds the parser's recursion. A
  // list in a property of the root is checked with depth 1, as is a child object of the root.
  void Enter(int depth) const {
    if (depth >= MaxStoredNesting) Fail(FToken.Line, "nested too deeply");
  }

  // The records a text makes are bounded by its size, as the stream reader bounds them by theirs.
  void Make(uint64_t bytes) {
    // Callers charge the in-memory size of an element before adding it, so a text of many tiny
    // elements is stopped while it is still being parsed.
    FMade += bytes;
    if (FMade > RecordAllowance(FSource.Text.size())) Fail(FToken.Line, "more values than a text of this size may hold");
  }

  // At "object": object [Name:] Class, properties, children, end.
  TStoredComponent Object(int depth) {
    Enter(depth);
    int line = FToken.Line;
    Advance();
    TStoredComponent c;
    // Whether this word is the name or the class is known only once the next token is or isn't a
    // colon.
    std::string first = PlainName("a component name");
    if (IsPunct(':')) {
      Advance();
      c.Name = first;
      c.ClassName = PlainName("a class name");
    } else {
      c.ClassName = first;
    }
    for (;;) {
      if (FToken.Kind == TTokenKind::End)
        Fail(FToken.Line, "'end' missing for the object opened on line " + std::to_string(line));
      // end and object are identifiers too, so both must be tested before the word is taken as a
      // property name.
      if (IsKeyword(FToken, "end")) {
        Advance();
        return c;
      }
      if (IsKeyword(FToken, "object")) {
        Make(sizeof(TStoredComponent));
        c.Children.push_back(Object(depth + 1));
        continue;
      }
      if (FToken.Kind != TTokenKind::Ident) Fail(FToken.Line, "expected a property, 'object' or 'end' " + Found());
      // Properties and children are kept in separate lists, so a mixed order in the text could not
      // be preserved.
      if (!c.Children.empty())
        Fail(FToken.Line, "property " + FToken.Text + " comes after a child object");
      c.Properties.push_back(Property(depth));
    }
  }

  TStoredProperty Property(int depth) {
    Make(sizeof(TStoredProperty));
    TStoredProperty p;
    p.Name = Name("a property name");
    Expect('=');
    p.Value = Value(depth);
    return p;
  }

  TPropValue Value(int depth) {
    int line = FToken.Line;
    switch (FToken.Kind) {
      case TTokenKind::Number: return Number();
      case TTokenKind::String: return String();
      case TTokenKind::Hex: {
        // The bytes are moved out before Advance overwrites FToken, which spares a copy of a large
        // block.
        TPropValue v = TPropValue::Binary(std::move(FToken.Bytes));
        Advance();
        return v;
      }
      case TTokenKind::Ident:
        // A value left out must not swallow the keyword that follows it.
        if (IsKeyword(FToken, "end") || IsKeyword(FToken, "object") || IsKeyword(FToken, "item")) break;
        return Word();
      case TTokenKind::Punct:
        if (IsPunct('[')) return Set();
        if (IsPunct('(')) return List(depth);
        if (IsPunct('<')) return Collection(depth);
        break;
      case TTokenKind::End: break;
    }
    Fail(line, "expected a value " + Found());
  }

  TPropValue String() {
    std::string text = FToken.Text;
    Advance();
    while (IsPunct('+')) {
      Advance();
      if (FToken.Kind != TTokenKind::String) Fail(FToken.Line, "expected a string after '+' " + Found());
      text += FToken.Text;
      Advance();
    }
    return TPropValue::String(std::move(text));
  }

  TPropValue Word() {
    // A copy, because the token after the word is needed to recognise file( and Advance overwrites
    // FToken.
    TToken word = FToken;
    Advance();
    if (IsKeyword(word, "true")) return TPropValue::Boolean(true);
    if (IsKeyword(word, "false")) return TPropValue::Boolean(false);
    if (IsKeyword(word, "nil")) {
      TPropValue v;
      v.Type = TValueType::vaNil;
      return v;
    }
    // Without the parenthesis, file is a plain identifier value.
    if (IsKeyword(word, "file") && IsPunct('(')) return File(word.Line);
    if (word.Text.size() > 255) Fail(word.Line, "identifier is longer than 255 characters");
    return TPropValue::Ident(word.Text);
  }

  TPropValue Set() {
    TPropValue v;
    v.Type = TValueType::vaSet;
    Advance();
    while (!IsPunct(']')) {
      // A comma must be followed by another name, so [A, B] is accepted and [A, ] is not; [] is
      // the empty set.
      if (!v.Set.empty()) Expect(',');
      Make(sizeof(std::string));
      v.Set.push_back(Name("a set item"));
    }
    Advance();
    return v;
  }

  TPropValue List(int depth) {
    Enter(depth + 1);
    TPropValue v;
    v.Type = TValueType::vaList;
    Advance();
    while (!IsPunct(')')) {
      Make(sizeof(TPropValue));
      v.List.push_back(Value(depth + 1));
      // The comma is dropped if present, so (1 2), (1, 2) and (1, 2,) give the same list. The end
      // of the text inside a list is caught by Value.
      if (IsPunct(',')) Advance();
    }
    Advance();
    return v;
  }

  TPropValue Collection(int depth) {
    Enter(depth + 1);
    TPropValue v;
    v.Type = TValueType::vaCollection;
    Advance();
    while (!IsPunct('>')) {
      if (!IsKeyword(FToken, "item")) Fail(FToken.Line, "expected 'item' or '>' " + Found());
      int line = FToken.Line;
      // Charged per item even when it has no properties, since an empty item still takes up a
      // vector.
      Make(sizeof(std::vector<TStoredProperty>));
      Advance();
      std::vector<TStoredProperty> props;
      while (!IsKeyword(FToken, "end")) {
        if (FToken.Kind != TTokenKind::Ident)
          Fail(FToken.Line, "expected a property or 'end' of the item opened on line " +
                                std::to_string(line) + " " + Found());
        // Items count as one level below the collection's owner, so collections nested in items
        // reach the depth limit too.
        props.push_back(Property(depth + 1));
      }
      Advance();
      v.Items.push_back(std::move(props));
    }
    Advance();
    return v;
  }

  TPropValue Number() {
    std::string text = FToken.Text;
    int line = FToken.Line;
    Advance();
    bool negative = text[0] == '-';
    std::string body = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (body[0] == '$') return HexInteger(body.substr(1), negative, line, text);

    // Splits the body into number and suffix: 12.5c gives 12.5 and c, 1e5d gives 1e5 and d. A sign
    // is taken only right after an e.
    size_t end = 0;
    while (end < body.size() && (IsDigit(body[end]) || body[end] == '.' || body[end] == 'e' ||
                                 body[end] == 'E' ||
                                 ((body[end] == '-' || body[end] == '+') && end > 0 &&
                                  (body[end - 1] == 'e' || body[end - 1] == 'E'))))
      ++end;
    std::string number = (negative ? "-" : "") + body.substr(0, end);
    std::string suffix = body.substr(end);
    bool isFloat = number.find_first_of(".eE") != std::string::npos;
    // Without a suffix, 12 is an integer and 12.0 an extended float; 12s is a single although it
    // has no fraction.
    if (suffix.empty() && !isFloat) return DecimalInteger(number, line);
    // The x marks a missing suffix. One written in the text is not among the accepted letters and
    // fails below, as do capital letters.
    char kind = suffix.empty() ? 'x' : suffix[0];
    if (suffix.size() > 1 || (!suffix.empty() && std::string("sdct").find(kind) == std::string::npos))
      Fail(line, "unknown number suffix '" + suffix + "' in " + text);

    TPropValue v;
    char* stop = nullptr;
    switch (kind) {
      case 's':
        v.Type = TValueType::vaSingle;
        // Each kind is converted by the function of its own precision, so the decimal text is
        // rounded once and not first to a wider type.
        v.Float = std::strtof(number.c_str(), &stop);
        break;
      case 'd':
      case 't':
        v.Type = kind == 'd' ? TValueType::vaDouble : TValueType::vaDate;
        v.Float = std::strtod(number.c_str(), &stop);
        break;
      case 'c': {
        v.Type = TValueType::vaCurrency;
        // Rounded to whole ten-thousandths: 1.23456c becomes 12345.6, then 12346, and is stored as
        // 1.2346.
        long double units = std::nearbyint(std::strtold(number.c_str(), &stop) * 10000);
        // The count has to fit a signed 64-bit integer. The negated comparison also refuses an
        // infinity from an overflowing conversion.
        if (!(std::fabs(units) < 0x1p63L)) Fail(line, "currency value out of range: " + text);
        // A currency is a whole count of ten-thousandths, which has no negative zero.
        v.Float = units == 0 ? 0.0L : units / 10000;
        break;
      }
      default:
        v.Type = TValueType::vaExtended;
        v.Float = std::strtold(number.c_str(), &stop);
    }
    // Catches text the split let through, such as 1e5e6, where the conversion stops at the second
    // e.
    if (stop == nullptr || *stop != '\0') Fail(line, "cannot read the number " + text);
    // Overflow depends on the kind: 1e60s is infinite as a single and refused, while 1e60d is
    // fine.
    if (std::isinf(v.Float)) Fail(line, "number out of range: " + text);
    return v;
  }

  TPropValue DecimalInteger(const std::string& number, int line) {
    // strtoll sets errno on overflow but does not clear it on success, so an older value would
    // look like an error.
    errno = 0;
    char* stop = nullptr;
    long long value = std::strtoll(number.c_str(), &stop, 10);
    if (errno == ERANGE || *stop != '\0') Fail(line, "integer out of range: " + number);
    return TPropValue::Integer(value);
  }

  // $hex is a bit pattern: $FFFFFFFFFFFFFFFF is -1, $FF606060 a positive number.
  TPropValue HexInteger(const std::string& digits, bool negative, int line, const std::string& text) {
    // Sixteen digits fill 64 bits exactly, so stoull cannot overflow; leading zeros count towards
    // the limit. A suffix letter such as the s in $12s fails the digit test.
    if (digits.empty() || digits.size() > 16) Fail(line, "cannot read the number " + text);
    for (char c : digits)
      if (!IsHexDigit(c)) Fail(line, "cannot read the number " + text);
    auto bits = static_cast<int64_t>(std::stoull(digits, nullptr, 16));
    // Negated as unsigned, because negating the lowest int64_t would overflow: -$10 gives -16, and
    // -$8000000000000000 keeps its bits.
    return TPropValue::Integer(negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(bits)) : bits);
  }

  // At "(" after file.
  TPropValue File(int line) {
    Advance();
    if (FToken.Kind != TTokenKind::String) Fail(FToken.Line, "expected a file name in quotes " + Found());
    std::string name = FToken.Text;
    Advance();
    Expect(')');
    // With a reader set, no path is searched and nothing is added to DataFiles.
    if (FSource.ReadDataFile) return TPropValue::Binary(FSource.ReadDataFile(name));
    fs::path found = FindFile(name, line);
    // A size past what a binary value holds is refused before anything is read.
    std::error_code ec;
    uintmax_t size = fs::file_size(found, ec);
    if (ec) Fail(line, "cannot read " + found.string());
    if (size > std::numeric_limits<uint32_t>::max()) Fail(line, found.string() + " is larger than 4 GiB");
    std::ifstream in(found, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(line, "cannot read " + found.string());
    // Tested again on what was read, as the file may have grown since its size was taken.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) Fail(line, found.string() + " is larger than 4 GiB");
    // The resolved path is recorded, not the name as written, and a file used twice is listed
    // twice.
    FDataFiles.push_back(found.string());
    return TPropValue::Binary(std::move(bytes));
  }

  // The first candidate that is a regular file wins; directories and paths that cannot be examined
  // are passed over. An absolute name is tried only as it stands. The result is absolute, so it
  // does not depend on the current directory later.
  fs::path FindFile(const std::string& name, int line) const {
    fs::path given(name);
    std::vector<fs::path> candidates;
    if (given.is_absolute()) {
      candidates.push_back(given);
    } else {
      candidates.push_back(fs::path(FSource.Folder) / given);
      for (const std::string& dir : FSource.IncludeDirs) candidates.push_back(fs::path(dir) / given);
    }
    std::error_code ec;
    for (const fs::path& p : candidates)
      if (fs::is_regular_file(p, ec)) return fs::absolute(p, ec).lexically_normal();
    std::string searched;
    for (const fs::path& p : candidates) searched += (searched.empty() ? "" : ", ") + p.string();
    Fail(line, "file '" + name + "' not found (looked for " + searched + ")");
  }

  const TDefinitionSource& FSource;
  // Byte offset just past FToken, while FLine is the line at that offset.
  size_t FPos = 0;
  int FLine = 1;
  TToken FToken;
  uint64_t FMade = 0;
  std::vector<std::string> FDataFiles;
};

}  // namespace

// Each call gets a fresh compiler, and the source only has to live until it returns.
TCompiledDefinition CompileDefinition(const TDefinitionSource& source) {
  return TCompiler(source).Run();
}

TCompiledDefinition CompileDefinitionFile(const std::string& path,
                                          const std::vector<std::string>& includeDirs) {
  // Binary mode hands the text over byte for byte; SkipBlanks deals with carriage returns.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EDefinitionError(path + ": cannot open the file");
  std::stringstream text;
  text << in.rdbuf();
  TDefinitionSource source;
  source.Text = text.str();
  source.FileName = path;
  source.Folder = fs::path(path).parent_path().string();
  // A bare file name has no parent path; the dot stands for the current directory.
  if (source.Folder.empty()) source.Folder = ".";
  source.IncludeDirs = includeDirs;
  return CompileDefinition(source);
}
