#include "graph/svg.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "cicontext/reachability.h"
#include "graph/stages.h"
#include "util/text.h"

namespace graph {

namespace {

constexpr const char* kSVGNamespace = "http://www.w3.org/2000/svg";
constexpr const char* kFontFamily = "'GitLab Sans','Segoe UI',-apple-system,BlinkMacSystemFont,sans-serif";

constexpr int kFirstLeft = 40;
constexpr int kChipW = 178;
constexpr int kChipH = 34;
constexpr int kRowPitch = 40;
constexpr int kChipTop = 70;
constexpr int kRowCentre = 87;
constexpr int kSameStageGap = 20;
constexpr int kStageGap = 50;
constexpr int kTitleY = 53;
constexpr int kRuleY = 61;
constexpr int kRightMargin = 40;
constexpr int kBottomExtra = 118;
constexpr int kLegendExtra = 94;
constexpr int kLegendSpan = 192;
constexpr int kLegendPitch = 82;
constexpr int kArrowLen = 7;
constexpr int kArrowHalf = 4;
constexpr size_t kMaxChipName = 20;

constexpr const char* kEdge = "#dbdbdb";
constexpr const char* kGrey = "#868686";

enum class Kind { Regular, Manual, Trigger, Delayed, OnFailure };

// The job's own when: and trigger: decide, not the simulated state: a job
// that rules: make manual keeps the regular colour.
Kind kindOf(const model::Job& job) {
  const std::string_view c = jobClass(job);
  if (c == "trigger") return Kind::Trigger;
  if (c == "manual") return Kind::Manual;
  if (c == "delayed") return Kind::Delayed;
  if (c == "on_failure") return Kind::OnFailure;
  return Kind::Regular;
}

const char* chipColor(const model::Job& job) {
  switch (kindOf(job)) {
    case Kind::Trigger: return "#6b4fbb";
    case Kind::Manual: return "#fc6d26";
    case Kind::Delayed: return "#fca326";
    case Kind::OnFailure: return "#d9534f";
    case Kind::Regular: break;
  }
  return "#1f75cb";
}

// Unicode's simple upper-case mapping, one character at a time. utf8proc
// departs from the Unicode data for ß alone (it gives ẞ); the data has no
// single-character upper case for it, so it stays.
std::string upperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    util::Rune r = util::DecodeRune(s);
    if (!r.Valid || r.Code == U'\u00DF') {
      out.append(s.substr(0, r.Size));
    } else {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(static_cast<utf8proc_int32_t>(r.Code)), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    s.remove_prefix(r.Size);
  }
  return out;
}

bool allowedInXML(const util::Rune& r) {
  if (!r.Valid) return false;
  char32_t c = r.Code;
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

int columnHeight(size_t n) { return static_cast<int>(n) * kChipH + (static_cast<int>(n) - 1) * (kRowPitch - kChipH); }

int rowCentre(size_t k) { return kRowCentre + kRowPitch * static_cast<int>(k); }

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

void putLine(std::string& out, int x1, int y1, int x2, int y2) {
  put(out, "  <line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"2\"/>\n", x1, y1, x2, y2, kEdge);
}

void putArrow(std::string& out, int x, int y) {
  put(out, "  <polygon points=\"{},{} {},{} {},{}\" fill=\"{}\"/>\n", x - kArrowLen, y - kArrowHalf, x, y,
      x - kArrowLen, y + kArrowHalf, kEdge);
}

std::string description(const std::string& stage, const model::Job& job, bool skipped) {
  std::string d = "stage: " + stage;
  if (!job.When.empty()) d += "\nwhen: " + job.When;
  if (std::string image = imageString(job); !image.empty()) d += "\nimage: " + image;
  std::vector<std::string> needs;
  for (const auto& n : job.Needs) {
    if (std::string name = needsJobName(n); !name.empty()) needs.push_back(std::move(name));
  }
  if (!needs.empty()) d += "\nneeds: " + util::Join(needs, ", ");
  if (skipped) d += "\nstate: skipped";
  return d;
}

}  // namespace

std::string svgEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    util::Rune r = util::DecodeRune(s);
    if (!allowedInXML(r)) {
      out += "\uFFFD";
    } else if (r.Code == '&') {
      out += "&amp;";
    } else if (r.Code == '<') {
      out += "&lt;";
    } else if (r.Code == '>') {
      out += "&gt;";
    } else if (r.Code == '"') {
      out += "&quot;";
    } else {
      out.append(s.substr(0, r.Size));
    }
    s.remove_prefix(r.Size);
  }
  return out;
}

