// Files and programs as the tests use them: whole files read and written in
// one call, shell commands run for their exit status or for what they print
// (the independent programs that judge our output), and a scratch folder that
// goes away with the test.
#ifndef QKZ_TESTS_SUPPORT_TEST_FILES_H
#define QKZ_TESTS_SUPPORT_TEST_FILES_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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
inline bool Shell(const std::string &command) {
  return system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// What a command line prints on its standard output, byte for byte, its
// errors discarded. The exit status is not looked at: a test that cares runs
// the check through Shell, or compares what was printed.
inline std::string Output(const std::string &command) {
  std::string out;
  if (FILE *p = popen(("{ " + command + "; } 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Whether anything exists under that name.
inline bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `text` holds `part`.
inline bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A new folder under /tmp, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char *prefix = "qkz-test") {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchFolder() {
    if (!path_.empty()) Shell("rm -rf '" + path_ + "'");
  }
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
