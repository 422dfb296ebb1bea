// The floor a check run is measured against: reads each file given and runs
// libyaml's event parser over it, nothing else (no tree, no model).
// `yaml_floor FILE...`; prints the number of events so the work cannot be
// optimised away, and exits 1 when a file does not parse.

#include <yaml.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  unsigned long events = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool done = false;
    while (!done) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        std::fprintf(stderr, "%s: %s\n", argv[i], parser.problem ? parser.problem : "parse error");
        yaml_parser_delete(&parser);
        return 1;
      }
      done = event.type == YAML_STREAM_END_EVENT;
      ++events;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  std::printf("%lu events\n", events);
  return 0;
}
