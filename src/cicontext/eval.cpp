#include "cicontext/eval.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>

#include "cicontext/lexer.h"
#include "util/text.h"

namespace cicontext {

namespace {

// A map from text to a shared result that forgets everything once it holds
// too many entries or too many key bytes; a run meets the same few
// expressions and patterns again and again, so this is enough.
template <typename V>
class boundedCache {
 public:
  boundedCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  template <typename Make>
  V get(const std::string& key, Make make) {
    std::lock_guard lock(mu_);
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    V value = make(key);
    if (key.size() > maxBytes_ / 4) return value;
    if (map_.size() >= maxEntries_ || bytes_ + key.size() > maxBytes_) {
      map_.clear();
      bytes_ = 0;
    }
    bytes_ += key.size();
    map_.emplace(key, value);
    return value;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, V> map_;
  size_t bytes_ = 0;
  const size_t maxEntries_;
  const size_t maxBytes_;
};

struct Operand {
  bool IsVar = false;
  std::string Text;  // the variable's name, or the literal text
};

// One parsed rules:if expression.
struct Node {
  enum Kind { Or, And, Not, Truthy, Equal, NotEqual, Match, NoMatch } K = Truthy;
  std::vector<Node> Kids;  // Or, And: the operands; Not: the one operand
  Operand Left;
  Operand Right;  // Match, NoMatch: a variable, or the pattern of a literal
  std::shared_ptr<const RE2> Re;  // a literal pattern, compiled; null when RE2 rejects it
};

// Recursive descent over the tokens, loosest binding first. Every operation
// returns false on a syntax error.
class exprParser {
 public:
  explicit exprParser(const std::vector<Token>& toks) : toks_(toks) {}

  std::shared_ptr<const Node> run() {
    auto root = std::make_shared<Node>();
    if (!parseOr(*root) || pos_ != toks_.size()) return nullptr;
    return root;
  }

 private:
  bool at(Tok k) const { return pos_ < toks_.size() && toks_[pos_].Kind == k; }

  bool consume(Tok k) {
    if (!at(k)) return false;
    ++pos_;
    return true;
  }

  // A chain of operands joined by op; a single operand stands for itself.
  bool parseChain(Node& out, Tok op, Node::Kind kind, bool (exprParser::*operand)(Node&)) {
    Node first;
    if (!(this->*operand)(first)) return false;
    if (!at(op)) {
      out = std::move(first);
      return true;
    }
    out = Node{kind};
    out.Kids.push_back(std::move(first));
    while (consume(op)) {
      out.Kids.emplace_back();
      if (!(this->*operand)(out.Kids.back())) return false;
    }
    return true;
  }

  bool parseOr(Node& out) { return parseChain(out, Tok::Or, Node::Or, &exprParser::parseAnd); }
  bool parseAnd(Node& out) { return parseChain(out, Tok::And, Node::And, &exprParser::parseNot); }

  bool parseNot(Node& out) {
    if (!consume(Tok::Not)) return parsePrimary(out);
    if (++depth_ > kMaxIfNesting) return false;
    out = Node{Node::Not};
    out.Kids.emplace_back();
    bool ok = parseNot(out.Kids.back());
    --depth_;
    return ok;
  }

  bool parsePrimary(Node& out) {
    if (!consume(Tok::LParen)) return parseComparison(out);
    if (++depth_ > kMaxIfNesting) return false;
    bool ok = parseOr(out);
    --depth_;
    return ok && consume(Tok::RParen);
  }

  bool parseComparison(Node& out) {
    out = Node{Node::Truthy};
    if (!parseValue(out.Left)) return false;
    if (consume(Tok::Eq) || consume(Tok::Assign)) {
      out.K = Node::Equal;
      return parseValue(out.Right);
    }
    if (consume(Tok::Ne)) {
      out.K = Node::NotEqual;
      return parseValue(out.Right);
    }
    if (at(Tok::Match) || at(Tok::NoMatch)) {
      out.K = toks_[pos_++].Kind == Tok::Match ? Node::Match : Node::NoMatch;
      if (at(Tok::Var)) return parseValue(out.Right);
      if (!at(Tok::Regex)) return false;
      out.Right.Text = toks_[pos_++].Text;
      out.Re = CompileRegex(out.Right.Text);
      return true;
    }
    return true;
  }

