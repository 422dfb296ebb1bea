#include "model/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "support/paths.h"
#include "support/yaml_encode.h"

namespace model {
namespace {

Value parseOK(const std::string& text) {
  auto v = ParseYAML(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Message);
  return v ? *v : Value();
}

struct ScalarCase {
  std::string yaml;
  Kind kind;
  std::string text;
};

TEST(YAMLScalars, PlainScalarTyping) {
  const ScalarCase cases[] = {
      {"v: ~", Kind::Null, ""},         {"v: null", Kind::Null, ""},       {"v: NULL", Kind::Null, ""},
      {"v:", Kind::Null, ""},           {"v: true", Kind::Bool, "true"},   {"v: False", Kind::Bool, "False"},
      {"v: yes", Kind::Bool, "yes"},    {"v: on", Kind::Bool, "on"},       {"v: 42", Kind::Int, "42"},
      {"v: -7", Kind::Int, "-7"},       {"v: 0x1F", Kind::Int, "0x1F"},    {"v: 0o17", Kind::Int, "0o17"},
      {"v: 017", Kind::Int, "017"},     {"v: 1.5", Kind::Float, "1.5"},    {"v: 1e3", Kind::Float, "1e3"},
      {"v: .inf", Kind::Float, ".inf"}, {"v: -.Inf", Kind::Float, "-.Inf"}, {"v: .NaN", Kind::Float, ".NaN"},
      {"v: 1.2.3", Kind::String, "1.2.3"}, {"v: \"true\"", Kind::String, "true"}, {"v: '42'", Kind::String, "42"},
      {"v: |\n  a\n  b\n", Kind::String, "a\nb\n"}, {"v: >\n  a\n  b\n", Kind::String, "a b\n"},
      {"v: !!str 12", Kind::String, "12"}, {"v: 99999999999999999999", Kind::Float, "99999999999999999999"},
      {"v: 3600s", Kind::String, "3600s"},
  };
  for (const auto& c : cases) {
    Value root = parseOK(c.yaml);
    const Value* v = root.Find("v");
    ASSERT_NE(v, nullptr) << c.yaml;
    EXPECT_EQ(v->kind(), c.kind) << c.yaml;
    EXPECT_EQ(v->Text(), c.text) << c.yaml;
  }
}

// A value as JSON, to hold it against what another reader loads.
nlohmann::json toJSON(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.AsBool();
    case Kind::Int: return v.AsInt();
    case Kind::Float: return v.AsFloat();
    case Kind::String: return v.Text();
    case Kind::Sequence: {
      auto a = nlohmann::json::array();
      for (const auto& item : v.Items()) a.push_back(toJSON(item));
      return a;
    }
    case Kind::Mapping: {
      auto o = nlohmann::json::object();
      for (const auto& e : v.Entries()) o[e.Key] = toJSON(e.Val);
      return o;
    }
  }
  return nullptr;
}

// GitLab loads pipelines with Psych, whose booleans are YAML 1.1's words in
// any letter case; the fixture's neighbour says what Psych loads from it.
TEST(YAMLScalars, BooleanWordsAsGitLabReadsThem) {
  Value root = parseOK(testsupport::ReadFile(testsupport::TestdataPath("gitlab_reading/booleans.yml")));
  auto want = nlohmann::json::parse(testsupport::ReadFile(testsupport::TestdataPath("gitlab_reading/booleans.json")));
  for (const auto& [key, value] : want.items()) {
    ASSERT_NE(root.Find(key), nullptr) << key;
    EXPECT_EQ(toJSON(*root.Find(key)), value) << key;
  }
  // The written form stays what a text field receives.
  EXPECT_EQ(root.Find("plain")->Items()[3].Text(), "yEs");
  // Keys stay text, whichever word they are; true and false as keys stay
  // booleans as before.
  for (const auto& e : root.Find("keys")->Entries()) EXPECT_TRUE(e.KeyIsText) << e.Key;
  Value keys = parseOK("{true: 1, False: 2, on: 3}");
  EXPECT_FALSE(keys.Entries()[0].KeyIsText);
  EXPECT_FALSE(keys.Entries()[1].KeyIsText);
  EXPECT_TRUE(keys.Entries()[2].KeyIsText);
  // A bool tag takes the same words and nothing else.
  EXPECT_FALSE(ParseYAML("v: !!bool y\n"));
}

TEST(YAMLScalars, Values) {
  Value root = parseOK("a: 0x10\nb: -9223372036854775808\nc: .inf\nd: 2.5e-1\n");
  EXPECT_EQ(root.Find("a")->AsInt(), 16);
  EXPECT_EQ(root.Find("b")->AsInt(), INT64_MIN);
  EXPECT_TRUE(std::isinf(root.Find("c")->AsFloat()));
  EXPECT_DOUBLE_EQ(root.Find("d")->AsFloat(), 0.25);
}

TEST(YAMLStructure, LinesOrderAndKeys) {
  Value root = parseOK("# c\nb: 1\na:\n  - x\n  - {k: v}\n1: int key\n");
  ASSERT_TRUE(root.IsAnyMapping());
  EXPECT_FALSE(root.IsMapping()) << "a non-text key must fail the mapping shape test";
  ASSERT_EQ(root.Size(), 3u);
  EXPECT_EQ(root.Entries()[0].Key, "b");
  EXPECT_EQ(root.Entries()[0].KeyLine, 2);
  EXPECT_EQ(root.Entries()[1].Key, "a");
  EXPECT_FALSE(root.Entries()[2].KeyIsText);
  const Value* a = root.Find("a");
  EXPECT_EQ(a->Line(), 4);
  EXPECT_EQ(a->Items()[1].Line(), 5);
  EXPECT_TRUE(a->Items()[1].IsMapping());
}

TEST(YAMLStructure, AnchorsAliasesAndMergeKeys) {
  Value root = parseOK(R"(
.base: &base
  stage: build
  image: alpine
.extra: &extra
  image: ruby
  tags: [x]
job:
  <<: [*base, *extra]
  stage: test
copy: *base
single:
  <<: *extra
  image: own
)");
  const Value* job = root.Find("job");
  ASSERT_TRUE(job && job->IsMapping());
  EXPECT_EQ(job->Find("stage")->Text(), "test") << "a written key wins over merged ones";
  EXPECT_EQ(job->Find("image")->Text(), "alpine") << "an earlier merge source wins";
  EXPECT_EQ(job->Find("tags")->Items()[0].Text(), "x");
  EXPECT_FALSE(job->Has("<<"));
  EXPECT_EQ(root.Find("copy")->Find("stage")->Text(), "build");
  EXPECT_EQ(root.Find("single")->Find("image")->Text(), "own");
}

TEST(YAMLStructure, QuotedMergeKeyIsAPlainKey) {
  Value root = parseOK("a: &a {x: 1}\nb:\n  '<<': *a\n");
  EXPECT_TRUE(root.Find("b")->Has("<<"));
}

TEST(YAMLStructure, UnknownTagsKeepShape) {
  Value root = parseOK("a: !reference [.setup, script]\nb: !custom text\n");
  const Value* a = root.Find("a");
  ASSERT_TRUE(a->IsSequence());
  EXPECT_TRUE(a->IsReference());
  EXPECT_EQ(a->Items()[1].Text(), "script");
  EXPECT_EQ(root.Find("b")->Text(), "text");
  EXPECT_EQ(root.Find("b")->Tag(), "!custom");
}

TEST(YAMLDocuments, FirstDocumentOnlyAndSpecHeader) {
  const std::string text = "spec:\n  inputs:\n    x:\n---\njob:\n  script: [a]\n";
  Value first = parseOK(text);
  EXPECT_TRUE(first.Has("spec"));
  auto second = ParseYAML(text, ParseOptions{.SkipSpecHeader = true});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Has("job"));
  EXPECT_EQ(second->Find("job")->Line(), 6);
  // A first document with more than the header is the pipeline itself.
  auto both = ParseYAML("spec: {}\njob: {}\n---\nother: {}\n", ParseOptions{.SkipSpecHeader = true});
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->Has("job"));
  // Errors in later documents are never read.
  EXPECT_TRUE(ParseYAML("a: 1\n---\n[unclosed\n"));
  EXPECT_TRUE(parseOK("").IsNull());
}

