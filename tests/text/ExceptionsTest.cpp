// Host exceptions: what the program catches (class, Message, ErrorNumber) for
// each way the library raises one.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "FrameFixture.h"
#include "plugin/Exceptions.h"

namespace {

using ExceptionsTest = FrameTest;

// The exception pending after the code under test ran, taken once; its class,
// message and number, or a note that there was none.
struct Caught {
  bool raised = false;
  std::string className;
  std::string message;
  // Differs from the 0 that the tests expect, so a result with nothing raised cannot pass for a
  // real exception.
  int64_t errorNumber = -1;
};

// With no exception waiting, the defaults come back and `raised` stays false. The tests therefore
// assert `raised` before they compare the texts, so that a missing exception is reported as such.
Caught Take(qkzhost::Host &host) {
  Caught c;
  if (auto e = host.takeException()) {
    c.raised = true;
    c.className = e->className;
    c.message = e->message;
    c.errorNumber = e->errorNumber;
  }
  return c;
}

TEST_F(ExceptionsTest, RaisesTheNamedClassWithMessageAndNumberZero) {
  RaiseHostException("NilObjectException", "The parameter File is nil.");
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "NilObjectException");
  EXPECT_EQ(c.message, "The parameter File is nil.");
  EXPECT_EQ(c.errorNumber, 0);
  // Taking the exception must also clear it from the host; otherwise it would still be waiting
  // when the next one is raised.
  EXPECT_FALSE(host.exceptionPending());
}

TEST_F(ExceptionsTest, MessageTextIsTakenAsUTF8) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows:
  // "\x9Fe" would be read as one escape that is too large for a char.
  RaiseHostException("UnsupportedOperationException", "Gr\xC3\xBC\xC3\x9F" "e");
  // Taken directly and not through Take, because the test needs the exception object itself to
  // read its Message property, with the string's encoding as well as its bytes.
  auto e = host.takeException();
  ASSERT_TRUE(e.has_value());
  REALstring message = nullptr;
  ASSERT_TRUE(REALGetPropValueString(e->object.get(), "Message", &message));
  qkzhost::StringRef held = qkzhost::StringRef::adopt(message);
  EXPECT_EQ(held.encoding(), kREALTextEncodingUTF8);
  EXPECT_EQ(held.bytes(), "Gr\xC3\xBC\xC3\x9F" "e");
}

// A class name the host does not know must not lose the error: the message arrives unchanged, only
// under the general class.
TEST_F(ExceptionsTest, UnknownClassFallsBackToRuntimeException) {
  RaiseHostException("NoSuchExceptionClass", "fallback");
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "RuntimeException");
  EXPECT_EQ(c.message, "fallback");
  EXPECT_EQ(c.errorNumber, 0);
}

TEST_F(ExceptionsTest, OutOfBoundsException) {
  RaiseOutOfBoundsException("Index out of range.");
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "OutOfBoundsException");
  EXPECT_EQ(c.message, "Index out of range.");
  EXPECT_EQ(c.errorNumber, 0);
}

TEST_F(ExceptionsTest, NothingIsRaisedWhenNoExceptionClassCanBeMade) {
  // A host that cannot make any instance: every way of raising gives up
  // quietly, and the message string is still released (the fixture counts).
  OverrideEntry("PluginNewInstance", nullptr);
  RaiseHostException("NilObjectException", "The parameter File is nil.");
  RaiseOutOfBoundsException("Index out of range.");
  RaiseParameterRangeException(16, 0, 16, "index", "Markers");
  RaiseForInternalException(std::overflow_error("too much"));
  RaiseForInternalException(std::bad_alloc());
  // The guard has two duties here, and only one can be met: no host exception can be made for the
  // thrown int, yet the fallback value -1 must still be returned.
  EXPECT_EQ(ExceptionGuard<int>(-1, []() -> int { throw 7; }), -1);
  EXPECT_FALSE(host.exceptionPending());
  // front() is evaluated only when the expectation fails, that is, when the list has an entry.
  EXPECT_TRUE(host.misuses().empty()) << host.misuses().front();
}

struct RangeCase {
  // `limit` is exclusive, so the highest value allowed is limit - 1. With lowest 0 and limit 16,
  // the value 16 is already too big and the message gives the range as 0 to 15.
  int64_t value, lowest, limit;
  const char *parameter;
  const char *method;
  const char *message;
};

