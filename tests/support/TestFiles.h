// Files and programs as the tests use them: whole files read and written in
// one call, shell commands run for their exit status or for what they print
// (the independent programs that judge our output), and a scratch folder that
// goes away with the test.
#ifndef QKZ_TESTS_SUPPORT_TEST_FILES_H
#define QKZ_TESTS_SUPPORT_TEST_FILES_H

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "TestSystem.h"

namespace testfiles {

// The whole file; "" when it cannot be read.
inline std::string Slurp(const std::string &path) {
  std::string data;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
  }
  return data;
}

// Writes the file whole; false when any of it could not be written.
inline bool Spit(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && written;
}

// Runs a command line through the shell, its output and errors discarded;
// true when it exits with 0.
inline bool Shell(const std::string &command) { return testsys::RunShell(command, nullptr) == 0; }

// What a command line prints on its standard output, byte for byte, its
// errors discarded. The exit status is not looked at: a test that cares runs
// the check through Shell, or compares what was printed.
inline std::string Output(const std::string &command) {
  std::string out;
  testsys::RunShell(command, &out);
  return out;
}

// Whether anything exists under that name.
inline bool Exists(const std::string &path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::u8path(path), error);
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &e : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error))
    names.push_back(e.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `text` holds `part`.
inline bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A new temporary folder (TestSystem.h), removed with everything in it when
// the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char *prefix = "qkz-test") : path_(testsys::NewTemporaryFolder(prefix)) {}
  ~ScratchFolder() { testsys::RemoveFolder(path_); }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  bool made() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testfiles

#endif
