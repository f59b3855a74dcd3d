#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Options.h"

namespace qkzjpeg {

namespace {

constexpr size_t kGather = 1 << 20;
constexpr off_t kWriteback = 8 << 20;

// Where writing `path` lands: the file at the end of its chain of symbolic
// links (which need not exist yet). Relative link contents are read against
// the link's own folder, as the system resolves them.
std::string FollowLinks(const std::string &path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), buffer, sizeof buffer);
    if (n < 0) return at;  // not a link (or gone): write here
    const std::string link(buffer, static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  return at;
}

void CopyFileTo(const std::string &from, int to, const std::string &what) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw Failure(what + ": cannot read back: " + std::strerror(errno));
  char buffer[65536];
  while (true) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(in);
      if (n < 0) throw Failure(what + ": cannot read back: " + std::strerror(error));
      return;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int error = w < 0 ? errno : EIO;
        close(in);
        throw Failure(what + ": cannot write: " + std::strerror(error));
      }
      done += w;
    }
  }
}

// The new files of the outputs under way, removed when a signal (an
// interrupt, a hang-up, a closed pipe) ends the process before they are
// committed or removed: they would otherwise stay beside their targets. Only
// what a signal handler may do is done there: unlink, then the signal's
// default action.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<const char *> liveFiles[16];

void RemoveLiveFiles(int signal) {
  for (auto &file : liveFiles)
    if (const char *path = file.exchange(nullptr)) unlink(path);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void InstallRemoval() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kSignals) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup's hang-up) stays ignored.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = RemoveLiveFiles;
    sigemptyset(&removal.sa_mask);
    for (int other : kSignals) sigaddset(&removal.sa_mask, other);
    sigaction(signal, &removal, nullptr);
  }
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

OutputFile::OutputFile(const std::string &path) : path_(path) {
  if (IsStandardStream(path)) {
    standardOutput_ = direct_ = true;
    fd_ = STDOUT_FILENO;
    return;
  }
  target_ = FollowLinks(path);
  struct stat existing;
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    // A device or a pipe takes the bytes itself; renaming a new file over it
    // would put a plain file in its place.
    direct_ = true;
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(path + ": cannot write: " + std::strerror(errno));
    return;
  }
  // Beside the target, so the rename stays within one file system.
  temporary_ = target_ + ".qkzjpeg-XXXXXX";
  fd_ = mkstemp(&temporary_[0]);
  if (fd_ < 0) throw Failure(path + ": cannot create: " + std::strerror(errno));
  Track(temporary_);
  if (exists && S_ISREG(existing.st_mode)) {
    fchmod(fd_, existing.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

OutputFile::~OutputFile() {
  if (direct_) {
    if (!temporary_.empty()) {
      Untrack(temporary_);
      unlink(temporary_.c_str());
    }
    if (!standardOutput_ && fd_ >= 0) close(fd_);
    return;
  }
  if (fd_ >= 0) close(fd_);
  Untrack(temporary_);
  if (!committed_) unlink(temporary_.c_str());
}

const std::string &OutputFile::temporary() {
  if (direct_ && temporary_.empty()) {
    const char *dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qkzjpeg-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) throw Failure(path_ + ": cannot create a scratch file: " + std::strerror(errno));
    close(fd);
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
    const ssize_t n = ::write(fd_, p, std::min(left, kGather));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path_ + ": cannot write: " + std::strerror(n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<size_t>(n);
    written_ += n;
  }
  startWriteback();
}

void OutputFile::startWriteback() {
#if defined(__linux__)
  // The new file goes to disk while the work goes on, a piece at a time, so
  // that the flush before the rename has only the last piece to wait for.
  // Standard output, a device or a pipe is not ours to flush.
  if (direct_ || written_ - writebackFrom_ < kWriteback) return;
  sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
  writebackFrom_ = written_;
#endif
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
  if (size >= kGather) {
    flush();
    writeOut(p, size);
    return;
  }
  if (buffer_.size() + size > kGather) flush();
  if (buffer_.capacity() == 0) buffer_.reserve(kGather);
  buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::commit() {
  flush();
  if (direct_) {
    if (!temporary_.empty()) CopyFileTo(temporary_, fd_, path_);
    if (!standardOutput_) {
      const int fd = fd_;
      fd_ = -1;
      if (close(fd) != 0) throw Failure(path_ + ": cannot write: " + std::strerror(errno));
    }
    committed_ = true;
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (fsync(fd) != 0 || close(fd) != 0) throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw Failure(path_ + ": cannot write: " + std::strerror(errno));
  Untrack(temporary_);
  committed_ = true;
}

void WriteFileReplacing(const std::string &path, const std::string &bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace qkzjpeg
