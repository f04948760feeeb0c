// Component streams: the binary format of window definitions ("TPF0" records) and the loader
// that turns a record tree into live components.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Classes.h"

class TStream;

enum class TValueType : uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6,
  vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13,
  vaCollection = 14, vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19,
  vaUTF8String = 20, vaDouble = 21
};

struct TStoredProperty;

// One tagged value. Which members matter depends on Type.
struct TPropValue {
  TValueType Type = TValueType::vaNull;
  int64_t Int = 0;                   // vaInt8/16/32/64
  long double Float = 0;             // vaExtended (exact 80-bit), vaSingle, vaDouble, vaCurrency, vaDate
  std::string Str;                   // vaString, vaLString, vaWString, vaUTF8String (UTF-8), vaIdent
  std::vector<uint8_t> Bytes;        // vaBinary
  std::vector<std::string> Set;      // vaSet
  std::vector<TPropValue> List;      // vaList
  std::vector<std::vector<TStoredProperty>> Items;  // vaCollection: each item's properties
  std::vector<std::optional<int64_t>> ItemOrders;   // vaCollection: order values (empty: none)

  // Makers for the common kinds. The writer stores integers with the smallest integer tag.
  static TPropValue Integer(int64_t value);
  static TPropValue Extended(long double value);
  static TPropValue Boolean(bool value);
  static TPropValue Ident(std::string ident);
  static TPropValue String(std::string utf8);  // short string when ASCII and short, else UTF-8
  static TPropValue Binary(std::vector<uint8_t> bytes);

  // Conversions that raise EPropertyError naming the expected kind when the type does not fit.
  int64_t AsInteger() const;
  double AsFloat() const;            // any number
  bool AsBoolean() const;
  const std::string& AsString() const;  // any string kind or identifier
  const std::string& AsIdent() const;
};

struct TStoredProperty {
  std::string Name;
  TPropValue Value;
};

struct TStoredComponent {
  std::string ClassName;
  std::string Name;
  std::vector<TStoredProperty> Properties;
  std::vector<TStoredComponent> Children;
};

// Equal as stored data: integers compare by value whatever width tag they came with (the writer
// picks the smallest), floats by value with NaN equal to NaN and the sign of zero kept.
bool operator==(const TPropValue& a, const TPropValue& b);
bool operator==(const TStoredProperty& a, const TStoredProperty& b);
bool operator==(const TStoredComponent& a, const TStoredComponent& b);

// Lists, sets, collections and children may nest at most this deep; deeper data is refused as
// "Invalid stream format" so hostile input cannot exhaust the stack.
inline constexpr int MaxStoredNesting = 64;

// Reading makes little more than it reads. Strings and binary data are copies of the input and
// never claim more than it holds; the values, properties, collection items, set items and child
// components around them cost far more in memory than in the stream (a one-byte nil inside a list
// is a whole TPropValue). Once it has read N bytes (counted as the writer would store them) a
// reader may have made at most RecordAllowanceBase + RecordAllowancePerByte * N bytes of them;
// past that its data is refused as "Invalid stream format", like nesting that is too deep. So
// whether a record reads depends on its content alone, and what reads also reads once written.
// Measured in bytes made per stored byte: the game's window a third (its mesh is binary data),
// definitions without pictures or meshes about ten, nothing but short names with one-byte values
// up to forty; a list of one-byte items nearly two hundred.
inline constexpr uint64_t RecordAllowanceBase = uint64_t(1) << 20;
inline constexpr uint64_t RecordAllowancePerByte = 32;
// Bytes of values a reader may have made after that many stored bytes.
uint64_t RecordAllowance(uint64_t storedBytes);

// UTF-16 (wide strings) to and from UTF-8. Unpaired surrogates and malformed UTF-8 become
// U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// 80-bit x87 extended float, little-endian: 64-bit significand with explicit leading bit, then
// sign and 15-bit exponent biased by 16383. 1.0 is 00 00 00 00 00 00 00 80 FF 3F.
long double DecodeExtended(const uint8_t bytes[10]);
void EncodeExtended(long double value, uint8_t bytes[10]);