std::string svgTrunc(std::string_view name) {
  if (util::RuneCount(name) <= kMaxChipName) return std::string(name);
  std::string_view rest = name;
  for (size_t i = 0; i + 1 < kMaxChipName; ++i) rest.remove_prefix(util::DecodeRune(rest).Size);
  return std::string(name.substr(0, name.size() - rest.size())) + "…";
}

std::string svgEmpty() {
  return fmt::format(
      "<svg xmlns=\"{}\" width=\"{}\" height=\"{}\"><rect width=\"{}\" height=\"{}\" fill=\"#fff\"/><text x=\"{}\" "
      "y=\"{}\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"sans-serif\" font-size=\"13\" "
      "fill=\"#868686\">no jobs defined</text></svg>",
      kSVGNamespace, 300, 80, 300, 80, 150, 40);
}

std::string imageString(const model::Job& job) {
  if (job.Image.IsString()) return job.Image.Text();
  if (job.Image.IsMapping()) {
    if (const model::Value* name = job.Image.Find("name"); name != nullptr && name->IsString()) return name->Text();
  }
  return "";
}

std::vector<column> computeColumns(const std::vector<std::string>& stageOrder,
                                   const std::map<std::string, std::vector<std::string>>& jobsByStage,
                                   const model::JobMap& jobs) {
  std::vector<column> cols;
  for (const auto& stage : stageOrder) {
    auto it = jobsByStage.find(stage);
    if (it == jobsByStage.end() || it->second.empty()) continue;
    std::vector<std::string> names = it->second;
    std::sort(names.begin(), names.end());
    std::set<std::string> inStage(names.begin(), names.end());

    // Each job's needs on jobs of this very stage, in list order.
    std::map<std::string, std::vector<std::string>> local;
    bool anyLocal = false;
    for (const auto& name : names) {
      auto& mine = local[name];
      auto job = jobs.find(name);
      if (job == jobs.end()) continue;
      for (const auto& entry : job->second.Needs) {
        std::string n = needsJobName(entry);
        if (!n.empty() && inStage.count(n) != 0) mine.push_back(std::move(n));
      }
      anyLocal = anyLocal || !mine.empty();
    }
    if (!anyLocal) {
      cols.push_back(column{stage, std::move(names)});
      continue;
    }

    // Depth = 1 + the deepest same-stage job needed. A job met again while
    // its own depth is still open (a cycle) counts as 0 there. An explicit
    // stack: a long chain of needs must not exhaust the call stack.
    std::map<std::string, int> depth;
    std::set<std::string> open;
    struct frame {
      const std::string* Name;
      size_t Next;
      int Depth;
    };
    for (const auto& start : names) {
      if (depth.count(start) != 0) continue;
      std::vector<frame> stack{{&start, 0, 0}};
      open.insert(start);
      while (!stack.empty()) {
        frame& f = stack.back();
        const auto& needs = local[*f.Name];
        if (f.Next < needs.size()) {
          const std::string& n = needs[f.Next++];
          if (auto d = depth.find(n); d != depth.end()) {
            f.Depth = std::max(f.Depth, d->second + 1);
          } else if (open.count(n) != 0) {
            f.Depth = std::max(f.Depth, 1);
          } else {
            open.insert(n);
            stack.push_back({&*inStage.find(n), 0, 0});
          }
          continue;
        }
        int d = f.Depth;
        depth[*f.Name] = d;
        open.erase(*f.Name);
        stack.pop_back();
        if (!stack.empty()) stack.back().Depth = std::max(stack.back().Depth, d + 1);
      }
    }
    int deepest = 0;
    for (const auto& [_, d] : depth) deepest = std::max(deepest, d);
    std::vector<std::vector<std::string>> byDepth(static_cast<size_t>(deepest) + 1);
    for (auto& name : names) byDepth[static_cast<size_t>(depth[name])].push_back(std::move(name));
    for (auto& jobsAtDepth : byDepth) {
      if (!jobsAtDepth.empty()) cols.push_back(column{stage, std::move(jobsAtDepth)});
    }
  }
  return cols;
}

