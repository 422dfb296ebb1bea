// Writing Values back to YAML text with libyaml's emitter, for tests that
// check a value survives a round trip through text.

#include "support/yaml_encode.h"

#include <yaml.h>

namespace testsupport {

namespace {

using model::Kind;
using model::Value;

// Whether text, written plain, reads back as that same text rather than as a
// number, a boolean, null or a collection.
bool readsBackAsText(const std::string& text) {
  auto v = model::ParseYAML(text);
  return v && v->IsString() && v->Text() == text;
}

struct Emitter {
  yaml_emitter_t em;
  std::string out;
  Emitter() {
    yaml_emitter_initialize(&em);
    yaml_emitter_set_output(&em, &Emitter::write, this);
    yaml_emitter_set_unicode(&em, 1);
    yaml_emitter_set_width(&em, -1);
  }
  ~Emitter() { yaml_emitter_delete(&em); }
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(data)->out.append(reinterpret_cast<char*>(buffer), size);
    return 1;
  }
  bool emit(yaml_event_t* e) { return yaml_emitter_emit(&em, e) != 0; }
};

bool emitScalar(Emitter& em, const std::string& text, bool quoteIfNeeded) {
  yaml_event_t e;
  // Text that would read back as another type is quoted.
  auto style = YAML_ANY_SCALAR_STYLE;
  int plainImplicit = 1;
  if (quoteIfNeeded) {
    if (!readsBackAsText(text) || text == "<<") {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      plainImplicit = 0;
    }
  }
  yaml_scalar_event_initialize(&e, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(text.data()),
                               static_cast<int>(text.size()), plainImplicit, 1, style);
  return em.emit(&e);
}

bool emitValue(Emitter& em, const Value& v) {
  yaml_event_t e;
  const std::string& tag = v.Tag();
  auto* tagp = tag.empty() ? nullptr : reinterpret_cast<const yaml_char_t*>(tag.c_str());
  int implicit = tag.empty() ? 1 : 0;
  switch (v.kind()) {
    case Kind::Null:
      return emitScalar(em, "null", false);
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float: {
      std::string t = v.Text();
      if (t.empty()) t = v.IsFloat() ? std::to_string(v.AsFloat()) : "0";
      if (tagp) {
        yaml_scalar_event_initialize(&e, nullptr, tagp, reinterpret_cast<const yaml_char_t*>(t.data()),
                                     static_cast<int>(t.size()), 0, 0, YAML_PLAIN_SCALAR_STYLE);
        return em.emit(&e);
      }
      return emitScalar(em, t, false);
    }
    case Kind::String:
      if (tagp) {
        yaml_scalar_event_initialize(&e, nullptr, tagp, reinterpret_cast<const yaml_char_t*>(v.Text().data()),
                                     static_cast<int>(v.Text().size()), 0, 0, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
        return em.emit(&e);
      }
      return emitScalar(em, v.Text(), true);
    case Kind::Sequence:
      yaml_sequence_start_event_initialize(&e, nullptr, tagp, implicit, YAML_ANY_SEQUENCE_STYLE);
      if (!em.emit(&e)) return false;
      for (const auto& item : v.Items()) {
        if (!emitValue(em, item)) return false;
      }
      yaml_sequence_end_event_initialize(&e);
      return em.emit(&e);
    case Kind::Mapping:
      yaml_mapping_start_event_initialize(&e, nullptr, tagp, implicit, YAML_ANY_MAPPING_STYLE);
      if (!em.emit(&e)) return false;
      for (const auto& entry : v.Entries()) {
        if (!emitScalar(em, entry.Key, entry.KeyIsText)) return false;
        if (!emitValue(em, entry.Val)) return false;
      }
      yaml_mapping_end_event_initialize(&e);
      return em.emit(&e);
  }
  return false;
}

}  // namespace

std::string EncodeYAML(const model::Value& v) {
  Emitter em;
  yaml_event_t e;
  yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
  em.emit(&e);
  yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
  em.emit(&e);
  emitValue(em, v);
  yaml_document_end_event_initialize(&e, 1);
  em.emit(&e);
  yaml_stream_end_event_initialize(&e);
  em.emit(&e);
  return em.out;
}

}  // namespace testsupport
