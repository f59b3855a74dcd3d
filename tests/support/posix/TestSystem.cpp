// The tests' system layer on POSIX: the platform layer keeps the debugger
// output, and the shell is the system's.
#include "TestSystem.h"

#include <dlfcn.h>
#include <iconv.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "qkz_platform.h"

namespace testsys {

std::string NewTemporaryFolder(const std::string &prefix) {
  // mkdtemp overwrites the six X's in place, which is why it gets the string's own writable
  // buffer; on success `pattern` already holds the name of the folder that was made.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  return mkdtemp(&pattern[0]) ? pattern : std::string();
}

std::string NewNativeTemporaryFolder(const std::string &prefix) { return NewTemporaryFolder(prefix); }
const char kPathSeparator = '/';

size_t StreamBufferSize(FILE *stream) { return __fbufsize(stream); }

void RemoveFolder(const std::string &path) {
  // An empty path, which is what a failed NewTemporaryFolder returns, runs no command. The single
  // quotes keep spaces and `$` in the path literal.
  if (!path.empty()) RunShell("rm -rf '" + path + "'", nullptr);
}

void SetEnvironment(const std::string &name, const std::string &value) { setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string &name) { unsetenv(name.c_str()); }

int RunShell(const std::string &command, std::string *output) {
  if (!output) {
    // The braces make the redirection cover the whole command line: without them, in "a; b" only b
    // would be silenced.
    const int status = system(("{ " + command + "; } >/dev/null 2>&1").c_str());
    // A status of -1 from system() does not count as a normal exit, nor does a shell ended by a
    // signal, so both come back as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  output->clear();
  FILE *p = popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
  // pclose waits for the shell and gives its status. The pipe has been read to its end by then, so
  // the command is not cut off while still writing.
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> ConvertText(const std::string &text, const char *from, const char *to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // iconv wants a writable input pointer, hence the copy. Four bytes of output per input byte is
  // the widest growth among the named encodings: 3 bytes of WINDOWS-1252 become 12 in UTF-32LE,
  // and the buffer has 28.
  std::vector<char> in(text.begin(), text.end()), out(text.size() * 4 + 16);
  char *inp = in.data(), *outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::nullopt;
  // iconv lowered `outLeft` by what it wrote, so the difference is the length of the result.
  return std::string(out.data(), out.size() - outLeft);
}

std::string ExportedNamesCommand(const std::string &library) {
  return "nm -D --defined-only '" + library + "' | awk '{ print $NF }'";
}

void *OpenLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
// A null handle can mean "search the whole process" to dlsym, so a library that failed to load
// must not reach it.
void *LibraryExport(void *library, const char *name) { return library ? dlsym(library, name) : nullptr; }
void CloseLibrary(void *library) {
  if (library) dlclose(library);
}

std::vector<std::string> TakeDebugOutput() { return qkzplatform::TakeDebugOutput(); }
void ClearDebugOutput() { qkzplatform::ClearDebugOutput(); }

void DriveClockOneMillisecondPerReading(bool on) {
  if (on) {
    qkzplatform::SetTickCount(1000);
    qkzplatform::SetTickStep(1);
  } else {
    qkzplatform::UseSystemClock();
  }
}

uint32_t Premultiplied(uint32_t argb) { return qkzplatform::Premultiply(argb); }

void ResetGdiplus() {
  qkzplatform::ResetGdipRefusals();
  qkzplatform::SetGdiplusAvailable(true);
}

bool RunningUnderWine() { return false; }

}  // namespace testsys