void drawChipIcon(std::string& out, int cx, int cy, const model::Job& job) {
  constexpr const char* polyline =
      "    <polyline points=\"{},{} {},{} {},{}\" stroke=\"#fff\" stroke-width=\"1.5\" fill=\"none\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
  switch (kindOf(job)) {
    case Kind::Trigger:
      put(out, polyline, cx - 3, cy - 3, cx + 3, cy, cx - 3, cy + 3);
      return;
    case Kind::Manual:
      put(out, "    <polygon points=\"{},{} {},{} {},{}\" fill=\"#fff\"/>\n", cx - 3, cy - 4, cx + 5, cy, cx - 3, cy + 4);
      return;
    case Kind::Delayed: {
      constexpr const char* hand =
          "    <line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#fff\" stroke-width=\"1.2\" "
          "stroke-linecap=\"round\"/>\n";
      put(out, "    <circle cx=\"{}\" cy=\"{}\" r=\"5\" stroke=\"#fff\" stroke-width=\"1.2\" fill=\"none\"/>\n", cx, cy);
      put(out, hand, cx, cy, cx, cy - 3);
      put(out, hand, cx, cy, cx + 2, cy + 1);
      return;
    }
    case Kind::OnFailure: {
      constexpr const char* stroke =
          "    <line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#fff\" stroke-width=\"1.5\" "
          "stroke-linecap=\"round\"/>\n";
      put(out, stroke, cx - 3, cy - 3, cx + 3, cy + 3);
      put(out, stroke, cx + 3, cy - 3, cx - 3, cy + 3);
      return;
    }
    case Kind::Regular:
      put(out, polyline, cx - 3, cy, cx - 1, cy + 3, cx + 4, cy - 3);
      return;
  }
}

