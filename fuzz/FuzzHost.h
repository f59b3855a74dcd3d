// What every harness shares: one replacement host for the whole run with the
// plug-in linked in and registered as a program's host loads it, and the
// check that an input left nothing behind. A finding is an abort, which
// libFuzzer keeps as a crash with the input that caused it.
#ifndef QKZ_FUZZ_FUZZ_HOST_H
#define QKZ_FUZZ_FUZZ_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qkzhost/Host.h"

namespace fuzzhost {

// The host, made on first use. The codec's memory limit is set low through
// JPEGMEM (unless the run sets its own), so that a file the limit refuses
// fails fast instead of spending the run's memory.
qkzhost::Host &Host();

// Module of the global methods on the host's version.
const char *GlobalsModule();

// A scratch folder of this process, made on first use.
const std::string &ScratchFolder();

// Aborts with a message.
[[noreturn]] void Finding(const std::string &what);

// Around one input: the exception a call left is taken, and at the end no
// object or string made during the input may still be alive.
class InputScope {
 public:
  InputScope();
  ~InputScope();
  // Takes a waiting exception, if any; answers whether there was one.
  bool TakeException();

 private:
  int64_t objects_;
  int64_t strings_;
};

}  // namespace fuzzhost

#endif
