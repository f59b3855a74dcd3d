#include "InputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Options.h"

namespace qkzjpeg {

namespace {

FILE *OpenForReading(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  return f;
}

}  // namespace

void CheckReadable(const std::string &path) { std::fclose(OpenForReading(path)); }

std::string ReadWholeFile(const std::string &path) {
  FILE *f = OpenForReading(path);
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) throw Failure("cannot read " + path + ": " + std::strerror(error));
  return bytes;
}

}  // namespace qkzjpeg
