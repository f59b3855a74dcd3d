/*
 * Keeps one host alive for the whole process and turns a broken expectation into an abort. The
 * first call of Host() builds the host and registers the plug-in with it; an InputScope notes the
 * live object and string counts when it is made and compares them when it ends.
 */
#include "FuzzHost.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

extern "C" void REALPluginMain(REALHostResolver resolver);

namespace fuzzhost {

qkzhost::Host &Host() {
  static std::unique_ptr<qkzhost::Host> host;
  if (!host) {
    setenv("JPEGMEM", "8M", 0);
    host = std::make_unique<qkzhost::Host>();
    host->runPluginMain(&REALPluginMain);
  }
  return *host;
}

const char *GlobalsModule() {
  const double version = Host().config().version;
  // 2013.0 itself gets the module name, 3000.0 no longer does.
  return version >= 2013.0 && version < 3000.0 ? "JPEGGlobalsQKZ" : "";
}

const std::string &ScratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    char name[] = "/tmp/qkz-fuzz-XXXXXX";
    if (!mkdtemp(name)) Finding("cannot make a scratch folder");
    folder = name;
  }
  return folder;
}

void Finding(const std::string &what) {
  fprintf(stderr, "FINDING: %s\n", what.c_str());
  abort();
}

InputScope::InputScope() : objects_(qkzhost::Host::liveObjects()), strings_(qkzhost::Host::liveStrings()) {}

// Locals are destroyed in reverse order, so a harness must declare its scope before its object and
// string references, or they still count as alive here.
InputScope::~InputScope() {
  if (Host().exceptionPending()) Finding("an exception was left waiting");
  if (!Host().misuses().empty()) Finding("the plug-in misused the host: " + Host().misuses().back());
  if (qkzhost::Host::liveObjects() != objects_) Finding("objects outlived the input");
  if (qkzhost::Host::liveStrings() != strings_) Finding("strings outlived the input");
}

bool InputScope::TakeException() { return Host().takeException().has_value(); }

}  // namespace fuzzhost