// Reads "TPF0", class name, component name, properties until 0, children until 0.
// Raises EReadError "Stream read error" when the data ends early (or a count claims more bytes
// than remain) and EReadError "Invalid stream format" on a wrong signature or unknown tag, on
// nesting deeper than MaxStoredNesting and on data that would make more than its allowance.
TStoredComponent ReadComponentRecord(TStream& stream);
// One tagged value at the stream's position (same errors).
TPropValue ReadValue(TStream& stream);
// The writers raise EWriteError when a value cannot be stored (a name longer than 255 bytes,
// an empty set item or property name, a null inside a list, more than 4 GiB of data).
void WriteComponentRecord(TStream& stream, const TStoredComponent& component);
void WriteValue(TStream& stream, const TPropValue& value);

// Class registry: classes a definition may name.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterComponentClass(const std::string& className, TComponentFactory factory);
template <class T>
void RegisterComponentClass(const std::string& className) {
  RegisterComponentClass(className, [](TComponent* owner) -> TComponent* { return New<T>(owner); });
}
bool IsComponentClassRegistered(const std::string& className);

// Handlers and fields a root component offers to its definition by name, as the designer's
// published methods and fields would be.
class TPublishedTable {
public:
  template <class Fn>
  void Method(const std::string& name, Fn handler) { FMethods[Upper(name)] = std::move(handler); }
  template <class T>
  void Field(const std::string& name, T** field) {
    FFields[Upper(name)] = [field](TComponent* c) {
      T* typed = dynamic_cast<T*>(c);
      if (typed == nullptr) return false;
      *field = typed;
      return true;
    };
  }
  const std::any* FindMethod(const std::string& name) const;
  // Sets the published field of that name, if any; false when the type does not fit.
  bool AssignField(const std::string& name, TComponent* component) const;
  bool HasField(const std::string& name) const;

private:
  static std::string Upper(const std::string& s);
  std::map<std::string, std::any> FMethods;
  std::map<std::string, std::function<bool(TComponent*)>> FFields;
};

// Loading context handed to ReadProperty.
class TReader {
public:
  TReader(TComponent* root, const TPublishedTable* published);

  TComponent* Root() const { return FRoot; }

  // Binds an event property to the root's published handler of that name; raises
  // EPropertyError when the root has no such handler or its type differs.
  template <class Fn>
  Fn Method(const std::string& handlerName) const {
    const std::any* m = FPublished ? FPublished->FindMethod(handlerName) : nullptr;
    if (m == nullptr) MissingMethod(handlerName);
    const Fn* fn = std::any_cast<Fn>(m);
    if (fn == nullptr) MissingMethod(handlerName);
    return *fn;
  }

  // A component reference ("Name" or "Window.Name"), resolved once the whole definition has
  // been read; assign is called with the component (nullptr for an empty reference).
  void AddReference(const std::string& reference, std::function<void(TComponent*)> assign);

  // Creates the components of a record tree inside root (root's own properties first, in
  // stored order; children in stored order, each owned by root with its stream parent set),
  // resolves references, then calls Loaded on each new component and the root. The root takes
  // the record's name when it has one. Raises EClassNotFound "Class <name> not found" and
  // EPropertyError "Error reading <component>.<property>: ..." naming what could not be loaded;
  // what was created before stays owned by the root.
  void LoadRoot(const TStoredComponent& record);
  // Applies one record's properties to an existing object (used by nested data such as meshes).
  void ApplyProperties(TComponent* target, const std::vector<TStoredProperty>& properties);
  void ResolveReferences();

private:
  [[noreturn]] void MissingMethod(const std::string& name) const;
  TComponent* Resolve(const std::string& reference) const;
  void LoadChildren(TComponent* parent, const std::vector<TStoredComponent>& children,
                    std::vector<TComponent*>& created);

  TComponent* FRoot;
  const TPublishedTable* FPublished;
  std::vector<std::pair<std::string, std::function<void(TComponent*)>>> FReferences;
};

// Reads the carried resource named after the root's class (e.g. "TfrmShootingRange") into root.
void ReadRootComponentFromResource(TComponent* root, const std::string& resourceName,
                                   const TPublishedTable* published);
