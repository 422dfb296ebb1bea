#pragma once
// The program's own YAML value: a dynamically typed tree decoded from a
// document, every node carrying its line. Collections and long texts are
// immutable and shared, so an alias costs a pointer, not a copy, and copying
// a Value is cheap. Build new collections with Value::Sequence / Value::Mapping.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace model {

enum class Kind : uint8_t { Null, Bool, Int, Float, String, Sequence, Mapping };

// How a text was written in its document, for callers that map a position
// inside the text back to the document (Other: not read from one).
enum class ScalarStyle : uint8_t { Other, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

class Value;

// One key/value pair of a mapping. Keys are kept as their text; KeyIsText is
// false for keys that were not text in the document (an integer, boolean or
// null key, or a collection, whose text is empty), so shape tests can tell
// such a mapping apart.
struct MapEntry;

class Value {
 public:
  Value() noexcept : text_() {}  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value Null(int line = 0);
  static Value Bool(bool b, int line = 0, std::string written = "");
  static Value Int(int64_t i, int line = 0, std::string written = "");
  static Value Float(double d, int line = 0, std::string written = "");
  static Value String(std::string s, int line = 0);
  static Value Sequence(std::vector<Value> items, int line = 0, std::string tag = "");
  // The same, moving the items out of a buffer the caller keeps.
  static Value SequenceFrom(std::span<Value> items, int line = 0, std::string tag = "");
  // Later entries with a key already present replace its value in place.
  static Value Mapping(std::vector<MapEntry> entries, int line = 0, std::string tag = "");
  // The same, moving the entries out of a buffer the caller keeps.
  static Value MappingFrom(std::span<MapEntry> entries, int line = 0, std::string tag = "");

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsInt() const { return kind_ == Kind::Int; }
  bool IsFloat() const { return kind_ == Kind::Float; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsScalar() const { return kind_ != Kind::Sequence && kind_ != Kind::Mapping; }
  bool IsSequence() const { return kind_ == Kind::Sequence; }
  // Any mapping, whatever its keys.
  bool IsAnyMapping() const { return kind_ == Kind::Mapping; }
  // A mapping whose keys are all text: the only kind of mapping that passes
  // the mapping shape tests of the checks.
  bool IsMapping() const { return kind_ == Kind::Mapping && (flags_ & kAllKeysText) != 0; }

  bool AsBool() const { return (flags_ & kTrue) != 0; }
  int64_t AsInt() const { return i_; }
  double AsFloat() const { return d_; }
  // The text of a String; for other scalars their written form ("" for null).
  const std::string& Text() const {
    if ((flags_ & kTextInNode) != 0) return scalarNode()->Text;
    return (flags_ & kNode) != 0 ? noText() : text_;
  }

  std::span<const Value> Items() const;       // empty unless a sequence
  std::span<const MapEntry> Entries() const;  // empty unless a mapping
  size_t Size() const;                            // items or entries

  // Lookup in a mapping (nullptr when absent or not a mapping).
  const Value* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }

  // The node's tag when it is not one of the standard ones ("!reference").
  const std::string& Tag() const;
  bool IsReference() const { return (flags_ & kReference) != 0; }
  // Whether the value or anything inside it is tagged !reference.
  bool HoldsReference() const { return (flags_ & (kReference | kInnerReference)) != 0; }

  int Line() const { return line_; }

  // For a text read from a document: its style, and the column (from 1)
  // where the text's first character stands: for a block, the column of its
  // content lines. The column is 0 where characters of the text and of the
  // document do not match one for one (escapes, folded lines).
  ScalarStyle Style() const { return style_; }
  int Column() const { return kind_ == Kind::String ? column_ : 0; }
  void SetWritten(ScalarStyle style, int column) {
    style_ = style;
    if (kind_ == Kind::String) column_ = column;
  }

  // A copy of this scalar carrying an unknown tag (scalars only).
  Value WithScalarTag(std::string tag) const;

  // The name of the value's type in the Go spelling users of the error
  // messages expect ("string", "int", "bool", "float64",
  // "map[string]interface {}", "[]interface {}", "<nil>").
  std::string TypeName() const;

