// Running the built qkzjpeg as a subprocess, the way a shell user does, and
// reading its JSON output.
#ifndef QKZ_TESTS_TOOL_TOOL_RUNNER_H
#define QKZ_TESTS_TOOL_TOOL_RUNNER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // "" keeps the test's own
};

// Runs `program` with `args`; QKZDEBUG and QKZJPEG_PLUGIN are removed from its
// environment unless `options` sets them.
RunResult Run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});
RunResult RunTool(const std::vector<std::string> &args, const RunOptions &options = {});

std::vector<std::string> Lines(const std::string &text);

// A JSON value. Parse throws std::runtime_error for anything that is not one
// complete JSON text (RFC 8259), including trailing bytes.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in document order

  static Json Parse(const std::string &document);
  bool has(const std::string &key) const;
  const Json &operator[](const std::string &key) const;  // throws when absent
  const Json &operator[](size_t index) const;
  size_t size() const { return kind == Array ? items.size() : members.size(); }
};

}  // namespace tooltest

#endif
