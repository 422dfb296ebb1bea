#include "cicontext/context.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <utf8proc.h>

#include "util/text.h"

namespace cicontext {

namespace {

const std::string kEmpty;

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t nameEnd(const std::string& s, size_t i) {
  while (i < s.size() && isNameByte(s[i])) ++i;
  return i;
}

// Appends piece to out unless out would outgrow limit; false when it would.
bool appendBounded(std::string& out, std::string_view piece, size_t limit) {
  if (out.size() + piece.size() > limit) return false;
  out.append(piece);
  return true;
}

// expandVarRefs with a bound on the result; false (out unusable) when the
// result would be longer than limit.
bool expandBounded(const std::string& text, const StringVars& vars, size_t limit, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t dollar = text.find('$', i);
    if (dollar == std::string::npos) return appendBounded(out, std::string_view(text).substr(i), limit);
    if (!appendBounded(out, std::string_view(text).substr(i, dollar - i), limit)) return false;
    size_t p = dollar + 1;
    if (p < text.size() && text[p] == '{') {
      size_t end = nameEnd(text, p + 1);
      if (end < text.size() && text[end] == '}') {
        std::string name = text.substr(p + 1, end - p - 1);
        auto it = vars.find(name);
        std::string_view piece = it != vars.end() ? std::string_view(it->second)
                                                  : std::string_view(text).substr(dollar, end + 1 - dollar);
        if (!appendBounded(out, piece, limit)) return false;
        i = end + 1;
        continue;
      }
      // Not a reference: keep "${" and scan on right after it.
      if (!appendBounded(out, "${", limit)) return false;
      i = p + 1;
      continue;
    }
    size_t end = nameEnd(text, p);
    if (end == p) {
      if (!appendBounded(out, "$", limit)) return false;
      i = p;
      continue;
    }
    auto it = vars.find(text.substr(p, end - p));
    std::string_view piece = it != vars.end() ? std::string_view(it->second)
                                              : std::string_view(text).substr(dollar, end - dollar);
    if (!appendBounded(out, piece, limit)) return false;
    i = end;
  }
  return true;
}


}  // namespace

const std::string& Context::Get(const std::string& name) const {
  auto it = Vars.find(name);
  return it == Vars.end() ? kEmpty : it->second;
}

void Context::Inject(const std::string& name, const std::string& value) {
  if (IsPinned(name)) return;
  Vars[name] = value;
}

void Context::pin(const std::string& name, const std::string& value) {
  Vars[name] = value;
  pinned_.insert(name);
}

void Context::ExpandVars() {
  if (Vars.empty()) return;
  std::string expanded;
  for (int pass = 0; pass < 10; ++pass) {
    bool changed = false;
    for (auto& [name, value] : Vars) {
      if (value.find('$') == std::string::npos) continue;
      if (!expandBounded(value, Vars, kMaxExpandedLen, expanded)) continue;
      if (expanded != value) {
        value.swap(expanded);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

std::string Context::Summary() const {
  if (Vars.empty()) return "";
  std::vector<std::string> parts;
  if (const auto& tag = Get("CI_COMMIT_TAG"); !tag.empty()) {
    parts.push_back("tag=" + tag);
  } else if (const auto& branch = Get("CI_COMMIT_BRANCH"); !branch.empty()) {
    parts.push_back("branch=" + branch);
  }
  if (const auto& source = Get("CI_PIPELINE_SOURCE"); !source.empty()) parts.push_back("source=" + source);
  if (changedFiles_) parts.push_back(std::to_string(changedFiles_->size()) + " changed file(s)");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

Context New(const std::string& branch, const std::string& tag, const std::string& source,
            const std::vector<std::string>& vars) {
  Context ctx;
  if (branch.empty() && tag.empty() && source.empty() && vars.empty()) return ctx;
  std::string src = source;
  if (!branch.empty()) {
    ctx.pin("CI_COMMIT_BRANCH", branch);
    ctx.pin("CI_COMMIT_REF_NAME", branch);
    ctx.pin("CI_COMMIT_REF_SLUG", slugify(branch));
    if (src.empty()) src = "push";
  }
  if (!tag.empty()) {
    ctx.pin("CI_COMMIT_TAG", tag);
    ctx.pin("CI_COMMIT_REF_NAME", tag);
    ctx.pin("CI_COMMIT_REF_SLUG", slugify(tag));
    ctx.Vars.erase("CI_COMMIT_BRANCH");
    ctx.pinned_.erase("CI_COMMIT_BRANCH");
    if (src.empty()) src = "push";
  }
  if (!src.empty()) ctx.pin("CI_PIPELINE_SOURCE", src);
  if (!ctx.Vars.count("CI_DEFAULT_BRANCH")) ctx.Vars["CI_DEFAULT_BRANCH"] = "main";
  for (const auto& item : vars) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    ctx.pin(item.substr(0, eq), item.substr(eq + 1));
  }
  return ctx;
}

const std::string& Get(const Context* ctx, const std::string& name) { return ctx ? ctx->Get(name) : kEmpty; }

bool IsEmpty(const Context* ctx) { return !ctx || ctx->IsEmpty(); }

std::string Summary(const Context* ctx) { return ctx ? ctx->Summary() : ""; }

void ExpandVars(Context* ctx) {
  if (ctx) ctx->ExpandVars();
}

std::optional<std::string> ScalarString(const model::Value& v) {
  switch (v.kind()) {
    case model::Kind::String:
      return v.Text();
    case model::Kind::Int:
      return std::to_string(v.AsInt());
    case model::Kind::Float:
      return util::FormatFloat(v.AsFloat());
    case model::Kind::Bool:
      return std::string(v.AsBool() ? "true" : "false");
    case model::Kind::Mapping:
      if (v.IsMapping()) {
        if (const model::Value* inner = v.Find("value")) return ScalarString(*inner);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<StringVars> ExtractStringVars(const model::VarMap& vars) {
  if (vars.empty()) return std::nullopt;
  StringVars out;
  for (const auto& [name, value] : vars) {
    if (auto s = ScalarString(value)) out.emplace(name, std::move(*s));
  }
  return out;
}

std::string slugify(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t n = static_cast<utf8proc_ssize_t>(s.size());
  for (utf8proc_ssize_t i = 0; i < n;) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + i, n - i, &cp);
    if (len <= 0) {
      // An invalid byte is one character of its own.
      out += '-';
      ++i;
      continue;
    }
    i += len;
    // Full lower-casing differs from the per-character mapping in one
    // unconditional case: capital I with dot above becomes i followed by a
    // combining dot, which is one more character to replace.
    if (cp == 0x130) {
      out += "i-";
      continue;
    }
    cp = utf8proc_tolower(cp);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      out += static_cast<char>(cp);
    } else {
      out += '-';
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string expandVarRefs(const std::string& text, const StringVars& vars) {
  if (text.find('$') == std::string::npos) return text;
  std::string out;
  expandBounded(text, vars, std::string::npos, out);
  return out;
}

}  // namespace cicontext
