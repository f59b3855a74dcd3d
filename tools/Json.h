// A small streaming JSON writer for the reporting subcommands. It keeps track
// of commas and nesting itself, so a report is written in the order its text
// form is, and escapes every string: texts from the plug-in (declarations,
// attribute values) and from files are arbitrary bytes.
#ifndef QKZJPEG_TOOLS_JSON_H
#define QKZJPEG_TOOLS_JSON_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qkzjpeg {

// The shortest text that reads back as `value`: plain decimals for ordinary
// magnitudes (2021.03, not 2021.0299999999999; 3000, not 3e+03), an exponent
// only for very large or very small values.
std::string ShortestDecimal(double value);

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream &out) : out_(out) {}

  JsonWriter &beginObject();
  JsonWriter &endObject();
  JsonWriter &beginArray();
  JsonWriter &endArray();
  // The name of the next member; only inside an object.
  JsonWriter &key(const std::string &name);

  JsonWriter &value(const std::string &text);
  JsonWriter &value(const char *text);  // null for a null pointer
  JsonWriter &value(bool b);
  JsonWriter &value(int64_t n);
  JsonWriter &value(uint64_t n);
  JsonWriter &value(int n) { return value(static_cast<int64_t>(n)); }
  JsonWriter &value(uint32_t n) { return value(static_cast<uint64_t>(n)); }
  JsonWriter &value(double d);  // shortest text that reads back the same; null if not finite
  JsonWriter &null();

  template <class T>
  JsonWriter &member(const std::string &name, const T &v) {
    key(name);
    return value(v);
  }

  // Ends the document with a line end; the writer must be back at the top.
  void finish();

  // The string as a JSON literal, quotes included. Bytes that are not valid
  // UTF-8 are written as \u00XX of the byte's value, so the output is always
  // valid UTF-8 JSON.
  static std::string quote(const std::string &text);

 private:
  void separate();  // a comma before every element but the first

  std::ostream &out_;
  struct Level {
    bool object;
    bool first;
  };
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace qkzjpeg

#endif
