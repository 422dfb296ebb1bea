#include "model/yaml.h"

#include <unordered_map>

#include "util/text.h"

namespace model {

// A collection's node holds only what its kind needs, and its tag (rare)
// out of line: a large pipeline has tens of thousands of small collections.
struct Value::SequenceNode {
  std::vector<Value> Items;
  std::unique_ptr<const std::string> Tag;
};

struct Value::MappingNode {
  std::vector<MapEntry> Entries;
  std::unique_ptr<const std::string> Tag;
  // Built for large mappings only; lookups in small ones scan.
  std::unique_ptr<std::unordered_map<std::string_view, size_t>> Index;
};

// Every record copies Values by the dozen, and a large pipeline holds
// millions of them.
static_assert(sizeof(Value) <= 48);

namespace {

const std::vector<Value> kNoItems;
const std::vector<MapEntry> kNoEntries;
const std::string kNoTag;
constexpr size_t kIndexThreshold = 16;
// Texts longer than this are shared between copies: an alias of a long text
// (or a merge key handing it on) must not copy it.
constexpr size_t kShareTextAbove = 64;

// The index of entries by key when every key is text and none repeats;
// nullptr otherwise.
std::unique_ptr<std::unordered_map<std::string_view, size_t>> uniqueTextKeys(const std::vector<MapEntry>& entries) {
  auto index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
  index->reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].KeyIsText || !index->emplace(entries[i].Key, i).second) return nullptr;
  }
  return index;
}

std::unique_ptr<const std::string> ownTag(std::string tag) {
  return tag.empty() ? nullptr : std::make_unique<const std::string>(std::move(tag));
}

}  // namespace