  bool parseValue(Operand& out) {
    if (pos_ >= toks_.size()) return false;
    const Token& t = toks_[pos_];
    switch (t.Kind) {
      case Tok::Var:
        out = {true, t.Text};
        break;
      case Tok::String:
      case Tok::Number:
        out = {false, t.Text};
        break;
      case Tok::Null:
        out = {false, ""};
        break;
      case Tok::True:
        out = {false, "true"};
        break;
      case Tok::False:
        out = {false, "false"};
        break;
      default:
        return false;
    }
    ++pos_;
    return true;
  }

  const std::vector<Token>& toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

std::shared_ptr<const Node> parse(const std::string& trimmed) {
  auto toks = LexExpr(trimmed);
  if (!toks) return nullptr;
  return exprParser(*toks).run();
}

// Every operand is evaluated, as written, left to right: no short-circuit.
bool eval(const Node& n, const Lookup& lookup) {
  auto value = [&lookup](const Operand& o) { return o.IsVar ? lookup(o.Text) : o.Text; };
  switch (n.K) {
    case Node::Or: {
      bool any = false;
      for (const Node& k : n.Kids) any = eval(k, lookup) || any;
      return any;
    }
    case Node::And: {
      bool all = true;
      for (const Node& k : n.Kids) all = eval(k, lookup) && all;
      return all;
    }
    case Node::Not:
      return !eval(n.Kids.front(), lookup);
    case Node::Truthy:
      return !value(n.Left).empty();
    case Node::Equal:
      return value(n.Left) == value(n.Right);
    case Node::NotEqual:
      return value(n.Left) != value(n.Right);
    case Node::Match:
    case Node::NoMatch: {
      std::string left = value(n.Left);
      std::shared_ptr<const RE2> re = n.Re;
      if (n.Right.IsVar) {
        // A variable that holds no /pattern/ literal cannot be decided.
        auto pattern = extractRegexFromString(lookup(n.Right.Text));
        if (!pattern) return true;
        re = CompileRegex(*pattern);
      }
      // Whatever cannot be decided (a pattern RE2 rejects) is met, for both
      // operators.
      if (!re) return true;
      bool found = RE2::PartialMatch(left, *re);
      return n.K == Node::NoMatch ? !found : found;
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<const RE2> CompileRegex(const std::string& pattern) {
  static boundedCache<std::shared_ptr<const RE2>> cache(512, 8 << 20);
  return cache.get(pattern, [](const std::string& p) -> std::shared_ptr<const RE2> {
    auto re = std::make_shared<const RE2>(p, RE2::Quiet);
    if (!re->ok()) return nullptr;
    return re;
  });
}

bool evalIf(const std::string& expr, const Lookup& lookup, bool fallback) {
  static boundedCache<std::shared_ptr<const Node>> cache(4096, 16 << 20);
  auto tree = cache.get(std::string(util::TrimSpace(expr)), parse);
  return tree ? eval(*tree, lookup) : fallback;
}

bool EvalIf(const std::string& expr, const Lookup& lookup) { return evalIf(expr, lookup, true); }

bool EvalIfStrict(const std::string& expr, const Lookup& lookup) { return evalIf(expr, lookup, false); }

std::string applyRegexFlags(const std::string& pattern, const std::string& flags) {
  std::string prefix;
  for (char f : flags) {
    if (f == 'i') prefix += "(?i)";
    else if (f == 'm') prefix += "(?m)";
    else if (f == 's') prefix += "(?s)";
  }
  return prefix + pattern;
}

std::optional<std::string> extractRegexFromString(const std::string& text) {
  std::string_view s = util::TrimSpace(text);
  if (s.empty() || s[0] != '/') return std::nullopt;
  size_t pos = 0;
  auto pattern = ScanSlashed(s, pos);
  if (!pattern) return std::nullopt;
  return applyRegexFlags(*pattern, ScanFlags(s, pos));
}

}  // namespace cicontext