TEST(YAMLDocuments, SpecHeaderLookahead) {
  // MayStartWithSpecHeader may say yes wrongly (the full parse decides) but
  // never no to a header.
  const std::pair<const char*, bool> cases[] = {
      {"spec:\n  inputs:\n    x:\n---\njob: {}\n", true},
      {"spec:\n  inputs: {a: {default: [1, {b: 2}]}}\n", true},
      {"\"spec\": {}\n", true},
      {"spec:\n", true},
      {"job:\n  script: rspec\n", false},
      {"spec: {inputs: {}}\njob: {}\n", false},
      {"job: {}\nspec: {}\n", false},
      {"- spec\n", false},
      {"spec\n", false},
      {"", false},
      {"{}\n", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(MayStartWithSpecHeader(text), want) << text;
    if (!want) {
      Value header;
      EXPECT_TRUE(ParseYAML(text, ParseOptions{.SkipSpecHeader = true, .SpecHeader = &header})) << text;
      EXPECT_TRUE(header.IsNull()) << text;
    }
  }
}

TEST(YAMLStructure, TagsBooleansAndLongTextsSurviveCopies) {
  const std::string longText(100, 'x');
  Value root = parseOK("a: !custom " + longText + "\nb: !reference .x\nc: !flag yes\nd: " + longText + "\n");
  const Value a = *root.Find("a");  // copies share, never lose, what they hold
  EXPECT_EQ(a.Text(), longText);
  EXPECT_EQ(a.Tag(), "!custom");
  EXPECT_FALSE(a.IsReference());
  EXPECT_TRUE(root.Find("b")->IsReference());
  EXPECT_TRUE(root.Find("b")->IsString());
  const Value c = *root.Find("c");
  EXPECT_TRUE(c.IsBool());
  EXPECT_TRUE(c.AsBool());
  EXPECT_EQ(c.Tag(), "!flag");
  EXPECT_EQ(root.Find("d")->Text(), longText);
  EXPECT_EQ(root.Find("d")->Tag(), "");
  EXPECT_EQ(root.Find("d")->Column(), 4);
  EXPECT_EQ(Value::Int(7).Column(), 0);

  // Whether a reference sits anywhere inside, known without walking.
  Value nested = parseOK("e: {x: [1, {y: !reference [.a, b]}]}\nf: {x: [1, {y: 2}]}\n");
  EXPECT_TRUE(nested.HoldsReference());
  EXPECT_TRUE(nested.Find("e")->HoldsReference());
  EXPECT_FALSE(nested.Find("e")->IsReference());
  EXPECT_FALSE(nested.Find("f")->HoldsReference());
  EXPECT_TRUE(Value::Sequence({Value::String("a").WithScalarTag("!reference")}).HoldsReference());
}

TEST(YAMLStructure, AssignmentsSwitchBetweenTextsAndNodes) {
  // A Value holds its own text or a shared node, never both; every
  // assignment between the two kinds must leave the right one alive.
  const std::string longText(100, 'y');
  const Value shortText = Value::String("short", 3);
  const Value longOne = Value::String(longText);
  const Value tagged = Value::String("t").WithScalarTag("!custom");
  const Value list = Value::Sequence({Value::String("first"), Value::Int(2)});
  const Value number = Value::Int(7, 5, "0o7");
  const Value* all[] = {&shortText, &longOne, &tagged, &list, &number};
  for (const Value* from : all) {
    for (const Value* to : all) {
      Value v = *to;
      v = *from;
      EXPECT_TRUE(Equal(v, *from)) << from->TypeName() << " over " << to->TypeName();
      EXPECT_EQ(v.Text(), from->Text());
      EXPECT_EQ(v.Tag(), from->Tag());
      Value moved = *to;
      moved = std::move(v);
      EXPECT_TRUE(Equal(moved, *from));
      EXPECT_EQ(moved.kind(), from->kind());
      EXPECT_EQ(moved.Line(), from->Line());
      EXPECT_EQ(moved.Text(), from->Text());
    }
  }
  EXPECT_EQ(list.Text(), "");  // a collection has no text of its own
  EXPECT_EQ(shortText.Line(), 3);

  // A value replaced by one of its own elements: the element must outlive
  // the list it came from.
  Value v = list;
  v = v.Items()[0];
  EXPECT_EQ(v.Text(), "first");
  Value w = Value::Sequence({list, shortText});
  w = Value(w.Items()[0]);
  EXPECT_EQ(w.Size(), 2u);
}

TEST(YAMLStructure, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  // Small mappings are searched by scanning, large ones through a table:
  // both must agree on what a repeated key means.
  for (int n : {3, 40}) {
    std::vector<MapEntry> entries;
    for (int i = 0; i < n; ++i) entries.push_back(MapEntry{"k" + std::to_string(i), Value::Int(i), i + 1});
    entries.push_back(MapEntry{"k1", Value::String("later"), 99});
    entries.push_back(MapEntry{"k1", Value::Null(), 100, false});  // a non-text key with the same text
    const Value m = Value::Mapping(std::move(entries));
    ASSERT_EQ(m.Size(), static_cast<size_t>(n + 1)) << n;
    EXPECT_FALSE(m.IsMapping()) << n;
    EXPECT_EQ(m.Entries()[1].Key, "k1");
    EXPECT_EQ(m.Entries()[1].KeyLine, 99);
    EXPECT_FALSE(m.Entries()[n].KeyIsText);
    ASSERT_NE(m.Find("k1"), nullptr);
    EXPECT_EQ(m.Find("k1")->Text(), "later") << n;
    for (int i = 0; i < n; ++i) {
      if (i != 1) {
        EXPECT_EQ(m.Find("k" + std::to_string(i))->AsInt(), i) << n;
      }
    }
    EXPECT_EQ(m.Find("k" + std::to_string(n)), nullptr);
    // A copy shares the node; moving it away leaves a null behind.
    Value copy = m;
    const Value taken = std::move(copy);
    EXPECT_TRUE(copy.IsNull());  // NOLINT(bugprone-use-after-move): the state is defined
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_TRUE(Equal(taken, m));
  }
}

struct ErrorCase {
  std::string name;
  std::string text;
  std::string want;  // substring of the error
};

TEST(YAMLErrors, Messages) {
  const ErrorCase cases[] = {
      {"syntax", "a: b\n c: d\n", "line 2, column 3: mapping values are not allowed in this context"},
      {"unclosed flow", "a: [1, 2\n", "did not find expected ',' or ']'"},
      {"unknown alias", "a: *nope\n", "unknown anchor"},
      // Bad bytes are found by where they are, not by a byte offset.
      {"invalid utf8", "a: \xff\xfe\xfd\n", "line 1, column 4: invalid leading UTF-8 octet"},
      {"invalid utf8 after text", "a: 1\nb: \xc3\xa9t\xc3\xa9\xff\n", "line 2, column 7: invalid leading UTF-8 octet"},
      {"nul byte", std::string("a: b\0c\n", 7), "line 1, column 5: control characters are not allowed"},
      {"bad merge", "a:\n  <<: 3\n", "map merge requires map or sequence of maps"},
  };
  for (const auto& c : cases) {
    auto v = ParseYAML(c.text);
    ASSERT_FALSE(v) << c.name;
    EXPECT_NE(v.error().Message.find(c.want), std::string::npos) << c.name << ": " << v.error().Message;
  }
}

// Everything a reader of the tree may look at, lines and columns included.
std::string describe(const Value& v) {
  std::string out = std::to_string(static_cast<int>(v.kind())) + "@" + std::to_string(v.Line()) + ":" +
                    std::to_string(v.Column()) + "/" + std::to_string(static_cast<int>(v.Style())) + v.Tag() +
                    "=" + v.Text();
  for (const auto& item : v.Items()) out += "[" + describe(item) + "]";
  for (const auto& e : v.Entries()) {
    out += "{" + e.Key + "@" + std::to_string(e.KeyLine) + (e.KeyIsText ? "" : "!") + ":" + describe(e.Val) + "}";
  }
  return out;
}

std::string outcome(const std::string& text, ReadAhead ahead, ReadMemo* memo = nullptr) {
  std::vector<MapEntry> pairs;
  auto v = ParseYAML(text, ParseOptions{.SkipSpecHeader = true, .RootPairs = &pairs, .Ahead = ahead, .Memo = memo});
  if (!v) return "error: " + v.error().Message;
  std::string out = describe(*v) + "\npairs:";
  for (const auto& e : pairs) out += " " + e.Key + "@" + std::to_string(e.KeyLine);
  return out;
}

// Every root key read as a document of its own gives the tree, lines and
// columns included, or the error of reading the text whole; the texts hold
// what a cut at a key line could get wrong.
TEST(YAMLInParts, SameTreeOrErrorAsReadingWhole) {
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"plain keys", "a: 1\nb: [x, y]\nc:\n  d: e\n"},
      {"comments and blank lines between keys", "# head\n\na: 1\n# between\n\n  # indented\nb: 2\n"},
      {"block scalars keep their trailing lines", "a: |+\n  x\n\n\nb: >-\n  folded\n  text\n\nc: |\n    deep\n"},
      {"sequence at the key's column", "a:\n- 1\n- 2\nb: 3\n"},
      {"key written twice across parts", "a: 1\nb: 2\na: 3\n"},
      {"keys that are not text", "1: a\ntrue: b\nnull: c\n'q': d\n\"dq\": e\n"},
      {"CRLF line ends", "a: 1\r\nb: |\r\n  x\r\n  y\r\nc: \"z\"\r\n"},
      {"lone CR line ends", "a: 1\rb: 2\rc: 3\r"},
      {"line separator inside a text", "a: x\xE2\x80\xA8y\nb: 2\n"},
      {"flow collection across a key line", "a: [1,\nb: 2]\nc: 3\n"},
      {"flow mapping across a key line", "a: {x: 1,\ny: 2}\nc: 3\n"},
      {"quoted text across a key line", "a: \"x\ny: z\"\nc: 3\n"},
      {"alias to an anchor in another part", "a: &x {k: 1}\nb: *x\n"},
      {"alias to an anchor in the same part", "a:\n  s: &x 1\n  t: *x\nb: 2\n"},
      {"merge key of the root", "base: &b {x: 1, y: 2}\n<<: *b\nx: 3\n"},
      {"merge key inside a part", "a:\n  b: &b {x: 1}\n  c: {<<: *b, y: 2}\nd: 1\n"},
      {"root not at column 0", "  a: 1\nb: 2\n"},
      {"document start marker", "---\na: 1\nb: 2\n"},
      {"second document", "a: 1\nb: 2\n---\nc: 3\n"},
      {"spec header", "spec:\n  inputs: {}\n---\na: 1\nb: 2\n"},
      {"spec written twice", "spec: 1\nspec: 2\n"},
      {"error in a later part", "a: 1\nb: [1, 2\nc: 3\n"},
      {"error from the whole's first key", "a: *nope\nb: 1\n"},
      {"tagged values", "a: !reference [.x, y]\nb: !custom 3\nc: !!str 4\n"},
      {"tab after a key", "a:\t1\nb: 2\n"},
      {"one key", "a: 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.text, ReadAhead::InParts), outcome(c.text, ReadAhead::Never)) << c.name;
  }
}

