#include "model/parser.h"

#include <yaml.h>

#include <set>
#include <string_view>
#include <utility>
#include <utility>

#include "util/file.h"
#include "util/text.h"

namespace model {

namespace {

// The top-level keys that never name a job. The last five are GitLab's
// (deprecated, still valid) global defaults.
const std::set<std::string, std::less<>> kReserved{
    "stages", "variables", "default", "include", "workflow", "spec",
    "image",  "services",  "cache",   "before_script", "after_script",
};

// YAML's own name for a value's kind, as decoding errors show it.
std::string yamlKind(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "!!null";
    case Kind::Bool: return "!!bool";
    case Kind::Int: return "!!int";
    case Kind::Float: return "!!float";
    case Kind::String: return "!!str";
    case Kind::Sequence: return "!!seq";
    case Kind::Mapping: return "!!map";
  }
  return "!!null";
}

util::Error shapeError(const Value& v, std::string_view field, std::string_view want) {
  std::string msg = "line " + std::to_string(v.Line()) + ": cannot decode " + yamlKind(v);
  if (v.IsScalar() && !v.IsNull()) {
    msg += ' ';
    msg += QuoteExcerpt(v.Text());
  }
  msg += " into ";
  msg += field;
  msg += " (";
  msg += want;
  msg += ")";
  return util::Error{std::move(msg)};
}

// A text field: the text of any scalar; a reference stands for an unknown
// value and leaves the field empty.
template <typename Text>
util::Status decodeText(const Value& v, std::string_view field, Text* out) {
  if (v.IsReference()) return {};
  if (!v.IsScalar()) return std::unexpected(shapeError(v, field, "text"));
  *out = v.Text();
  return {};
}

// What collectItems does with a !reference item.
enum class References { Drop, Keep };

// Appends the items of a sequence, flattening nested sequences (an aliased
// shared list used as one item) when flatten is set.
void collectItems(const Value& seq, bool flatten, References refs, std::vector<const Value*>* out) {
  for (const auto& item : seq.Items()) {
    if (item.IsReference()) {
      if (refs == References::Keep) out->push_back(&item);
      continue;
    }
    if (flatten && item.IsSequence()) {
      collectItems(item, true, refs, out);
      continue;
    }
    out->push_back(&item);
  }
}

util::Status decodeTextList(const Value& v, std::string_view field, bool flatten, std::vector<std::string>* out) {
  if (v.IsNull() || v.IsReference()) return {};
  if (!v.IsSequence()) return std::unexpected(shapeError(v, field, "list of texts"));
  std::vector<const Value*> items;
  collectItems(v, flatten, References::Drop, &items);
  for (const Value* item : items) {
    if (!item->IsScalar()) return std::unexpected(shapeError(*item, field, "text"));
    out->push_back(item->Text());
  }
  return {};
}

util::Status decodeValueList(const Value& v, std::string_view field, std::vector<Value>* out) {
  if (v.IsNull() || v.IsReference()) return {};
  if (!v.IsSequence()) return std::unexpected(shapeError(v, field, "list"));
  for (const auto& item : v.Items()) out->push_back(item);
  return {};
}

util::Status decodeVarMap(const Value& v, std::string_view field, VarMap* out) {
  if (v.IsNull() || v.IsReference()) return {};
  if (!v.IsAnyMapping()) return std::unexpected(shapeError(v, field, "mapping"));
  // A referenced value stays: the name is declared even though its value is
  // unknown until references are resolved.
  for (const auto& e : v.Entries()) (*out)[e.Key] = e.Val;
  return {};
}

util::Result<Rule> decodeRule(const Value& v) {
  Rule r;
  if (v.IsNull()) return r;
  if (!v.IsAnyMapping()) return std::unexpected(shapeError(v, "rules", "mapping"));
  for (const auto& e : v.Entries()) {
    if (!e.KeyIsText) continue;
    const Value& val = e.Val;
    const std::string_view key = e.Key;
    util::Status st;
    if (key == "if") {
      st = decodeText(val, "if", &r.If);
    } else if (key == "when") {
      st = decodeText(val, "when", &r.When);
    } else if (key == "changes") {
      r.Changes = val;
    } else if (key == "exists") {
      r.Exists = val;
    } else if (key == "variables") {
      st = decodeVarMap(val, "variables", &r.Variables);
    } else if (key == "needs") {
      st = decodeValueList(val, "needs", &r.Needs);
    }
    if (!st) return std::unexpected(st.error());
  }
  return r;
}

util::Result<DefaultConfig> decodeDefault(const Value& v) {
  DefaultConfig d;
  if (!v.IsAnyMapping()) return std::unexpected(shapeError(v, "default", "mapping"));
  for (const auto& e : v.Entries()) {
    if (!e.KeyIsText) continue;
    util::Status st;
    if (e.Key == "image") d.Image = e.Val;
    else if (e.Key == "before_script") d.BeforeScript = e.Val;
    else if (e.Key == "after_script") d.AfterScript = e.Val;
    else if (e.Key == "cache") d.Cache = e.Val;
    else if (e.Key == "artifacts") d.Artifacts = e.Val;
    else if (e.Key == "retry") d.Retry = e.Val;
    else if (e.Key == "timeout") st = decodeText(e.Val, "timeout", &d.Timeout);
    else if (e.Key == "tags") st = decodeTextList(e.Val, "tags", false, &d.Tags);
    if (!st) return std::unexpected(st.error());
  }
  return d;
}

}  // namespace

