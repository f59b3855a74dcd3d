// Diagnostic lines on the debugger output. Off by default; QKZDEBUG at load or
// the hidden shared property Debugging switches it on. The writers do not test
// DebugLogEnabled themselves: a caller that wants a line only while logging is
// on tests it right before each line.
#ifndef QKZ_PLUGIN_DEBUG_LOG_H
#define QKZ_PLUGIN_DEBUG_LOG_H

#include <stdint.h>

#include "PluginInterface.h"
#include <windows.h>

extern bool DebugLogEnabled;
extern const char *const DebugPrefix;  // "QKZ Debug: "

// Reads QKZDEBUG ("1", "true" or "yes" in any letter case switch logging on).
void ReadDebugEnvironment(void);

// One printf-style line into a 4096-byte buffer (at most 4095 characters kept),
// handed to OutputDebugStringA. No line end is added.
void WriteDebugLine(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The writers: DebugPrefix, the label, then the values.
void DebugLog(const char *label);                                              // "%s%s"
void DebugLogText(const char *label, const char *text);                        // "%s%s %s"
void DebugLogTexts(const char *label, const char *a, const char *b);           // "%s%s %s, %s"
void DebugLogInt(const char *label, int32_t value);                            // "%s%s %d"
void DebugLogInts(const char *label, int32_t a, int32_t b);                    // "%s%s %d, %d"
void DebugLogUnsigned(const char *label, uint32_t value);                      // "%s%s %u"
void DebugLogLong(const char *label, LONG value);                              // "%s%s %ld"
void DebugLogReal(const char *label, double value);                            // "%s%s %f"
void DebugLogString(const char *label, REALstring value);                      // "%s%s %p: %s"
void DebugLogPointers(const char *label, const void *a, const void *b);        // "%s%s %p, %p"
void DebugLogPointer(const char *label, const void *value);                    // "%s%s %p"
void DebugLogWide(const char *label, const WCHAR *text);                       // "%s%s %ls"
void DebugLog64(const char *label, int64_t a, int64_t b, int64_t c, int64_t d);  // "%s%s %lld, %lld, %lld, %lld"
void DebugLog64(const char *label, int64_t a, int64_t b, int64_t c);           // "%s%s %lld, %lld, %lld"
void DebugLog64(const char *label, int64_t a, int64_t b);                      // "%s%s %lld, %lld"
void DebugLog64(const char *label, int64_t a);                                 // "%s%s %lld"
void DebugLogU64(const char *label, uint64_t a, uint64_t b);                   // "%s%s %llu, %llu"
void DebugLogU64(const char *label, uint64_t a);                               // "%s%s %llu"

// The hidden shared property Debugging.
RBBoolean DebuggingGetter(RBInteger param);
void DebuggingSetter(RBInteger param, RBBoolean value);

#endif
