#include "model/yaml.h"

#include <unordered_map>
#include <unordered_set>

#include "util/text.h"

namespace model {

// A collection's node is a header with its elements right behind it in the
// same block; its tag (rare) is held out of line.
struct Value::SequenceNode : NodeBase {
  uint32_t Size = 0;
  std::unique_ptr<const std::string> Tag;

  Value* items() { return reinterpret_cast<Value*>(this + 1); }
  const Value* items() const { return reinterpret_cast<const Value*>(this + 1); }
};

struct Value::MappingNode : NodeBase {
  uint32_t Size = 0;
  std::unique_ptr<const std::string> Tag;
  // Built for large mappings only; lookups in small ones scan.
  std::unique_ptr<std::unordered_map<std::string_view, size_t>> Index;

  MapEntry* entries() { return reinterpret_cast<MapEntry*>(this + 1); }
  const MapEntry* entries() const { return reinterpret_cast<const MapEntry*>(this + 1); }
};

// Every record copies Values by the dozen, and a large pipeline holds
// millions of them.
static_assert(sizeof(Value) <= 48);

namespace {

const std::string kNoTag;
constexpr size_t kIndexThreshold = 16;
// Texts longer than this are shared between copies: an alias of a long text
// (or a merge key handing it on) must not copy it.
constexpr size_t kShareTextAbove = 64;

std::unique_ptr<const std::string> ownTag(std::string tag) {
  return tag.empty() ? nullptr : std::make_unique<const std::string>(std::move(tag));
}

}  // namespace

Value::Value(const Value& other)
    : kind_(other.kind_), style_(other.style_), flags_(other.flags_), line_(other.line_), i_(other.i_) {
  if ((other.flags_ & kNode) != 0) {
    node_ = other.node_;
    node_->Refs.fetch_add(1, std::memory_order_relaxed);
  } else {
    new (&text_) std::string(other.text_);
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_), style_(other.style_), flags_(other.flags_), line_(other.line_), i_(other.i_) {
  if ((other.flags_ & kNode) != 0) {
    // The node changes hands; what is left behind is a null.
    node_ = other.node_;
    other.kind_ = Kind::Null;
    other.flags_ = 0;
    new (&other.text_) std::string();
  } else {
    new (&text_) std::string(std::move(other.text_));
  }
}

Value& Value::operator=(const Value& other) {
  // Copied first, so a failed copy leaves this value as it was.
  if (this != &other) adopt(Value(other));
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (((flags_ | other.flags_) & kNode) == 0) {
    // Scalar over scalar, by far the most common: the text moves in place,
    // and what is left behind is what the move constructor leaves.
    text_ = std::move(other.text_);
    kind_ = other.kind_;
    style_ = other.style_;
    flags_ = other.flags_;
    line_ = other.line_;
    i_ = other.i_;
    return *this;
  }
  adopt(std::move(other));
  return *this;
}

void Value::adopt(Value&& other) noexcept {
  // Taken out first: other may live inside what this value lets go of.
  Value taken(std::move(other));
  release();
  // The move constructor hands the node or text over; a Value has no const
  // or reference members, so one may be built again in its own place.
  new (this) Value(std::move(taken));
}

void Value::release() noexcept {
  if ((flags_ & kNode) != 0) {
    unref(node_);
  } else {
    text_.~basic_string();
  }
}

const std::string& Value::noText() { return kNoTag; }

const Value::SequenceNode* Value::sequenceNode() const { return static_cast<const SequenceNode*>(node_); }
const Value::MappingNode* Value::mappingNode() const { return static_cast<const MappingNode*>(node_); }

void Value::unref(NodeBase* n) noexcept {
  if (n->Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (n->Of) {
    case Kind::Sequence: {
      auto* seq = static_cast<SequenceNode*>(n);
      std::destroy_n(seq->items(), seq->Size);
      seq->~SequenceNode();
      ::operator delete(seq);
      return;
    }
    case Kind::Mapping: {
      auto* map = static_cast<MappingNode*>(n);
      std::destroy_n(map->entries(), map->Size);
      map->~MappingNode();
      ::operator delete(map);
      return;
    }
    default: delete static_cast<ScalarNode*>(n); return;
  }
}

void Value::setNode(NodeBase* n) {
  if ((flags_ & kNode) != 0) {
    unref(node_);
  } else {
    text_.~basic_string();
  }
  node_ = n;
  flags_ |= kNode;
}

void Value::setText(std::string s) {
  if (s.size() > kShareTextAbove) {
    auto* n = new ScalarNode;
    n->Of = Kind::String;
    n->Text = std::move(s);
    setNode(n);
    flags_ |= kTextInNode;
  } else if ((flags_ & kNode) == 0) {
    text_ = std::move(s);
  } else {
    unref(node_);
    flags_ &= static_cast<uint8_t>(~(kNode | kTextInNode));
    new (&text_) std::string(std::move(s));
  }
}

Value Value::Null(int line) {
  Value v;
  v.line_ = line;
  return v;
}

Value Value::Bool(bool b, int line, std::string written) {
  Value v;
  v.kind_ = Kind::Bool;
  if (b) v.flags_ |= kTrue;
  v.line_ = line;
  v.setText(written.empty() ? (b ? "true" : "false") : std::move(written));
  return v;
}

Value Value::Int(int64_t i, int line, std::string written) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  v.line_ = line;
  v.setText(written.empty() ? std::to_string(i) : std::move(written));
  return v;
}

Value Value::Float(double d, int line, std::string written) {
  Value v;
  v.kind_ = Kind::Float;
  v.d_ = d;
  v.line_ = line;
  v.setText(std::move(written));
  return v;
}

Value Value::String(std::string s, int line) {
  Value v;
  v.kind_ = Kind::String;
  v.column_ = 0;
  v.setText(std::move(s));
  v.line_ = line;
  return v;
}

namespace {

// A node of type Node with room for n elements of type T right behind it.
template <typename Node, typename T>
Node* newNode(size_t n, Kind of) {
  static_assert(sizeof(Node) % alignof(T) == 0, "elements must start aligned right after the header");
  auto* node = new (::operator new(sizeof(Node) + n * sizeof(T))) Node();
  node->Of = of;
  return node;
}

}  // namespace

Value Value::Sequence(std::vector<Value> items, int line, std::string tag) {
  return SequenceFrom(items, line, std::move(tag));
}

Value Value::SequenceFrom(std::span<Value> items, int line, std::string tag) {
  Value v;
  v.kind_ = Kind::Sequence;
  v.line_ = line;
  for (const auto& item : items) {
    if (item.HoldsReference()) v.flags_ |= kInnerReference;
  }
  if (tag == "!reference") v.flags_ |= kReference;
  auto owned = ownTag(std::move(tag));  // what may throw comes before the moves
  auto* data = newNode<SequenceNode, Value>(items.size(), Kind::Sequence);
  std::uninitialized_move(items.begin(), items.end(), data->items());
  data->Size = static_cast<uint32_t>(items.size());
  data->Tag = std::move(owned);
  v.setNode(data);
  return v;
}

Value Value::Mapping(std::vector<MapEntry> entries, int line, std::string tag) {
  return MappingFrom(entries, line, std::move(tag));
}

Value Value::MappingFrom(std::span<MapEntry> entries, int line, std::string tag) {
  Value v;
  v.kind_ = Kind::Mapping;
  v.line_ = line;
  if (tag == "!reference") v.flags_ |= kReference;
  // Later entries with a key already present replace its value in place.
  // Small mappings are checked by scanning, large ones through a table; the
  // common case (distinct keys) keeps the entries as they came.
  bool duplicates = false;
  if (entries.size() <= kIndexThreshold) {
    for (size_t i = 0; i < entries.size() && !duplicates; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (entries[j].Key == entries[i].Key && entries[j].KeyIsText == entries[i].KeyIsText) {
          duplicates = true;
          break;
        }
      }
    }
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const auto& e : entries) {
      if (!e.KeyIsText || !seen.insert(e.Key).second) {
        duplicates = true;
        break;
      }
    }
  }
  std::vector<MapEntry> kept;
  if (duplicates) {
    // Keys that are not text get a prefix that no text key can collide with.
    kept.reserve(entries.size());
    std::unordered_map<std::string, size_t> seen;
    for (auto& e : entries) {
      std::string k = e.KeyIsText ? e.Key : std::string("\x01", 1) + e.Key;
      auto [it, inserted] = seen.emplace(std::move(k), kept.size());
      if (inserted) {
        kept.push_back(std::move(e));
      } else {
        kept[it->second].Val = std::move(e.Val);
        kept[it->second].KeyLine = e.KeyLine;
      }
    }
    entries = kept;
  }
  bool allKeysText = true;
  for (const auto& e : entries) {
    if (!e.KeyIsText) allKeysText = false;
    if (e.Val.HoldsReference()) v.flags_ |= kInnerReference;
  }
  if (allKeysText) v.flags_ |= kAllKeysText;
  auto owned = ownTag(std::move(tag));
  auto* data = newNode<MappingNode, MapEntry>(entries.size(), Kind::Mapping);
  std::uninitialized_move(entries.begin(), entries.end(), data->entries());
  data->Size = static_cast<uint32_t>(entries.size());
  data->Tag = std::move(owned);
  v.setNode(data);
  if (data->Size > kIndexThreshold) {
    // Views into the node's own keys, which never move again.
    data->Index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    data->Index->reserve(data->Size);
    for (size_t i = 0; i < data->Size; ++i) {
      if (data->entries()[i].KeyIsText) data->Index->emplace(data->entries()[i].Key, i);
    }
  }
  return v;
}

