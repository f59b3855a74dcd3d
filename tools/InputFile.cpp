#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Options.h"
#include "OutputFile.h"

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

// What is left in an open file, up to `limit` bytes in all, appended to
// `bytes`; closes fd.
void ReadRest(int fd, const std::string &path, std::string &bytes, size_t limit = std::string().max_size()) {
  char buffer[65536];
  while (bytes.size() < limit) {
    const size_t wanted = limit - bytes.size() < sizeof buffer ? limit - bytes.size() : sizeof buffer;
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
}

}  // namespace

void CheckReadable(const std::string &path) {
  if (IsStandardStream(path)) return;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (access(path.c_str(), R_OK) != 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    return;
  }
  close(OpenForReading(path));
}

std::string ReadFileStart(const std::string &path, size_t count) {
  std::string bytes;
  ReadRest(OpenForReading(path), path, bytes, count);
  return bytes;
}

std::string ReadWholeFile(const std::string &path) {
  std::string bytes;
  ReadRest(OpenForReading(path), path, bytes);
  return bytes;
}

qkzhost::ObjectRef ReadFileIntoBlock(qkzhost::Host &host, const std::string &path) {
  const int fd = OpenForReading(path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string bytes;
    ReadRest(fd, path, bytes);
    qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), host.memoryBlockData(block));
    return block;
  }
  qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(st.st_size));
  uint8_t *data = host.memoryBlockData(block);
  size_t done = 0;
  const size_t size = static_cast<size_t>(st.st_size);
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(fd);
      // A file that shrank while being read is read again as it is now.
      if (n == 0) return ReadFileIntoBlock(host, path);
      throw Failure("cannot read " + path + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return block;
}

}  // namespace qkzjpeg