std::string pipelineSVG(const model::Pipeline& p, const cicontext::Context* ctx) {
  const std::vector<std::string> names = VisibleJobs(p);
  if (names.empty()) return svgEmpty();

  std::set<std::string> skipped;
  if (ctx != nullptr) {
    for (const auto& name : names) {
      if (cicontext::EvalJob(*ctx, p.Jobs.at(name)) == cicontext::StateSkipped) skipped.insert(name);
    }
  }

  const StageGroups groups = GroupStages(p);
  std::vector<column> cols = computeColumns(groups.Order, groups.Jobs, p.Jobs);

  std::vector<int> lefts;
  std::map<std::string, svgPt> leftAnchor, rightAnchor;
  int tallest = 0;
  for (size_t c = 0; c < cols.size(); ++c) {
    int x = kFirstLeft;
    if (c > 0) x = lefts.back() + kChipW + (cols[c].Stage == cols[c - 1].Stage ? kSameStageGap : kStageGap);
    lefts.push_back(x);
    for (size_t k = 0; k < cols[c].Jobs.size(); ++k) {
      leftAnchor[cols[c].Jobs[k]] = svgPt{x, rowCentre(k)};
      rightAnchor[cols[c].Jobs[k]] = svgPt{x + kChipW, rowCentre(k)};
    }
    tallest = std::max(tallest, columnHeight(cols[c].Jobs.size()));
  }
  const int width = lefts.back() + kChipW + kRightMargin;
  const int height = tallest + kBottomExtra;
  const bool dag = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return !p.Jobs.at(n).Needs.empty();
  });

  std::string out;
  out.reserve(2048 + names.size() * 1400);
  put(out, "<svg xmlns=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\">\n", kSVGNamespace, width, height, width,
      height);
  out +=
      "  <defs>\n"
      "    <filter id=\"chip-shadow\" x=\"-4%\" y=\"-10%\" width=\"108%\" height=\"130%\">\n"
      "      <feDropShadow dx=\"0\" dy=\"1\" stdDeviation=\"1.5\" flood-color=\"#000000\" flood-opacity=\"0.07\"/>\n"
      "    </filter>\n"
      "  </defs>\n";
  put(out, "  <rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", width, height);

  for (size_t c = 0; c < cols.size();) {
    size_t last = c;
    while (last + 1 < cols.size() && cols[last + 1].Stage == cols[c].Stage) ++last;
    int left = lefts[c], right = lefts[last] + kChipW;
    put(out,
        "  <text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-family=\"{}\" font-size=\"11\" font-weight=\"600\" "
        "letter-spacing=\"0.8\" fill=\"{}\">{}</text>\n",
        (left + right) / 2, kTitleY, kFontFamily, kGrey, svgEsc(upperCase(cols[c].Stage)));
    put(out, "  <line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#eaeaea\" stroke-width=\"1\"/>\n", left, kRuleY,
        right, kRuleY);
    c = last + 1;
  }

  if (dag) {
    for (const auto& name : names) {
      for (const auto& entry : p.Jobs.at(name).Needs) {
        std::string n = needsJobName(entry);
        if (n.empty()) continue;
        auto from = rightAnchor.find(n);
        auto to = leftAnchor.find(name);
        if (from == rightAnchor.end() || to == leftAnchor.end()) continue;
        int x1 = from->second.X, y1 = from->second.Y, x2 = to->second.X, y2 = to->second.Y;
        int m = (x1 + x2) / 2;
        put(out, "  <path d=\"M{},{} C{},{} {},{} {},{}\" stroke=\"{}\" stroke-width=\"2\" fill=\"none\"/>\n", x1, y1,
            m, y1, m, y2, x2 - kArrowLen, y2, kEdge);
        putArrow(out, x2, y2);
      }
    }
  } else {
    for (size_t c = 0; c + 1 < cols.size(); ++c) {
      int a = lefts[c], b = lefts[c + 1];
      std::vector<int> ys;
      for (size_t k = 0; k < cols[c].Jobs.size(); ++k) ys.push_back(rowCentre(k));
      for (size_t k = 0; k < cols[c + 1].Jobs.size(); ++k) ys.push_back(rowCentre(k));
      std::sort(ys.begin(), ys.end());
      int m = (a + kChipW + b) / 2;
      if (ys.front() < ys.back()) putLine(out, m, ys.front(), m, ys.back());
      for (size_t k = 0; k < cols[c].Jobs.size(); ++k) putLine(out, a + kChipW, rowCentre(k), m, rowCentre(k));
      for (size_t k = 0; k < cols[c + 1].Jobs.size(); ++k) {
        putLine(out, m, rowCentre(k), b - kArrowLen, rowCentre(k));
        putArrow(out, b, rowCentre(k));
      }
    }
  }

  for (size_t c = 0; c < cols.size(); ++c) {
    int x = lefts[c];
    for (size_t k = 0; k < cols[c].Jobs.size(); ++k) {
      const std::string& name = cols[c].Jobs[k];
      const model::Job& job = p.Jobs.at(name);
      const bool s = skipped.count(name) != 0;
      const int cy = rowCentre(k);
      const std::string full = svgEsc(name);
      put(out, "  <g data-job=\"{}\">\n", full);
      put(out, "    <title>{}</title>\n", full);
      put(out, "    <desc>{}</desc>\n", svgEsc(description(cols[c].Stage, job, s)));
      put(out,
          "    <rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"#ffffff\" stroke=\"#dde1e7\" "
          "stroke-width=\"1\"{} filter=\"url(#chip-shadow)\"/>\n",
          x, kChipTop + kRowPitch * static_cast<int>(k), kChipW, kChipH,
          !s && job.When == "on_failure" ? " stroke-dasharray=\"4,3\"" : "");
      put(out, "    <circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"{}\"/>\n", x + 14, cy, 7, s ? kGrey : chipColor(job));
      if (!s) drawChipIcon(out, x + 14, cy, job);
      put(out,
          "    <text x=\"{}\" y=\"{}\" dominant-baseline=\"middle\" font-family=\"{}\" font-size=\"13\" "
          "fill=\"{}\">{}</text>\n",
          x + 27, cy, kFontFamily, s ? kGrey : "#303030", svgEsc(svgTrunc(name)));
      out += "  </g>\n";
    }
  }

  static constexpr std::pair<const char*, const char*> legend[] = {
      {"#1f75cb", "regular"}, {"#fc6d26", "manual"}, {"#6b4fbb", "trigger"},
      {"#fca326", "delayed"}, {"#d9534f", "on_failure"}};
  const int legendY = tallest + kLegendExtra;
  for (size_t i = 0; i < std::size(legend); ++i) {
    int x = (lefts.back() - kLegendSpan) / 2 + kLegendPitch * static_cast<int>(i);
    put(out, "  <circle cx=\"{}\" cy=\"{}\" r=\"6\" fill=\"{}\"/>\n", x + 6, legendY, legend[i].first);
    put(out,
        "  <text x=\"{}\" y=\"{}\" dominant-baseline=\"middle\" font-family=\"{}\" font-size=\"11\" "
        "fill=\"{}\">{}</text>\n",
        x + 16, legendY, kFontFamily, kGrey, legend[i].second);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace graph
