#include "cicontext/context.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <utf8proc.h>

#include "cicontext/lexer.h"
#include "util/text.h"

namespace cicontext {

namespace {

const std::string kEmpty;

std::string outOfWorkMessage() {
  return "variables: expansion stopped after " + std::to_string(kMaxExpansionWork) +
         " bytes of work; the remaining references are left unexpanded";
}

enum class expandResult { Done, TooLong, OutOfWork };

// One expansion pass over text into out, producing at most limit bytes and
// spending at most workLeft (each byte produced costs one).
expandResult expandBounded(const std::string& text, const StringVars& vars, size_t limit, size_t& workLeft,
                           std::string& out) {
  out.clear();
  auto append = [&](std::string_view piece) {
    if (out.size() + piece.size() > limit) return expandResult::TooLong;
    if (piece.size() > workLeft) {
      workLeft = 0;
      return expandResult::OutOfWork;
    }
    workLeft -= piece.size();
    out.append(piece);
    return expandResult::Done;
  };
  const std::string_view t(text);
  size_t i = 0;
  while (i < t.size()) {
    size_t dollar = t.find('$', i);
    if (dollar == std::string::npos) return append(t.substr(i));
    if (auto r = append(t.substr(i, dollar - i)); r != expandResult::Done) return r;
    VarRef ref = ScanVarRef(t, dollar);
    std::string_view piece;
    if (ref.Braced && !ref.Closed) {
      // Not a reference: keep "${" and scan on right after it.
      piece = "${";
      i = dollar + 2;
    } else if (!ref.Braced && ref.Name.empty()) {
      piece = "$";
      i = dollar + 1;
    } else {
      // ${} is looked up like any other name.
      i = ref.Braced ? ref.NameEnd + 1 : ref.NameEnd;
      auto it = vars.find(std::string(ref.Name));
      piece = it != vars.end() ? std::string_view(it->second) : t.substr(dollar, i - dollar);
    }
    if (auto r = append(piece); r != expandResult::Done) return r;
  }
  return expandResult::Done;
}

}  // namespace

const std::string& Context::Get(const std::string& name) const {
  auto it = Vars.find(name);
  return it == Vars.end() ? kEmpty : it->second;
}

void Context::Inject(const std::string& name, const std::string& value) {
  if (IsPinned(name)) return;
  Vars[name] = value;
  jobValues_.clear();
}

void Context::pin(const std::string& name, const std::string& value) {
  Vars[name] = value;
  pinned_.insert(name);
}

void Context::warnOnce(std::string text) const {
  if (warned_.insert(text).second) warnings_.push_back(std::move(text));
}

bool Context::expandCharged(const std::string& name, const std::string& text, std::string& out) const {
  if (workLeft_ == 0) {
    warnOnce(outOfWorkMessage());
    return false;
  }
  switch (expandBounded(text, Vars, kMaxExpandedLen, workLeft_, out)) {
    case expandResult::Done:
      return true;
    case expandResult::TooLong:
      warnOnce("variables: $" + name + " would grow past " + std::to_string(kMaxExpandedLen) +
               " bytes when expanded; left unexpanded");
      return false;
    case expandResult::OutOfWork:
      warnOnce(outOfWorkMessage());
      return false;
  }
  return false;
}

void Context::ExpandVars() {
  if (Vars.empty()) return;
  jobValues_.clear();
  std::string expanded;
  for (int pass = 0; pass < 10; ++pass) {
    bool changed = false;
    for (auto& [name, value] : Vars) {
      if (value.find('$') == std::string::npos) continue;
      if (!expandCharged(name, value, expanded)) continue;
      if (expanded != value) {
        value.swap(expanded);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

std::string Context::ExpandJobValue(const std::string& name, const std::string& text) const {
  if (text.find('$') == std::string::npos) return text;
  if (auto it = jobValues_.find(text); it != jobValues_.end()) return it->second;
  std::string expanded;
  if (!expandCharged(name, text, expanded)) expanded = text;
  jobValues_.emplace(text, expanded);
  return expanded;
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
  size_t work = std::string::npos;
  if (expandBounded(text, vars, kMaxExpandedLen, work, out) != expandResult::Done) return text;
  return out;
}

}  // namespace cicontext
