#pragma once
// The pipeline drawn as an SVG picture in the manner of GitLab's pipeline
// view: a column of job chips per stage (more than one when jobs of a stage
// need each other), stage titles, connector lines or curved needs: edges, and
// a colour legend.
//
//   std::string svg = graph::pipelineSVG(pipeline, &ctx);   // skipped jobs grey
//   std::string bare = graph::pipelineSVG(pipeline, nullptr);
//
// Every coordinate is a whole number; halves truncate toward zero, so the
// output is the same byte for byte on every platform.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cicontext/context.h"
#include "model/pipeline.h"

namespace graph {

// One column of the drawing: a stage's jobs, or the jobs of one needs: depth
// within a stage. Jobs is never empty.
struct column {
  std::string Stage;
  std::vector<std::string> Jobs;
};

struct svgPt {
  int X = 0;
  int Y = 0;
};

// The whole SVG document. ctx may be null: nothing is then drawn as skipped.
std::string pipelineSVG(const model::Pipeline& p, const cicontext::Context* ctx);

// The columns of the stages in stageOrder. A stage whose jobs need jobs of
// the same stage is split by needs: depth, so that a job stands to the right
// of what it needs; needs on other stages do not matter here.
std::vector<column> computeColumns(const std::vector<std::string>& stageOrder,
                                   const std::map<std::string, std::vector<std::string>>& jobsByStage,
                                   const model::JobMap& jobs);

// Appends the white icon of the job's kind centred on (cx, cy).
void drawChipIcon(std::string& out, int cx, int cy, const model::Job& job);

// Escapes &, <, > and the double quote, for element content and attribute
// values alike. A character XML does not allow at all (a control character,
// an invalid UTF-8 byte) becomes U+FFFD, so that a name written with YAML
// escapes cannot make the document unreadable.
std::string svgEsc(std::string_view s);

// A name of more than 20 characters becomes its first 19 and "…".
std::string svgTrunc(std::string_view name);

// The 300 × 80 picture of a pipeline without visible jobs.
std::string svgEmpty();

// image: as a text, or the text name of an image: mapping; else "".
std::string imageString(const model::Job& job);

}  // namespace graph