// A default: or workflow: block written as a reference is unknown until
// references are resolved, so it is left out like a missing one.
util::Status DecodePipelineKeys(const Value& root, Pipeline* p) {
  for (const auto& e : root.Entries()) {
    if (!e.KeyIsText) continue;
    const Value& v = e.Val;
    util::Status st;
    if (e.Key == "stages") {
      st = decodeTextList(v, "stages", true, &p->Stages);
    } else if (e.Key == "variables") {
      st = decodeVarMap(v, "variables", &p->Variables);
    } else if (e.Key == "default") {
      if (!v.IsNull() && !v.IsReference()) {
        auto d = decodeDefault(v);
        if (!d) return std::unexpected(d.error());
        p->Default = std::move(*d);
      }
    } else if (e.Key == "include") {
      // GitLab reads a single entry as a one-entry list.
      if (v.IsString() || v.IsAnyMapping()) {
        p->Include.push_back(v);
      } else {
        st = decodeValueList(v, "include", &p->Include);
      }
    } else if (e.Key == "workflow") {
      if (!v.IsNull() && !v.IsReference()) {
        if (!v.IsAnyMapping()) return std::unexpected(shapeError(v, "workflow", "mapping"));
        Workflow w;
        if (const Value* rules = v.Find("rules")) {
          auto decoded = DecodeRules(*rules);
          if (!decoded) return std::unexpected(decoded.error());
          w.Rules = std::move(*decoded);
        }
        p->Workflow = std::move(w);
      }
    }
    if (!st) return std::unexpected(st.error());
  }
  return {};
}

namespace {

// Offsets of the start of every line, for reading comments around keys.
class SourceLines {
 public:
  explicit SourceLines(std::string_view text) : text_(text) {
    // A guess at the line count: counting the lines first would read the
    // whole text once more, byte by byte.
    starts_.reserve(text.size() / 24 + 1);
    starts_.push_back(0);
    for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
      starts_.push_back(nl + 1);
    }
  }

