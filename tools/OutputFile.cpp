#include "OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Options.h"
#include "System.h"

namespace qkzjpeg {

namespace {

constexpr size_t kGather = 1 << 20;
// A pipe or a device takes no more than this at a time, and a buffer of a
// file's size would cost its first filling a fresh page every 4 KB (more
// than the whole decode of a small image).
constexpr size_t kStreamGather = 1 << 16;
constexpr int64_t kWriteback = 8 << 20;
bool flushing = true;

void CopyFileTo(const std::string &from, int to, const std::string &what) {
  const int in = sys::OpenForReading(from);
  if (in < 0) throw Failure(what + ": cannot read back: " + std::strerror(errno));
  char buffer[65536];
  while (true) {
    const int64_t n = sys::Read(in, buffer, sizeof buffer);
    if (n <= 0) {
      const int error = errno;
      sys::Close(in);
      if (n < 0) throw Failure(what + ": cannot read back: " + std::strerror(error));
      return;
    }
    for (int64_t done = 0; done < n;) {
      const int64_t w = sys::Write(to, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        const int error = w < 0 ? errno : EIO;
        sys::Close(in);
        throw Failure(what + ": cannot write: " + std::strerror(error));
      }
      done += w;
    }
  }
}

// The new files of the outputs under way, removed when a signal (an
// interrupt, a hang-up, a closed pipe) ends the process before they are
// committed or removed: they would otherwise stay beside their targets. Only
// what a signal handler may do is done there.
std::atomic<const char *> liveFiles[16];

void RemoveLiveFiles() {
  for (auto &file : liveFiles)
    if (const char *path = file.exchange(nullptr)) sys::RemoveFileInSignal(path);
}

void InstallRemoval() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sys::OnEndingSignal(&RemoveLiveFiles);
}

// `path` is removed if a signal ends the process while it is tracked. More
// files at once than there are places go untracked.
void Track(const std::string &path) {
  InstallRemoval();
  for (auto &file : liveFiles) {
    const char *none = nullptr;
    if (file.compare_exchange_strong(none, path.c_str())) return;
  }
}

void Untrack(const std::string &path) {
  for (auto &file : liveFiles) {
    const char *mine = path.c_str();
    if (file.compare_exchange_strong(mine, nullptr)) return;
  }
}

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path), gather_(kGather) {
  if (IsStandardStream(path)) {
    standardOutput_ = direct_ = true;
    fd_ = sys::kStandardOutput;
    if (sys::RemainingInRegularFile(fd_) < 0) gather_ = kStreamGather;
    return;
  }
  target_ = sys::FollowLinks(path);
  const sys::FileKind kind = sys::KindOf(target_);
  if (kind == sys::FileKind::kOther) {
    // A device or a pipe takes the bytes itself; renaming a new file over it
    // would put a plain file in its place.
    direct_ = true;
    gather_ = kStreamGather;
    fd_ = sys::OpenForWriting(target_);
    if (fd_ < 0) throw Failure(path + ": cannot write: " + std::strerror(errno));
    return;
  }
  // Beside the target, so the rename stays within one file system.
  flushed_ = flushing && kind == sys::FileKind::kRegular;
  temporary_ = target_ + ".qkzjpeg-";
  fd_ = sys::CreateUniqueFile(temporary_);
  if (fd_ < 0) throw Failure(path + ": cannot create: " + std::strerror(errno));
  Track(temporary_);
  sys::TakePermissions(fd_, target_);
}

OutputFile::~OutputFile() {
  if (direct_) {
    if (!temporary_.empty()) {
      Untrack(temporary_);
      sys::RemoveFile(temporary_);
    }
    if (!standardOutput_ && fd_ >= 0) sys::Close(fd_);
    return;
  }
  if (fd_ >= 0) sys::Close(fd_);
  Untrack(temporary_);
  if (!committed_) sys::RemoveFile(temporary_);
}

const std::string &OutputFile::temporary() {
  if (direct_ && temporary_.empty()) {
    std::string name = sys::TemporaryFolder() + "/qkzjpeg-";
    const int fd = sys::CreateUniqueFile(name);
    if (fd < 0) throw Failure(path_ + ": cannot create a scratch file: " + std::strerror(errno));
    sys::Close(fd);
    temporary_ = name;
    Track(temporary_);
  }
  return temporary_;
}

void OutputFile::writeOut(const char *p, size_t left) {
  while (left > 0) {
    // In pieces of the gathering size: one write of a whole image makes the
    // system copy it all at once into freshly dirtied pages, which measured
    // far slower than the same bytes a piece at a time.
    const int64_t n = sys::Write(fd_, p, std::min(left, gather_));
    if (n <= 0) throw Failure(path_ + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<size_t>(n);
    written_ += n;
  }
  startWriteback();
}

void OutputFile::startWriteback() {
  // The new file goes to disk while the work goes on, a piece at a time, so
  // that the flush before the rename has only the last piece to wait for.
  // Standard output, a device or a pipe is not ours to flush.
  if (!flushed_ || written_ - writebackFrom_ < kWriteback) return;
  sys::StartWriteback(fd_, writebackFrom_, written_ - writebackFrom_);
  writebackFrom_ = written_;
}

void OutputFile::flush() {
  if (buffer_.empty()) return;
  writeOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::write(const void *bytes, size_t size) {
  const char *p = static_cast<const char *>(bytes);
  // Pieces as large as the buffer go out as they are, saving a copy; smaller
  // ones are gathered, since many small writes cost the file system more than
  // the copy (measured with image rows).
  if (size >= gather_) {
    flush();
    writeOut(p, size);
    return;
  }
  if (buffer_.size() + size > gather_) flush();
  if (buffer_.capacity() == 0) buffer_.reserve(gather_);
  buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::commit() {
  flush();
  if (direct_) {
    if (!temporary_.empty()) CopyFileTo(temporary_, fd_, path_);
    if (!standardOutput_) {
      const int fd = fd_;
      fd_ = -1;
      if (sys::Close(fd) != 0) throw Failure(path_ + ": cannot write: " + std::strerror(errno));
    }
    committed_ = true;
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (!(flushed_ ? sys::FlushAndClose(fd) : sys::Close(fd) == 0)) throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  if (!sys::MoveOver(temporary_, target_))
    throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  Untrack(temporary_);
  committed_ = true;
}

void OutputFile::SkipFlushing() { flushing = false; }

bool IsCodecWriteFailure(const std::string &message) { return message.find("Output file write") != std::string::npos; }

void WriteFileReplacing(const std::string &path, const std::string &bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace qkzjpeg
