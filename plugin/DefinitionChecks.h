// Checks of the definition records before they are handed to the host. They
// look for the faults of records written by hand: counts that do not match
// their lists, missing names, declarations or functions, wrong version
// numbers, members the host cannot support, fields outside the instance data.
// Each finding is one line on the debug output, written whether or not debug
// logging is on. The checks never change a record.
#ifndef QKZ_PLUGIN_DEFINITION_CHECKS_H
#define QKZ_PLUGIN_DEFINITION_CHECKS_H

#include <stdint.h>

#include "PluginInterface.h"

// Above this a member count is taken for garbage: the checks report it and
// nothing walks its list.
const uint64_t kCountOutOfRange = 10000;
// A list may be walked member by member when it is there and its count sane.
inline bool Walkable(const void *list, uint64_t count) { return list && count <= kCountOutOfRange; }

// Member lists. Each takes the owner's name and the list with its count.
void CheckAttributes(const char *prefix, const char *owner, const REALattribute *list, uint64_t count);
void CheckMethods(const char *owner, const REALmethodDefinition *list, uint64_t count);
void CheckProperties(const char *owner, const REALproperty *list, uint64_t count);
void CheckConstants(const char *owner, const REALconstant *list, uint64_t count);
void CheckEvents(const char *owner, const REALevent *list, uint64_t count);
void CheckDelegates(const char *owner, const REALdelegate *list, uint64_t count);
void CheckConsoleSafety(const REALclassDefinition *definition);

// Whole definitions. The three answering bool answer false when registration
// must stop: the definition is missing or gpartname is not set.
bool CheckClassDefinition(const REALclassDefinition *definition);
bool CheckClassExtensionDefinition(const REALclassDefinition *definition);
bool CheckModuleDefinition(const REALmoduleDefinition *definition);
// One entry of a global method list registered on its own.
void CheckGlobalMethod(const REALmethodDefinition *method);

#endif
