// Host exceptions. Everything here runs while an error is being reported, often
// from inside a catch handler, so nothing in it may throw: texts are built in
// plug-in allocations or bounded stack buffers, never in growing containers.
#include "Exceptions.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <stdexcept>
#include <typeinfo>

#include "DebugLog.h"
#include "HostInterface.h"
#include "MemoryBlock.h"
#include "Text.h"

namespace {

const char kRuntimeException[] = "RuntimeException";
const char kOutOfBoundsException[] = "OutOfBoundsException";

// The kind of a standard exception, tested from the most specific meaning to the
// most general one (out_of_range and range_error come from different bases, so
// both are tested).
void ClassifyInternalException(const std::exception &e, const char *&kindText, const char *&className) {
  if (dynamic_cast<const std::bad_alloc *>(&e)) {
    kindText = "Failed to allocate memory";
    className = "OutOfMemoryException";
  } else if (dynamic_cast<const std::range_error *>(&e) || dynamic_cast<const std::out_of_range *>(&e)) {
    kindText = "C++ reports range error";
    className = kOutOfBoundsException;
  } else if (dynamic_cast<const std::overflow_error *>(&e)) {
    kindText = "C++ reports overflow error";
    className = kOutOfBoundsException;
  } else if (dynamic_cast<const std::underflow_error *>(&e)) {
    kindText = "C++ reports underflow error";
    className = kOutOfBoundsException;
  } else if (dynamic_cast<const std::bad_cast *>(&e)) {
    kindText = "C++ Illegal Cast Exception";
    className = "IllegalCastException";
  } else {
    kindText = "C++ Exception";
    className = kRuntimeException;
  }
}

}  // namespace

void RaiseHostException(const char *className, const char *message) {
  REALstring text = CString2RB(message, kREALTextEncodingUTF8);
  REALobject exception = className ? PluginNewInstance(className) : nullptr;
  if (!exception) exception = PluginNewInstance(kRuntimeException);
  if (exception) {
    REALSetPropValueString(exception, "Message", text);
    REALSetPropValueInteger(exception, "ErrorNumber", 0);
    RuntimeRaiseException(exception);
    REALUnlockObject(exception);
  }
  REALUnlockString(text);
}

void RaiseOutOfBoundsException(const char *message) { RaiseHostException(kOutOfBoundsException, message); }

void RaiseParameterRangeException(int64_t value, int64_t lowest, int64_t limit, const char *parameterName,
                                  const char *methodName) {
  const char *parameter = parameterName ? parameterName : "?";
  const char *method = methodName ? methodName : "";
  // 200 bytes hold the fixed words and three 64-bit numbers with room to spare.
  size_t capacity = strlen(parameter) + strlen(method) + 200;
  char *buffer = static_cast<char *>(PluginAlloc(static_cast<int64_t>(capacity)));
  if (!buffer) {
    RaiseOutOfBoundsException("Out of Bounds");
    return;
  }
  // The highest allowed value; computed without overflow for a limit of INT64_MIN.
  int64_t highest = static_cast<int64_t>(static_cast<uint64_t>(limit) - 1u);
  snprintf(buffer, capacity, "The parameter %s %s%s is too %s. Range is %lld to %lld, but value is %lld.", parameter,
           method[0] ? "to method " : "", method, value < lowest ? "small" : "big", static_cast<long long>(lowest),
           static_cast<long long>(highest), static_cast<long long>(value));
  RaiseOutOfBoundsException(buffer);
  PluginFree(buffer);
}

void RaiseForInternalException(const std::exception &exception) {
  const char *kindText = nullptr;
  const char *className = nullptr;
  ClassifyInternalException(exception, kindText, className);

  const char *description = exception.what();
  if (!description) description = "";

  // "<kind>: <description>" or "<kind>."
  size_t capacity = strlen(kindText) + strlen(description) + 3;
  char fallback[256];
  char *message = static_cast<char *>(PluginAlloc(static_cast<int64_t>(capacity)));
  char *buffer = message ? message : fallback;
  size_t size = message ? capacity : sizeof fallback;
  if (description[0])
    snprintf(buffer, size, "%s: %s", kindText, description);
  else
    snprintf(buffer, size, "%s.", kindText);

  RaiseHostException(className, buffer);
  PluginFree(message);
}

void RaiseForUnnamedException(void) {
  if (DebugLogEnabled) DebugLog("Unnamed C++ Exception.");
  RaiseHostException(kRuntimeException, "Sorry, but there was an unnamed C++ Exception.");
}
