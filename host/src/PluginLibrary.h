// Loading a plug-in's library: in place the first time a process loads that
// file, else from a temporary copy, so that every load gets fresh state. Where
// the system lets a loaded file go (POSIX) the copy is removed at once; on
// Windows it is removed after the library is freed.
#ifndef QKZHOST_SRC_PLUGIN_LIBRARY_H
#define QKZHOST_SRC_PLUGIN_LIBRARY_H

#include <string>

namespace qkzhost {
namespace impl {

struct PluginLibrary;

// The loaded copy of the library at `path`, or none with the reason in `error`.
PluginLibrary *OpenPluginLibrary(const std::string &path, std::string &error);
// The library's export of that name, or none.
void *PluginLibrarySymbol(PluginLibrary *library, const char *name);
// Unloads the library and removes what is left of its copy.
void ClosePluginLibrary(PluginLibrary *library);

}  // namespace impl
}  // namespace qkzhost

#endif