TEST_F(ExceptionsTest, ParameterRangeMessages) {
  const RangeCase cases[] = {
      {16, 0, 16, "index", "Markers",
       "The parameter index to method Markers is too big. Range is 0 to 15, but value is 16."},
      {-1, 0, 16, "index", "Markers",
       "The parameter index to method Markers is too small. Range is 0 to 15, but value is -1."},
      // No names: "?" and an empty method part, hence two spaces.
      {5, 0, 4, nullptr, nullptr, "The parameter ?  is too big. Range is 0 to 3, but value is 5."},
      {5, 0, 4, "count", "", "The parameter count  is too big. Range is 0 to 3, but value is 5."},
      {2, 3, 10, nullptr, "Scale", "The parameter ? to method Scale is too small. Range is 3 to 9, but value is 2."},
      // The extremes of 64-bit values print in full, without overflow.
      {INT64_MIN, 0, 10, "v", "M",
       "The parameter v to method M is too small. Range is 0 to 9, but value is -9223372036854775808."},
      {INT64_MAX, INT64_MIN, INT64_MAX, "v", "M",
       "The parameter v to method M is too big. Range is -9223372036854775808 to 9223372036854775806, but value "
       "is 9223372036854775807."},
  };
  // Each exception is taken before the next is raised, so every case is judged by its own message
  // alone.
  for (const RangeCase &rc : cases) {
    RaiseParameterRangeException(rc.value, rc.lowest, rc.limit, rc.parameter, rc.method);
    Caught c = Take(host);
    ASSERT_TRUE(c.raised) << rc.message;
    EXPECT_EQ(c.className, "OutOfBoundsException");
    EXPECT_EQ(c.message, rc.message);
    EXPECT_EQ(c.errorNumber, 0);
  }
}

TEST_F(ExceptionsTest, ParameterRangeMessageKeepsLongNamesWhole) {
  // Together the names make a message of more than 8000 characters, so text cut to a smaller fixed
  // size would fail the comparison.
  std::string parameter(3000, 'p');
  std::string method(5000, 'm');
  // Lowest 0 with limit 1 leaves a single valid value, which the message prints as the range 0 to
  // 0.
  RaiseParameterRangeException(7, 0, 1, parameter.c_str(), method.c_str());
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.message, "The parameter " + parameter + " to method " + method +
                           " is too big. Range is 0 to 0, but value is 7.");
}

// Exceptions whose description a test chooses, of the standard kinds.
struct EmptyBadAlloc : std::bad_alloc {
  // With no description to add, the expected message ends in a full stop instead of a colon and an
  // empty text.
  const char *what() const noexcept override { return ""; }
};
struct NamedBadCast : std::bad_cast {
  // The standard leaves the text of a plain bad_cast to the implementation; a fixed one lets the
  // whole message be compared.
  const char *what() const noexcept override { return "not a picture"; }
};

TEST_F(ExceptionsTest, InternalExceptionKindsAndTexts) {
  struct Case {
    const std::exception *exception;
    const char *className;
    // A std::string, unlike the class name, because one expected message is put together at run
    // time from what().
    std::string message;
  };
  EmptyBadAlloc emptyBadAlloc;
  // Derived from bad_alloc, so it must be reported as out of memory too. Its own text varies
  // between libraries, hence the expected message is built from what().
  std::bad_array_new_length badLength;
  std::out_of_range vectorTooLong("vector too long");
  std::range_error rangeError("bad range");
  std::overflow_error overflow("too much");
  std::underflow_error underflow("too little");
  NamedBadCast badCast;
  std::length_error lengthError("length");  // a logic error, but no range error
  // The range, overflow and underflow errors derive from runtime_error, but a plain one is none of
  // them and must fall through to the general class. Its empty text also checks the message
  // without a description.
  std::runtime_error runtimeError("");
  const Case cases[] = {
      {&emptyBadAlloc, "OutOfMemoryException", "Failed to allocate memory."},
      {&badLength, "OutOfMemoryException", std::string("Failed to allocate memory: ") + badLength.what()},
      {&vectorTooLong, "OutOfBoundsException", "C++ reports range error: vector too long"},
      {&rangeError, "OutOfBoundsException", "C++ reports range error: bad range"},
      {&overflow, "OutOfBoundsException", "C++ reports overflow error: too much"},
      {&underflow, "OutOfBoundsException", "C++ reports underflow error: too little"},
      {&badCast, "IllegalCastException", "C++ Illegal Cast Exception: not a picture"},
      {&lengthError, "RuntimeException", "C++ Exception: length"},
      {&runtimeError, "RuntimeException", "C++ Exception."},
  };
  for (const Case &tc : cases) {
    const std::string &expected = tc.message;
    // The exception is passed as a plain std::exception, so its kind can be found only from the
    // dynamic type of the object.
    RaiseForInternalException(*tc.exception);
    Caught c = Take(host);
    ASSERT_TRUE(c.raised) << expected;
    EXPECT_EQ(c.className, tc.className) << expected;
    EXPECT_EQ(c.message, expected);
    EXPECT_EQ(c.errorNumber, 0);
  }
}

