#include "HostInterface.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALHostResolver resolver) {
  HostResolver = resolver;
}
