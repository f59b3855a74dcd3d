#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Options.h"

namespace qkzjpeg {

namespace {

int OpenForReading(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  // A folder opens for reading here, but holds no file to read.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw Failure("cannot open " + path + ": " + std::strerror(EISDIR));
  }
  return fd;
}

}  // namespace

void CheckReadable(const std::string &path) { close(OpenForReading(path)); }

std::string ReadFileStart(const std::string &path, size_t count) {
  const int fd = OpenForReading(path);
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    const size_t wanted = count - bytes.size() < sizeof buffer ? count - bytes.size() : sizeof buffer;
    const ssize_t n = read(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw Failure("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

std::string ReadWholeFile(const std::string &path) { return ReadFileStart(path, std::string().max_size()); }

}  // namespace qkzjpeg