Value Value::WithScalarTag(std::string tag) const {
  Value v = *this;
  if (IsScalar() && !tag.empty()) {
    const uint8_t flags = static_cast<uint8_t>((flags_ & kTrue) | kTextInNode | (tag == "!reference" ? kReference : 0));
    auto* n = new ScalarNode;
    n->Of = Kind::String;
    n->Tag = std::move(tag);
    n->Text = Text();
    v.setNode(n);
    v.flags_ = flags | kNode;
  }
  return v;
}

std::span<const Value> Value::Items() const {
  if (kind_ != Kind::Sequence) return {};
  return {sequenceNode()->items(), sequenceNode()->Size};
}

std::span<const MapEntry> Value::Entries() const {
  if (kind_ != Kind::Mapping) return {};
  return {mappingNode()->entries(), mappingNode()->Size};
}

size_t Value::Size() const {
  if (kind_ == Kind::Sequence) return sequenceNode()->Size;
  if (kind_ == Kind::Mapping) return mappingNode()->Size;
  return 0;
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  const MappingNode* n = mappingNode();
  if (n->Index) {
    auto it = n->Index->find(key);
    return it == n->Index->end() ? nullptr : &n->entries()[it->second].Val;
  }
  for (const MapEntry& e : std::span<const MapEntry>(n->entries(), n->Size)) {
    if (e.KeyIsText && e.Key == key) return &e.Val;
  }
  return nullptr;
}