  // Line n, counted from 1, without its line end.
  std::string_view Get(int n) const {
    if (n < 1 || static_cast<size_t>(n) > starts_.size()) return {};
    size_t b = starts_[n - 1];
    size_t e = static_cast<size_t>(n) < starts_.size() ? starts_[n] - 1 : text_.size();
    std::string_view line = text_.substr(b, e - b);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

size_t indentOf(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// The comment block directly above a key: contiguous comment lines no more
// indented than the key itself.
std::string headComment(const SourceLines& lines, int keyLine) {
  size_t keyIndent = indentOf(lines.Get(keyLine));
  std::vector<std::string_view> block;
  for (int n = keyLine - 1; n >= 1; --n) {
    std::string_view l = lines.Get(n);
    size_t ind = indentOf(l);
    if (ind >= l.size() || l[ind] != '#' || ind > keyIndent) break;
    block.push_back(l.substr(ind));
  }
  std::string out;
  for (auto it = block.rbegin(); it != block.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

// The comment at the end of a key's line: from the first "#" that follows
// white space outside quotes.
std::string lineComment(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if ((c == '"' || c == '\'') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t' || line[i - 1] == '{' ||
                                    line[i - 1] == '[' || line[i - 1] == ',' || line[i - 1] == ':')) {
      quote = c;
      continue;
    }
    if (c == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) return std::string(line.substr(i));
  }
  return "";
}


}  // namespace

util::Result<std::vector<Rule>> DecodeRules(const Value& rules) {
  // A referenced rule is one we cannot see yet: it stands as a rule without
  // conditions, which matches, so it never hides the job and never counts as
  // `when: never`.
  std::vector<Rule> out;
  if (rules.IsNull()) return out;
  if (rules.IsReference()) return std::vector<Rule>{Rule{}};
  if (!rules.IsSequence()) return std::unexpected(shapeError(rules, "rules", "list of rules"));
  std::vector<const Value*> items;
  collectItems(rules, true, References::Keep, &items);
  out.reserve(items.size());
  for (const Value* item : items) {
    if (item->IsReference()) {
      out.emplace_back();
      continue;
    }
    auto r = decodeRule(*item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

namespace {

// The keys DecodeJob dispatches on.
enum class JobKey : uint8_t {
  None,
  Stage,
  Script,
  Run,
  BeforeScript,
  AfterScript,
  Image,
  Services,
  Variables,
  Rules,
  Only,
  Except,
  Needs,
  Dependencies,
  Artifacts,
  Cache,
  Tags,
  AllowFailure,
  When,
  StartIn,
  Timeout,
  Retry,
  Parallel,
  Extends,
  Trigger,
  Inherit,
  Environment,
  Release,
  Coverage,
  Secrets,
  IdTokens,
  Pages,
  Interruptible,
  ResourceGroup,
};

// Every key of every job passes here, twice for a job with extends: most
// keys differ in length or first letter, which settles them without a call
// to compare.
JobKey jobKeyOf(std::string_view k) {
  static constexpr std::pair<std::string_view, JobKey> kKeys[] = {
      {"stage", JobKey::Stage},
      {"script", JobKey::Script},
      {"run", JobKey::Run},
      {"before_script", JobKey::BeforeScript},
      {"after_script", JobKey::AfterScript},
      {"image", JobKey::Image},
      {"services", JobKey::Services},
      {"variables", JobKey::Variables},
      {"rules", JobKey::Rules},
      {"only", JobKey::Only},
      {"except", JobKey::Except},
      {"needs", JobKey::Needs},
      {"dependencies", JobKey::Dependencies},
      {"artifacts", JobKey::Artifacts},
      {"cache", JobKey::Cache},
      {"tags", JobKey::Tags},
      {"allow_failure", JobKey::AllowFailure},
      {"when", JobKey::When},
      {"start_in", JobKey::StartIn},
      {"timeout", JobKey::Timeout},
      {"retry", JobKey::Retry},
      {"parallel", JobKey::Parallel},
      {"extends", JobKey::Extends},
      {"trigger", JobKey::Trigger},
      {"inherit", JobKey::Inherit},
      {"environment", JobKey::Environment},
      {"release", JobKey::Release},
      {"coverage", JobKey::Coverage},
      {"secrets", JobKey::Secrets},
      {"id_tokens", JobKey::IdTokens},
      {"pages", JobKey::Pages},
      {"interruptible", JobKey::Interruptible},
      {"resource_group", JobKey::ResourceGroup},
  };
  if (k.empty()) return JobKey::None;
  for (const auto& [name, key] : kKeys) {
    if (name.size() == k.size() && name[0] == k[0] && name == k) return key;
  }
  return JobKey::None;
}

}  // namespace

bool IsJobKey(std::string_view key) { return jobKeyOf(key) != JobKey::None; }

util::Result<Job> DecodeJob(const Value& body) {
  Job j;
  if (body.IsNull()) return j;
  if (!body.IsAnyMapping()) return std::unexpected(shapeError(body, "job", "mapping"));
  for (const auto& e : body.Entries()) {
    if (!e.KeyIsText) continue;
    const std::string_view k = e.Key;
    const Value& v = e.Val;
    util::Status st;
    switch (jobKeyOf(k)) {
      case JobKey::None:
        break;
      case JobKey::Stage:
        st = decodeText(v, k, &j.Stage);
        break;
      case JobKey::Script:
        j.Script = v;
        break;
      case JobKey::Run:
        j.Run = v;
        break;
      case JobKey::BeforeScript:
        j.BeforeScript = v;
        break;
      case JobKey::AfterScript:
        j.AfterScript = v;
        break;
      case JobKey::Image:
        j.Image = v;
        break;
      case JobKey::Services:
        st = decodeValueList(v, k, &j.Services);
        break;
      case JobKey::Variables:
        j.VariablesReferenced = v.IsReference();
        st = decodeVarMap(v, k, &j.Variables);
        break;
      case JobKey::Rules: {
        auto r = DecodeRules(v);
        if (!r) return std::unexpected(r.error());
        j.Rules = std::move(*r);
        break;
      }
      case JobKey::Only:
        j.Only = v;
        break;
      case JobKey::Except:
        j.Except = v;
        break;
      case JobKey::Needs:
        st = decodeValueList(v, k, &j.Needs);
        break;
      case JobKey::Dependencies:
        st = decodeTextList(v, k, false, &j.Dependencies);
        break;
      case JobKey::Artifacts:
        j.Artifacts = v;
        break;
      case JobKey::Cache:
        j.Cache = v;
        break;
      case JobKey::Tags:
        st = decodeTextList(v, k, false, &j.Tags);
        break;
      case JobKey::AllowFailure:
        j.Allow = v;
        break;
      case JobKey::When:
        st = decodeText(v, k, &j.When);
        break;
      case JobKey::StartIn:
        st = decodeText(v, k, &j.StartIn);
        break;
      case JobKey::Timeout:
        st = decodeText(v, k, &j.Timeout);
        break;
      case JobKey::Retry:
        j.Retry = v;
        break;
      case JobKey::Parallel:
        j.Parallel = v;
        break;
      case JobKey::Extends:
        j.Extends = v;
        break;
      case JobKey::Trigger:
        j.Trigger = v;
        break;
      case JobKey::Inherit:
        j.Inherit = v;
        break;
      case JobKey::Environment:
        j.Environment = v;
        break;
      case JobKey::Release:
        j.Release = v;
        break;
      case JobKey::Coverage:
        st = decodeText(v, k, &j.Coverage);
        break;
      case JobKey::Secrets:
        j.Secrets = v;
        break;
      case JobKey::IdTokens:
        j.IDTokens = v;
        break;
      case JobKey::Pages:
        j.Pages = v;
        break;
      case JobKey::Interruptible:
        j.Interruptible = v;
        break;
      case JobKey::ResourceGroup:
        st = decodeText(v, k, &j.ResourceGroup);
        break;
    }
    if (!st) return std::unexpected(st.error());
  }
  return j;
}

util::Result<Pipeline> ParseBytes(std::string_view text, const ValueRewrite& rewrite, ReadMemo* memo) {
  // Most files have nothing to sanitize, and a large one is not copied.
  std::string rewritten;
  std::string_view sanitized = text;
  if (text.find("\\/") != std::string_view::npos) {
    rewritten = sanitizeYAMLEscapes(text);
    sanitized = rewritten;
  }
  // Every pair of the root is walked, also one that a later pair of the same
  // key replaces: its errors count, and its directive stays unless the later
  // key carries one.
  std::vector<MapEntry> pairs;
  Value header;
  auto root = ParseYAML(sanitized,
                        ParseOptions{.SkipSpecHeader = true, .RootPairs = &pairs, .SpecHeader = &header, .Memo = memo});
  if (!root) return util::FailWrap("parsing YAML", root.error());
  if (rewrite) {
    *root = rewrite(*root);
    for (auto& e : pairs) {
      Value one = rewrite(Value::Mapping({e}));
      if (one.Size() == 1) {
        e.Key = one.Entries()[0].Key;
        e.Val = one.Entries()[0].Val;
      }
    }
  }

  Pipeline p;
  p.Header = std::move(header);
  if (root->IsNull()) return p;
  if (!root->IsAnyMapping()) {
    return util::FailWrap("parsing pipeline structure", shapeError(*root, "pipeline", "mapping"));
  }
  if (auto st = DecodePipelineKeys(*root, &p); !st) return util::FailWrap("parsing pipeline structure", st.error());

  SourceLines lines(sanitized);
  for (const auto& e : pairs) {
    if (e.Key.empty()) return util::Fail("job name cannot be empty (null or missing YAML key)");
    // Hidden keys holding a list or a scalar only carry YAML anchors or
    // !reference targets.
    if (kReserved.contains(e.Key) || (e.Key[0] == '.' && !e.Val.IsNull() && !e.Val.IsAnyMapping())) {
      p.RawGlobals.insert_or_assign(e.Key, e.Val);
      p.GlobalLines.insert_or_assign(e.Key, e.KeyLine);
      continue;
    }

    auto codes = parseSuppressComment(headComment(lines, e.KeyLine), lineComment(lines.Get(e.KeyLine)));
    if (!codes.empty()) p.Suppressions[e.Key] = std::move(codes);

    if (!e.Val.IsNull() && !e.Val.IsAnyMapping()) {
      return util::FailWrap("parsing raw job " + QuoteExcerpt(e.Key), shapeError(e.Val, "job", "mapping"));
    }
    p.RawJobs.insert_or_assign(e.Key, e.Val.IsNull() ? Value::Mapping({}, e.Val.Line()) : e.Val);

    auto job = DecodeJob(e.Val);
    if (!job) return util::FailWrap("parsing job " + QuoteExcerpt(e.Key), job.error());
    job->Name = e.Key;
    job->Line = e.KeyLine;
    p.Jobs.insert_or_assign(e.Key, std::move(*job));
  }
  return p;
}

util::Result<Pipeline> Parse(const std::string& path) {
  auto text = util::ReadFile(path);
  if (!text) return util::FailWrap("reading file", text.error());
  auto p = ParseBytes(*text);
  if (!p) return p;
  p->SourceFile = path;
  p->SetJobOrigin(path);
  return p;
}

namespace {

// The double-quoted scalars of text, as [begin, end) in characters, the way
// libyaml's scanner counts marks (a UTF-8 byte order mark not counted). The
// scanner knows comments, block scalars, plain and single-quoted scalars, so
// a quote or apostrophe inside them starts nothing. Where the text stops
// scanning, the scalars before that point are kept: the parse fails there
// anyway, or after the first document it reads.
std::vector<std::pair<size_t, size_t>> doubleQuotedSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  while (true) {
    yaml_token_t token;
    if (!yaml_parser_scan(&parser, &token)) break;
    const bool last = token.type == YAML_STREAM_END_TOKEN;
    if (token.type == YAML_SCALAR_TOKEN && token.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
      spans.emplace_back(token.start_mark.index, token.end_mark.index);
    }
    yaml_token_delete(&token);
    if (last) break;
  }
  yaml_parser_delete(&parser);
  return spans;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string sanitizeYAMLEscapes(std::string_view text) {
  if (text.find("\\/") == std::string_view::npos) return std::string(text);
  // Marks count characters of the decoded text; only UTF-8 maps back to bytes
  // by counting lead bytes.
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return std::string(text);
  const auto spans = doubleQuotedSpans(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  if (text.starts_with("\xEF\xBB\xBF")) {
    out.append(text.substr(0, 3));
    i = 3;
  }
  size_t chars = 0;  // characters before byte i
  auto copyUpTo = [&](size_t mark, bool quoted) {
    bool escaped = false;
    while (i < text.size() && chars < mark) {
      const char c = text[i];
      if (quoted) {
        if (escaped && c == '/') out += '\\';
        escaped = !escaped && c == '\\';
      }
      out += c;
      ++i;
      while (i < text.size() && isContinuationByte(text[i])) out += text[i++];
      ++chars;
    }
  };
  for (const auto& [begin, end] : spans) {
    copyUpTo(begin, false);
    copyUpTo(end, true);
  }
  out.append(text.substr(i));
  return out;
}

std::vector<std::string> parseSuppressComment(std::string_view head, std::string_view line) {
  std::vector<std::string_view> lines;
  for (std::string_view block : {head, line}) {
    size_t start = 0;
    while (start <= block.size()) {
      size_t nl = block.find('\n', start);
      if (nl == std::string_view::npos) nl = block.size();
      lines.push_back(block.substr(start, nl - start));
      start = nl + 1;
    }
  }
  for (std::string_view l : lines) {
    size_t i = 0;
    while (i < l.size() && (l[i] == '#' || l[i] == ' ' || l[i] == '\t')) ++i;
    l.remove_prefix(i);
    if (!l.starts_with("quarn:")) continue;
    std::string_view rest = util::TrimSpace(l.substr(6));
    if (!rest.starts_with("ignore")) continue;
    rest = util::TrimSpace(rest.substr(6));
    if (rest.empty() || util::ToLower(rest) == "all") return {"*"};
    std::vector<std::string> codes;
    std::string cur;
    for (char c : rest) {
      if (c == ',' || c == ' ' || c == '\t') {
        if (!util::TrimSpace(cur).empty()) codes.push_back(util::ToUpper(util::TrimSpace(cur)));
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!util::TrimSpace(cur).empty()) codes.push_back(util::ToUpper(util::TrimSpace(cur)));
    return codes;
  }
  return {};
}

}  // namespace model