Value::Value(const Value& other)
    : kind_(other.kind_), style_(other.style_), flags_(other.flags_), line_(other.line_), i_(other.i_) {
  if ((other.flags_ & kNode) != 0) {
    new (&node_) std::shared_ptr<const void>(other.node_);
  } else {
    new (&text_) std::string(other.text_);
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_), style_(other.style_), flags_(other.flags_), line_(other.line_), i_(other.i_) {
  if ((other.flags_ & kNode) != 0) {
    new (&node_) std::shared_ptr<const void>(std::move(other.node_));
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
  if (this != &other) adopt(std::move(other));
  return *this;
}

void Value::adopt(Value&& other) noexcept {
  // Taken out first: other may live inside what this value lets go of.
  Value taken(std::move(other));
  release();
  kind_ = taken.kind_;
  style_ = taken.style_;
  flags_ = taken.flags_;
  line_ = taken.line_;
  i_ = taken.i_;
  if ((taken.flags_ & kNode) != 0) {
    new (&node_) std::shared_ptr<const void>(std::move(taken.node_));
  } else {
    new (&text_) std::string(std::move(taken.text_));
  }
}

void Value::release() noexcept {
  if ((flags_ & kNode) != 0) {
    node_.~shared_ptr();
  } else {
    text_.~basic_string();
  }
}

const std::string& Value::noText() { return kNoTag; }

void Value::setNode(std::shared_ptr<const void> n) {
  if ((flags_ & kNode) != 0) {
    node_ = std::move(n);
    return;
  }
  text_.~basic_string();
  new (&node_) std::shared_ptr<const void>(std::move(n));
  flags_ |= kNode;
}

void Value::setText(std::string s) {
  if (s.size() > kShareTextAbove) {
    setNode(std::make_shared<const ScalarNode>(ScalarNode{"", std::move(s)}));
    flags_ |= kTextInNode;
  } else if ((flags_ & kNode) == 0) {
    text_ = std::move(s);
  } else {
    node_.~shared_ptr();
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

Value Value::Sequence(std::vector<Value> items, int line, std::string tag) {
  Value v;
  v.kind_ = Kind::Sequence;
  v.line_ = line;
  auto data = std::make_shared<SequenceNode>();
  data->Items = std::move(items);
  for (const auto& item : data->Items) {
    if (item.HoldsReference()) v.flags_ |= kInnerReference;
  }
  if (tag == "!reference") v.flags_ |= kReference;
  data->Tag = ownTag(std::move(tag));
  v.setNode(std::move(data));
  return v;
}

Value Value::Mapping(std::vector<MapEntry> entries, int line, std::string tag) {
  Value v;
  v.kind_ = Kind::Mapping;
  v.line_ = line;
  auto data = std::make_shared<MappingNode>();
  if (tag == "!reference") v.flags_ |= kReference;
  data->Tag = ownTag(std::move(tag));
  if (entries.size() <= kIndexThreshold) {
    bool duplicates = false;
    for (size_t i = 0; i < entries.size() && !duplicates; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (entries[j].Key == entries[i].Key && entries[j].KeyIsText == entries[i].KeyIsText) {
          duplicates = true;
          break;
        }
      }
    }
    if (!duplicates) {
      data->Entries = std::move(entries);
    } else {
      for (auto& e : entries) {
        bool replaced = false;
        for (auto& have : data->Entries) {
          if (have.Key == e.Key && have.KeyIsText == e.KeyIsText) {
            have.Val = std::move(e.Val);
            have.KeyLine = e.KeyLine;
            replaced = true;
            break;
          }
        }
        if (!replaced) data->Entries.push_back(std::move(e));
      }
    }
  } else if (auto index = uniqueTextKeys(entries)) {
    // The common case, and the one merges build: distinct text keys. The
    // vector moves whole, so the index's views into its keys stay valid.
    data->Entries = std::move(entries);
    data->Index = std::move(index);
  } else {
    // Keys that are not text get a prefix that no text key can collide with
    // in the construction map below; the index itself holds text keys only.
    data->Entries.reserve(entries.size());
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(entries.size());
    for (auto& e : entries) {
      std::string k = e.KeyIsText ? e.Key : std::string("\x01", 1) + e.Key;
      auto [it, inserted] = seen.emplace(std::move(k), data->Entries.size());
      if (inserted) {
        data->Entries.push_back(std::move(e));
      } else {
        data->Entries[it->second].Val = std::move(e.Val);
        data->Entries[it->second].KeyLine = e.KeyLine;
      }
    }
  }
  bool allKeysText = true;
  for (const auto& e : data->Entries) {
    if (!e.KeyIsText) allKeysText = false;
    if (e.Val.HoldsReference()) v.flags_ |= kInnerReference;
  }
  if (allKeysText) v.flags_ |= kAllKeysText;
  if (data->Entries.size() > kIndexThreshold && !data->Index) {
    data->Index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
    data->Index->reserve(data->Entries.size());
    for (size_t i = 0; i < data->Entries.size(); ++i) {
      if (data->Entries[i].KeyIsText) data->Index->emplace(data->Entries[i].Key, i);
    }
  }
  v.setNode(std::move(data));
  return v;
}

Value Value::WithScalarTag(std::string tag) const {
  Value v = *this;
  if (IsScalar() && !tag.empty()) {
    const uint8_t flags = static_cast<uint8_t>((flags_ & kTrue) | kTextInNode | (tag == "!reference" ? kReference : 0));
    v.setNode(std::make_shared<const ScalarNode>(ScalarNode{std::move(tag), Text()}));
    v.flags_ = flags | kNode;
  }
  return v;
}

const std::vector<Value>& Value::Items() const { return kind_ == Kind::Sequence ? sequenceNode()->Items : kNoItems; }

const std::vector<MapEntry>& Value::Entries() const {
  return kind_ == Kind::Mapping ? mappingNode()->Entries : kNoEntries;
}

size_t Value::Size() const {
  if (kind_ == Kind::Sequence) return sequenceNode()->Items.size();
  if (kind_ == Kind::Mapping) return mappingNode()->Entries.size();
  return 0;
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  const MappingNode* n = mappingNode();
  if (n->Index) {
    auto it = n->Index->find(key);
    return it == n->Index->end() ? nullptr : &n->Entries[it->second].Val;
  }
  for (const auto& e : n->Entries) {
    if (e.KeyIsText && e.Key == key) return &e.Val;
  }
  return nullptr;
}

const std::string& Value::Tag() const {
  if ((flags_ & kNode) == 0 || !node_) return kNoTag;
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