// An editor's document read again after each change, with what the reading
// before left: the tree of reading each version whole, lines included, also
// after lines come and go, an error, and a text that cannot be read in parts.
TEST(YAMLReadMemo, EachVersionReadsAsItsWholeText) {
  std::string base;
  for (int i = 0; i < 2000; ++i) {  // over the 64 KiB where the memo starts
    base += "job" + std::to_string(i) + ":\n  stage: test\n  script:\n    - echo " + std::to_string(i) + "\n";
  }
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string out = base;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const struct {
    std::string name;
    std::string text;
  } versions[] = {
      {"first", base},
      {"a character typed", edit("echo 500", "echo 5x00")},
      {"a line added early", edit("job10:\n", "job10:\n  tags: [a]\n")},
      {"a job written twice", edit("job700:", "job20:")},
      {"an error", edit("echo 900", "[echo 900")},
      {"back to a version read before", edit("echo 500", "echo 5x00")},
      {"an alias to an anchor in another part", edit("stage: test\n", "stage: &s test\n") + "last: *s\n"},
      {"a merge key of the root", base + "<<: {extra: 1}\n"},
      {"the first again", base},
  };
  ReadMemo memo;
  for (const auto& v : versions) {
    EXPECT_EQ(outcome(v.text, ReadAhead::Auto, &memo), outcome(v.text, ReadAhead::Never)) << v.name;
  }
}

