// The library's one export. It lives alone in this file so that test plug-ins
// can link the rest of the frame and bring an entry point of their own.
#include "PluginInterface.h"
#include "Registration.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALHostResolver resolver) {
  StartPlugin(resolver, RegisterJPEGPlugin);
}
