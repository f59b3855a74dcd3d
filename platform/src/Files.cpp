// _wfopen_s: the C runtime's secure wide-character open, for POSIX.
//
// The secure open grants no write sharing: a file open for reading may be
// opened again for reading, but while it is open in any mode it cannot be
// opened for writing, and a file open for writing cannot be opened at all.
// Open-file-description locks give exactly that between any two opens, in this
// process or another that uses the layer: readers hold a shared lock, writers
// an exclusive one. The lock belongs to the open description, so it goes away
// with the stream's fclose. A truncating open is made without O_TRUNC and
// truncates only once its lock is held, so a refused open leaves the file as it
// was.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "windows.h"

namespace {

// Converts the zero-terminated UTF-16 text into UTF-8. Unpaired surrogates
// have no UTF-8 form: false.
bool Utf16ToUtf8(const WCHAR *in, std::string &out) {
  for (size_t i = 0; in[i] != 0; ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low = in[i + 1];  // the terminator at worst
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

bool StartsWith(const WCHAR *s, const char *prefix) {
  for (; *prefix != 0; ++s, ++prefix)
    if (*s != static_cast<WCHAR>(static_cast<unsigned char>(*prefix))) return false;
  return true;
}

struct OpenMode {
  int flags = 0;         // open(2) flags
  bool writer = false;   // takes the exclusive lock
  bool truncate = false;
  const char *stdioMode = nullptr;  // for fdopen
};

// Modes: 'r', 'w' or 'a' first; then, each at most once, '+', one of 'b' and
// 't', 'x' (exclusive creation, with 'w' only) and 'N' (not inherited; every
// descriptor here is close-on-exec). Text and binary are the same on POSIX.
// Anything else is refused, as the runtime refuses it.
bool ParseMode(const WCHAR *mode, OpenMode &m) {
  WCHAR kind = mode[0];
  if (kind != u'r' && kind != u'w' && kind != u'a') return false;
  bool plus = false, exclusive = false, translation = false, noInherit = false;
  for (const WCHAR *p = mode + 1; *p != 0; ++p) {
    bool *seen;
    switch (*p) {
      case u'+': seen = &plus; break;
      case u'b': case u't': seen = &translation; break;
      case u'N': seen = &noInherit; break;
      case u'x':
        if (kind != u'w') return false;
        seen = &exclusive;
        break;
      default: return false;
    }
    if (*seen) return false;
    *seen = true;
  }
  m.flags = O_CLOEXEC | (plus ? O_RDWR : (kind == u'r' ? O_RDONLY : O_WRONLY));
  if (kind != u'r') m.flags |= O_CREAT;
  if (kind == u'a') m.flags |= O_APPEND;
  if (exclusive) m.flags |= O_EXCL;
  m.writer = plus || kind != u'r';
  m.truncate = kind == u'w';
  static const char *const modes[2][3] = {{"r", "w", "a"}, {"r+", "w+", "a+"}};
  m.stdioMode = modes[plus ? 1 : 0][kind == u'r' ? 0 : (kind == u'w' ? 1 : 2)];
  return true;
}

// The C runtime reports a small set of codes. POSIX's other codes become the
// one the runtime gives in the same situation (a missing folder, a name too
// long: ENOENT; a folder, a read-only medium, a busy file: EACCES), and a code
// it has no counterpart for becomes EINVAL, as the runtime reports a system
// error it does not know.
int RuntimeErrno(int e) {
  switch (e) {
    case ENOENT: case EACCES: case EEXIST: case EMFILE: case ENOSPC: case ENOMEM: case EINVAL: case EAGAIN:
    case EBADF:
      return e;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: case ENXIO: case ENODEV: return ENOENT;
    case EISDIR: case EPERM: case EROFS: case ETXTBSY: case EBUSY: return EACCES;
    case ENFILE: return EMFILE;
    case EDQUOT: return ENOSPC;
    default: return EINVAL;
  }
}

errno_t Fail(FILE **stream, int e) {
  *stream = nullptr;
  errno = e;
  return e;
}

}  // namespace

extern "C" errno_t _wfopen_s(FILE **stream, const WCHAR *path, const WCHAR *mode) {
  if (stream == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  if (path == nullptr || mode == nullptr || path[0] == 0) return Fail(stream, EINVAL);
  OpenMode m;
  if (!ParseMode(mode, m)) return Fail(stream, EINVAL);

  // "\\?\" only lifts the length limit of the name after it. Its UNC form names
  // a network share, which has no meaning here: nothing by that name exists.
  if (StartsWith(path, "\\\\?\\UNC\\")) return Fail(stream, ENOENT);
  if (StartsWith(path, "\\\\?\\")) path += 4;
  if (path[0] == 0) return Fail(stream, ENOENT);
  std::string name;
  try {
    if (!Utf16ToUtf8(path, name)) return Fail(stream, EINVAL);
  } catch (...) {
    return Fail(stream, ENOMEM);
  }

  int fd = open(name.c_str(), m.flags, 0666);
  if (fd < 0) return Fail(stream, RuntimeErrno(errno));

  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // the runtime opens no folders
    close(fd);
    return Fail(stream, EACCES);
  }
  // Sharing and truncation are matters of files. A device (the null device, a
  // terminal) is shared freely and has nothing to truncate, as O_TRUNC would
  // leave it alone too.
  const bool regular = S_ISREG(st.st_mode);

  struct flock lk = {};
  lk.l_type = m.writer ? F_WRLCK : F_RDLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // the whole file, however it grows
  if (regular && fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    int e = errno;
    // A file system without these locks cannot share-check; the open goes on
    // rather than refusing every file there.
    if (e != EINVAL && e != ENOLCK && e != ENOSYS && e != EOPNOTSUPP) {
      close(fd);
      return Fail(stream, (e == EAGAIN || e == EACCES) ? EACCES : RuntimeErrno(e));
    }
  }
  if (regular && m.truncate && ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return Fail(stream, RuntimeErrno(e));
  }
  FILE *f = fdopen(fd, m.stdioMode);
  if (f == nullptr) {
    int e = errno;
    close(fd);
    return Fail(stream, RuntimeErrno(e));
  }
  *stream = f;
  return 0;
}
