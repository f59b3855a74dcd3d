/*
 * Opens input paths and delivers their bytes as a string or a host memory block, turning failed
 * system calls into Failures that carry the system's reason. The reading functions take a
 * descriptor from OpenForReading and pass it to ReadRest or to the loop in ReadFileIntoBlock,
 * which gives it up after the last read or a failed one. Standard input takes the same path but is
 * not closed.
 */
#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Options.h"
#include "OutputFile.h"
#include "System.h"

namespace qkzjpeg {

namespace {

// Returns a descriptor the caller must give up. The folder case supplies EISDIR itself, since no
// failed call has set errno there.
int OpenForReading(const std::string &path) {
  if (IsStandardStream(path)) return sys::kStandardInput;
  // A folder may open for reading, but holds no file to read.
  if (sys::KindOf(path) == sys::FileKind::kFolder)
    throw Failure("cannot open " + path + ": " + std::strerror(EISDIR));
  const int fd = sys::OpenForReading(path);
  if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Standard input stays open for whatever reads it next.
void CloseUnlessStandard(int fd) {
  if (fd != sys::kStandardInput) sys::Close(fd);
}

std::string Shown(const std::string &path) { return IsStandardStream(path) ? "standard input" : path; }

// What is left in an open file, up to `limit` bytes in all, appended to
// `bytes`; closes fd.
void ReadRest(int fd, const std::string &path, std::string &bytes, size_t limit = std::string().max_size()) {
  char buffer[65536];
  // The limit counts what `bytes` already holds. With a limit of 70000, the first request is for
  // 65536 bytes; if that is filled, the next asks for 4464.
  while (bytes.size() < limit) {
    const size_t wanted = limit - bytes.size() < sizeof buffer ? limit - bytes.size() : sizeof buffer;
    const int64_t n = sys::Read(fd, buffer, wanted);
    if (n < 0) {
      // Closing may overwrite errno, so the reason is kept first.
      const int error = errno;
      CloseUnlessStandard(fd);
      throw Failure("cannot read " + Shown(path) + ": " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  CloseUnlessStandard(fd);
}

}  // namespace

void CheckReadable(const std::string &path) {
  if (IsStandardStream(path)) return;
  if (sys::KindOf(path) == sys::FileKind::kOther) {
    if (!sys::CanRead(path)) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    return;
  }
  sys::Close(OpenForReading(path));
}

std::string NameForPlugin(const std::string &path) {
  if (!IsStandardStream(path)) return path;
  const std::string name = sys::StandardInputByName();
  if (name.empty()) throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
  return name;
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
  const int64_t fileSize = sys::RemainingInRegularFile(fd);
  // Without a known size the block cannot be allocated up front, so the bytes are counted by
  // gathering them.
  if (fileSize < 0) {
    std::string bytes;
    ReadRest(fd, path, bytes);
    qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), host.memoryBlockData(block));
    return block;
  }
  qkzhost::ObjectRef block = host.newMemoryBlock(fileSize);
  uint8_t *data = host.memoryBlockData(block);
  size_t done = 0;
  const size_t size = static_cast<size_t>(fileSize);
  // A read may return less than asked: after 300 of 1000 bytes, the next one asks for 700 at data
  // + 300. An empty file skips the loop and gives an empty block.
  while (done < size) {
    const int64_t n = sys::Read(fd, data + done, size - done);
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      CloseUnlessStandard(fd);
      // A file that shrank while being read is read again as it is now.
      if (n == 0) return ReadFileIntoBlock(host, path);
      throw Failure("cannot read " + Shown(path) + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  CloseUnlessStandard(fd);
  return block;
}

}  // namespace qkzjpeg