 private:
  // Collections, and the tags and long texts of scalars, live in one shared,
  // immutable node, so a Value stays small: records copy Values by the
  // dozen, and a large pipeline holds millions of them. A node counts its
  // own references and a collection's elements follow it in the same
  // block: one allocation per collection.
  struct NodeBase {
    mutable std::atomic<uint32_t> Refs{1};
    Kind Of = Kind::Null;  // String for a ScalarNode, whatever the scalar's kind
  };
  struct SequenceNode;
  struct MappingNode;
  struct ScalarNode : NodeBase {
    std::string Tag;
    std::string Text;
  };
  enum : uint8_t {
    kTrue = 1,             // a Bool's value
    kReference = 2,        // tagged !reference
    kAllKeysText = 4,      // a mapping whose keys are all text
    kTextInNode = 8,       // a scalar's text is its ScalarNode's
    kInnerReference = 16,  // an element or value inside holds a !reference
    kNode = 32,            // node_ rather than text_ is the live member
  };

  const ScalarNode* scalarNode() const { return static_cast<const ScalarNode*>(node_); }
  const SequenceNode* sequenceNode() const;
  const MappingNode* mappingNode() const;
  static const std::string& noText();
  void setText(std::string s);
  // Makes node_ the live member, taking over the one reference n holds.
  void setNode(NodeBase* n);
  static void unref(NodeBase* n) noexcept;
  // Ends the live member's life; the caller constructs one again.
  void release() noexcept;
  void adopt(Value&& other) noexcept;

  Kind kind_ = Kind::Null;
  ScalarStyle style_ = ScalarStyle::Other;
  uint8_t flags_ = 0;
  int line_ = 0;
  union {
    int64_t i_ = 0;
    double d_;
    int column_;  // a String's
  };
  // A scalar's own text, or the node: one or the other, never both (kNode
  // says which), which keeps a Value at 48 bytes.
  union {
    std::string text_;
    // A SequenceNode or MappingNode for a collection (kind_ says which), a
    // ScalarNode for a tagged or long scalar.
    NodeBase* node_;
  };
};

struct MapEntry {
  std::string Key;
  Value Val;
  int KeyLine = 0;
  bool KeyIsText = true;
};

// How a text is read when more than one thread may help. Auto: a large text
// whose root mapping writes every key at the start of a line is read in
// parts, from one root key to another, one part per thread; any other large
// text is scanned ahead by libyaml on a helper thread while this one builds
// the tree. Always: scanned ahead, whatever its size. Never: read in turn on
// the caller's thread. InParts: every root key read as a part of its own, on
// as many threads as may be used (the hardest case for the joins). The
// result is the same either way.
enum class ReadAhead : uint8_t { Auto, Always, Never, InParts };

// What reading a text left for reading the next version of the same text
// (an editor's document after a keystroke): a part of the text, from one
// root key to the next, that stands unchanged on the same lines is taken
// from it instead of being read again. One thread at a time.
class ReadMemo {
 public:
  struct Parts;  // what the last reading kept
  std::shared_ptr<const Parts> Kept;
};

// Options for reading YAML text into Values.
struct ParseOptions {
  // When the first document's root mapping holds only "spec" (a component
  // or inputs header), read the second document instead.
  bool SkipSpecHeader = false;
  // When set, receives the pairs of the root mapping in document order with
  // merge keys resolved, a key written twice included (the returned Value
  // keeps only the later pair). Empty when the root is not a mapping.
  std::vector<MapEntry>* RootPairs = nullptr;
  // When set and a spec header was skipped, receives that header's root.
  Value* SpecHeader = nullptr;
  ReadAhead Ahead = ReadAhead::Auto;
  // When set (and Ahead is Auto), a text of 64 KiB or more whose root keys
  // start lines is read a part per root key, the parts the memo has taken
  // from it, and the memo then holds this text's parts.
  ReadMemo* Memo = nullptr;
};

// Parses the first document of text (or the second, see ParseOptions) into a
// Value; an empty document gives null. Errors carry libyaml's problem with its
// line and column, or say which safety bound a document exceeded.
util::Result<Value> ParseYAML(std::string_view text, ParseOptions options = {});

// Whether the first document may be a spec header (a mapping holding only
// "spec"), read as far as it takes to know: false only when it is certainly
// not one, so a caller can spare itself parsing the whole text twice.
bool MayStartWithSpecHeader(std::string_view text);

// How messages show a text taken from a document: its first line, cut to at
// most max bytes (on a character boundary, "…" marking the cut), quoted with
// escapes. A message must never carry a file's contents along.
std::string QuoteExcerpt(std::string_view text, size_t max = 40);

// Structural equality (lines and tags ignored).
bool Equal(const Value& a, const Value& b);

}  // namespace model