TEST(YAMLReadAhead, SameTreeOrErrorAsReadingInTurn) {
  // Enough events to go round the helper's batches several times.
  std::string big;
  for (int i = 0; i < 20000; ++i) {
    big += "job" + std::to_string(i) + ": {script: [\"echo " + std::to_string(i) + "\"], tags: [a, 'b'], n: " +
           std::to_string(i) + "}\n";
  }
  // inParts: also read in parts, one per thread (the text qualifies, or
  // fails there and is read again whole).
  const struct {
    std::string name;
    std::string text;
    bool inParts = false;
  } cases[] = {
      {"large", big, true},
      {"anchors across batches", "base: &b {x: 1}\n" + big + "last: *b\n"},
      {"syntax error far in", big + "broken: [1, 2\n" + big, true},
      {"tree refused early, much text after", "a: *nope\n" + big},
      {"spec header, then the pipeline", "spec:\n  inputs: {}\n---\n" + big},
      {"a broken document after the one read", "a: 1\n---\n" + big + "[unclosed\n"},
      {"empty", ""},
      {"small", "a: [1, {b: c}]\n"},
  };
  for (const auto& c : cases) {
    const std::string inTurn = outcome(c.text, ReadAhead::Never);
    EXPECT_EQ(outcome(c.text, ReadAhead::Always), inTurn) << c.name;
    if (c.inParts) {
      EXPECT_EQ(outcome(c.text, ReadAhead::Auto), inTurn) << c.name;
    }
    EXPECT_EQ(c.name.find("error") != std::string::npos || c.name.find("refused") != std::string::npos,
              inTurn.starts_with("error: "))
        << c.name << ": " << inTurn.substr(0, 200);
  }
}