const std::string& Value::Tag() const {
  if ((flags_ & kNode) == 0) return kNoTag;
  if (IsScalar()) return scalarNode()->Tag;
  const auto& tag = kind_ == Kind::Sequence ? sequenceNode()->Tag : mappingNode()->Tag;
  return tag ? *tag : kNoTag;
}

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::Sequence: return "[]interface {}";
    case Kind::Mapping: return IsMapping() ? "map[string]interface {}" : "map[interface {}]interface {}";
  }
  return "<nil>";
}

std::string QuoteExcerpt(std::string_view text, size_t max) {
  size_t end = text.find_first_of("\r\n");
  bool cut = end != std::string_view::npos;
  if (!cut) end = text.size();
  if (end > max) {
    end = max;
    // Back to the start of a UTF-8 sequence, so the cut splits no character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    cut = true;
  }
  std::string excerpt(text.substr(0, end));
  if (cut) excerpt += "\u2026";
  return util::Quote(excerpt);
}

bool Equal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.AsBool() == b.AsBool();
    case Kind::Int: return a.AsInt() == b.AsInt();
    case Kind::Float: return a.AsFloat() == b.AsFloat() || (a.AsFloat() != a.AsFloat() && b.AsFloat() != b.AsFloat());
    case Kind::String: return a.Text() == b.Text();
    case Kind::Sequence: {
      if (a.Size() != b.Size()) return false;
      for (size_t i = 0; i < a.Size(); ++i) {
        if (!Equal(a.Items()[i], b.Items()[i])) return false;
      }
      return true;
    }
    case Kind::Mapping: {
      if (a.Size() != b.Size()) return false;
      for (size_t i = 0; i < a.Size(); ++i) {
        const auto& x = a.Entries()[i];
        const auto& y = b.Entries()[i];
        if (x.Key != y.Key || x.KeyIsText != y.KeyIsText || !Equal(x.Val, y.Val)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace model
