#include "OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Options.h"
#include "System.h"

namespace qkzjpeg {

OutputFile::OutputFile(const std::string &path) : path_(path) {
  // Beside the target, so the rename stays within one file system.
  fd_ = sys::CreateTemporaryBeside(path, temporary_);
  if (fd_ < 0) throw Failure(path + ": cannot create: " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
}

void OutputFile::write(const std::string &bytes) {
  const char *p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path_ + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void OutputFile::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (!sys::FlushToDisk(fd) || close(fd) != 0) throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  if (!sys::RenameOver(temporary_, path_))
    throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  committed_ = true;
}

void WriteFileReplacing(const std::string &path, const std::string &bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace qkzjpeg