TEST(YAMLBadInput, DeepNestingIsRefused) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto v = ParseYAML(deep);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().Message.find("nested deeper than"), std::string::npos) << v.error().Message;
}

TEST(YAMLBadInput, DeepNestingThroughAliasesIsRefused) {
  std::string text = "a: &a " + std::string(900, '[') + std::string(900, ']') + "\n";
  text += "b: " + std::string(900, '[') + "*a" + std::string(900, ']') + "\n";
  auto v = ParseYAML(text);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().Message.find("nested deeper than"), std::string::npos) << v.error().Message;
}

TEST(YAMLBadInput, BillionLaughsIsRefused) {
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    char prev = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 9; ++k) text += std::string(k ? "," : "") + "*" + prev;
    text += "]\n";
  }
  auto v = ParseYAML(text);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().Message.find("too many nodes through aliases"), std::string::npos) << v.error().Message;
}

TEST(YAMLBadInput, ModestAliasUseIsAccepted) {
  std::string text = "a: &a {x: [1, 2, 3]}\n";
  for (int i = 0; i < 1000; ++i) text += "j" + std::to_string(i) + ": {<<: *a, y: 1}\n";
  EXPECT_TRUE(ParseYAML(text));
}

TEST(YAMLBadInput, AliasesShareLongTexts) {
  std::string text = "a: &t " + std::string(1000, 'x') + "\nb: [*t, *t]\nc: {<<: {k: *t}}\n";
  auto v = ParseYAML(text);
  ASSERT_TRUE(v.has_value()) << v.error().Message;
  const char* data = v->Find("a")->Text().data();
  EXPECT_EQ(v->Find("b")->Items()[0].Text().data(), data);
  EXPECT_EQ(v->Find("b")->Items()[1].Text().data(), data);
  EXPECT_EQ(v->Find("c")->Find("k")->Text().data(), data);
}

