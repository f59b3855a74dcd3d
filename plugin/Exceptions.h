// Host exceptions for misuse by the calling program and for internal failures.
// Every exception raised has ErrorNumber 0; the caller returns its neutral value
// right after raising.
#ifndef QKZ_PLUGIN_EXCEPTIONS_H
#define QKZ_PLUGIN_EXCEPTIONS_H

#include <exception>
#include <stdint.h>

void RaiseHostException(const char *className, const char *message);
void RaiseOutOfBoundsException(const char *message);
// "The parameter %s %s%s is too %s. Range is %lld to %lld, but value is %lld."
// limit is one more than the highest allowed value; either name may be null.
void RaiseParameterRangeException(int64_t value, int64_t lowest, int64_t limit, const char *parameterName,
                                  const char *methodName);
void RaiseForInternalException(const std::exception &exception);

// Runs body() and turns anything it throws into a host exception; answers
// body's result, or `neutral` when it threw. Nothing thrown leaves it.
void RaiseForUnnamedException(void);
template <class R, class Body>
R ExceptionGuard(R neutral, Body &&body) {
  try {
    return body();
  } catch (const std::exception &e) {
    RaiseForInternalException(e);
  } catch (...) {
    RaiseForUnnamedException();
  }
  return neutral;
}
template <class Body>
void ExceptionGuard(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    RaiseForInternalException(e);
  } catch (...) {
    RaiseForUnnamedException();
  }
}

#endif