// Exceptions of two kinds at once: the kind tested first decides, in the order
// out of memory, range, out of range, overflow, underflow, bad cast.
template <class First, class Second>
struct TwoKinds : First, Second {
  // Each base brings its own std::exception, so the object holds two, and a direct conversion to
  // std::exception would be ambiguous. That is why the cases below first cast to one of the bases.
  TwoKinds() : First(Make<First>()), Second(Make<Second>()) {}
  // Overrides what() of both bases, so the text is "both" whichever base the object is reached
  // through.
  const char *what() const noexcept override { return "both"; }
  template <class K>
  static K Make() {
    // bad_alloc and bad_cast have default constructors, while the range, overflow and underflow
    // errors need a text. The choice must be made at compile time, since K() would not compile for
    // the latter.
    if constexpr (std::is_default_constructible_v<K>)
      return K();
    else
      return K("both");
  }
};

TEST_F(ExceptionsTest, InternalExceptionKindsAreTestedInOrder) {
  // Handed over as a range_error, it must still be found to be a bad_alloc, which is a sibling
  // base and not an ancestor. The expected class is therefore OutOfMemoryException.
  TwoKinds<std::range_error, std::bad_alloc> memoryAndRange;
  TwoKinds<std::overflow_error, std::out_of_range> outOfRangeAndOverflow;
  TwoKinds<std::underflow_error, std::overflow_error> overflowAndUnderflow;
  TwoKinds<std::bad_cast, std::underflow_error> underflowAndCast;
  TwoKinds<std::bad_cast, std::out_of_range> castAndOutOfRange;
  struct Case {
    const std::exception *exception;
    const char *className;
    const char *message;
  };
  // Each is handed over through the base that is tested later.
  const Case cases[] = {
      {static_cast<const std::range_error *>(&memoryAndRange), "OutOfMemoryException",
       "Failed to allocate memory: both"},
      {static_cast<const std::overflow_error *>(&outOfRangeAndOverflow), "OutOfBoundsException",
       "C++ reports range error: both"},
      {static_cast<const std::underflow_error *>(&overflowAndUnderflow), "OutOfBoundsException",
       "C++ reports overflow error: both"},
      {static_cast<const std::bad_cast *>(&underflowAndCast), "OutOfBoundsException",
       "C++ reports underflow error: both"},
      {static_cast<const std::bad_cast *>(&castAndOutOfRange), "OutOfBoundsException",
       "C++ reports range error: both"},
  };
  for (const Case &tc : cases) {
    // Three of the expected messages differ only in the word range, overflow or underflow under
    // the same class, so for those it is the text that shows which kind was tested first.
    RaiseForInternalException(*tc.exception);
    Caught c = Take(host);
    ASSERT_TRUE(c.raised) << tc.message;
    EXPECT_EQ(c.className, tc.className) << tc.message;
    EXPECT_EQ(c.message, tc.message);
  }
}

TEST_F(ExceptionsTest, GuardPassesResultsThroughUntouched) {
  // The first argument is the value for the failing case only; a function that returns normally
  // has its own result passed on, here 42 and not -1.
  EXPECT_EQ(ExceptionGuard<int>(-1, [] { return 42; }), 42);
  bool ran = false;
  // The form without a result takes no fallback value, as there is nothing to return.
  ExceptionGuard([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(host.exceptionPending());
}

TEST_F(ExceptionsTest, GuardTurnsStandardExceptionsIntoHostExceptions) {
  // The return type is spelled out because the body only throws: it would otherwise be deduced as
  // void, which does not fit a guard that returns int.
  int result = ExceptionGuard<int>(-1, []() -> int { throw std::out_of_range("vector too long"); });
  EXPECT_EQ(result, -1);
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "OutOfBoundsException");
  EXPECT_EQ(c.message, "C++ reports range error: vector too long");

  // The guard without a result must also stop the exception here; if it escaped, the lines below
  // would not run.
  ExceptionGuard([] { throw std::bad_alloc(); });
  c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "OutOfMemoryException");
}

TEST_F(ExceptionsTest, GuardTurnsAnythingElseIntoRuntimeException) {
  DebugLogEnabled = true;
  // An int has no what() and does not derive from std::exception, so the guard can give only a
  // fixed message. The caller gets the null string passed as the fallback.
  REALstring result = ExceptionGuard<REALstring>(nullptr, []() -> REALstring { throw 42; });
  EXPECT_EQ(result, nullptr);
  Caught c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.className, "RuntimeException");
  EXPECT_EQ(c.message, "Sorry, but there was an unnamed C++ Exception.");
  EXPECT_EQ(c.errorNumber, 0);
  // This reading must also use up the line, since the check at the end of the test expects none to
  // be left.
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: Unnamed C++ Exception."});

  // Without logging the exception is the same and no line is written.
  DebugLogEnabled = false;
  // A thrown string literal arrives as a const char pointer, not as a standard exception, so its
  // text does not reach the message.
  ExceptionGuard([] { throw "text"; });
  c = Take(host);
  ASSERT_TRUE(c.raised);
  EXPECT_EQ(c.message, "Sorry, but there was an unnamed C++ Exception.");
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