TEST(YAMLBadInput, ExpansionBudgets) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantErr;  // empty: accepted
  };
  auto aliases = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ",*t" : "*t";
    return s;
  };
  auto merges = [](int keys, int maps) {
    std::string s = "b: &b {";
    for (int i = 0; i < keys; ++i) s += (i ? ", k" : "k") + std::to_string(i) + ": v";
    s += "}\n";
    for (int i = 0; i < maps; ++i) s += "m" + std::to_string(i) + ": {<<: *b, own: x}\n";
    return s;
  };
  const std::string mib(1 << 20, 'x');
  const Case cases[] = {
      // 16 MiB, or eight times the text, whichever is more.
      {"text within budget", "t: &t " + mib + "\nl: [" + aliases(14) + "]\n", ""},
      {"text beyond budget", "t: &t " + mib + "\nl: [" + aliases(17) + "]\n",
       "document expands to too much text through aliases (more than 16777216 bytes); refusing it"},
      {"merged pairs within budget", merges(1000, 200), ""},
      {"merged pairs beyond budget", merges(1000, 300),
       "document expands to too many keys through merge keys (more than 250000); refusing it"},
  };
  for (const auto& c : cases) {
    auto v = ParseYAML(c.text);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(v.has_value()) << c.name << ": " << v.error().Message;
    } else {
      ASSERT_FALSE(v.has_value()) << c.name;
      EXPECT_EQ(v.error().Message, c.wantErr) << c.name;
    }
  }
}

TEST(YAMLErrors, QuoteExcerpt) {
  EXPECT_EQ(QuoteExcerpt("short"), "\"short\"");
  EXPECT_EQ(QuoteExcerpt(std::string(100, 'x')), "\"" + std::string(40, 'x') + "\u2026\"");
  EXPECT_EQ(QuoteExcerpt("first\nsecond"), "\"first\u2026\"");
  EXPECT_EQ(QuoteExcerpt("tab\there \x01"), "\"tab\\there \\x01\"");
  // A cut never splits a character.
  EXPECT_EQ(QuoteExcerpt(std::string(39, 'a') + "\u00e9b"), "\"" + std::string(39, 'a') + "\u2026\"");
  // A tag that does not fit shows the excerpt only.
  auto v = ParseYAML("a: !!int " + std::string(30, '1') + "SECRET-TAIL-OF-THE-LINE\n");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message.find("SECRET-TAIL"), std::string::npos) << v.error().Message;
}

TEST(YAMLEncode, RoundTrip) {
  const char* docs[] = {
      "a: 1\nb: [x, \"true\", '42', null, 1.5]\nc: {d: {e: f}}\n",
      "words: [\"yes\", 'Off', yes, off]\n\"on\": key that stays text\n",
      "s: \"multi\\nline: # not a comment\"\n\"<<\": merge-looking key\nempty: ''\n",
      "r: !reference [.a, script]\n",
  };
  for (const char* d : docs) {
    Value v = parseOK(d);
    auto back = ParseYAML(testsupport::EncodeYAML(v));
    ASSERT_TRUE(back) << testsupport::EncodeYAML(v);
    EXPECT_TRUE(Equal(v, *back)) << testsupport::EncodeYAML(v);
    EXPECT_EQ(back->Find(v.Entries()[0].Key)->Tag(), v.Entries()[0].Val.Tag());
  }
}

}  // namespace
}  // namespace model
