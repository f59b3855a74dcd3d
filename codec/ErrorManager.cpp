// The library error manager: messages become host strings and owner events,
// problems are counted, and a fatal error jumps back to the owner's method.
//
// These routines run inside library calls. Nothing here may throw, and the
// frames of myerror_exit and of the library between it and the owner's setjmp
// hold nothing with a destructor: the jump skips them.
#include "codec/ErrorManager.h"

#include <stdlib.h>
#include <string.h>

#include "jerror.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/MemoryBlock.h"
#include "plugin/Text.h"

// The library's own message table (jerror.c), indexed by message code.
extern "C" const char *const jpeg_std_message_table[];

// The codes this manager and its owners depend on, as the library numbers them.
static_assert(static_cast<int>(JERR_TOO_LITTLE_DATA) == static_cast<int>(kTooLittleDataCode),
              "code 69 is the library's too-few-scanlines error");
static_assert(JMSG_LASTMSGCODE - 1 == 126, "the library's message table ends at code 126");

const char kJPEGErrorInfoKennung[16] = {'J', 'P', 'E', 'G', 'E', 'r', 'r', 'o',
                                        'r', 'I', 'n', 'f', 'o', 'Q', 'K', 'Z'};

const char *const kJPEGOwnerClassNames[kOwnerClassCount] = {"JPEGExporterQKZ", "JPEGImporterQKZ",
                                                            "JPEGTransformationQKZ"};

// The manager's reset routine: there is nothing of ours to reset.
extern "C" {
static void ResetErrorManager(j_common_ptr) {}
}

namespace {

// What each owner class handed in; none until its definition is built.
const JPEGEventRaisers *gRaisers[kOwnerClassCount] = {nullptr, nullptr, nullptr};

// The raisers for the owner's class, or none when the owner is of no class
// that has events.
const JPEGEventRaisers *RaisersFor(REALobject owner) {
  if (owner == nullptr) return nullptr;
  for (int c = 0; c < kOwnerClassCount; ++c) {
    if (IsInstanceOf(owner, kJPEGOwnerClassNames[c]))
      return gRaisers[c];
  }
  return nullptr;
}

// The codec object's record, or none (with a debug-log line) when it carries
// none or something that is not a live record.
JPEGErrorInfo *ErrorInfoOf(j_common_ptr cinfo) {
  JPEGErrorInfo *info = cinfo ? static_cast<JPEGErrorInfo *>(cinfo->client_data) : nullptr;
  if (info == nullptr || memcmp(info->kennung, kJPEGErrorInfoKennung, sizeof info->kennung) != 0) {
    if (DebugLogEnabled) DebugLog("errorinfo is nil!");
    return nullptr;
  }
  return info;
}

int MessageCodeOf(j_common_ptr cinfo) { return (cinfo && cinfo->err) ? cinfo->err->msg_code : 0; }

// Step 2 of every routine: code 69 is ignored while the owner asks for it.
bool IgnoredMessage(const JPEGErrorInfo *info, int code) {
  if (code == kTooLittleDataCode && info->ignoreTooLittleData != 0) {
    if (DebugLogEnabled) DebugLog("IgnoringTooLittleData");
    return true;
  }
  return false;
}

// Step 3: the field's previous string goes, the message is formatted with the
// manager's format routine and becomes the field's new string.
void StoreMessage(j_common_ptr cinfo, REALstring *field) {
  if (*field) {
    REALUnlockString(*field);
    *field = nullptr;
  }
  char buffer[kJPEGMessageBufferSize];
  memset(buffer, 0, sizeof buffer);
  void (*format)(j_common_ptr, char *) = cinfo->err->format_message ? cinfo->err->format_message : &myformat_message;
  format(cinfo, buffer);
  buffer[sizeof buffer - 1] = 0;
  *field = CString2RB(buffer, kREALTextEncodingASCII);
}

}  // namespace

// ---------------------------------------------------------------------------

JPEGErrorInfo *NewJPEGErrorInfo(void) {
  JPEGErrorInfo *info = static_cast<JPEGErrorInfo *>(PluginAlloc(sizeof(JPEGErrorInfo)));
  if (info == nullptr) return nullptr;
  memcpy(info->kennung, kJPEGErrorInfoKennung, sizeof info->kennung);
  return info;
}

void FreeJPEGErrorInfo(JPEGErrorInfo **place) {
  if (place == nullptr || *place == nullptr) return;
  JPEGErrorInfo *info = *place;
  *place = nullptr;
  if (memcmp(info->kennung, kJPEGErrorInfoKennung, sizeof info->kennung) != 0) {
    if (DebugLogEnabled) DebugLog("Kennung does not match!");
    return;
  }
  REALUnlockString(info->errorMessage);
  REALUnlockString(info->warningMessage);
  REALUnlockString(info->infoMessage);
  info->errorMessage = info->warningMessage = info->infoMessage = nullptr;
  info->owner = nullptr;
  // A stale pointer to a freed record must not pass the identity test.
  memset(info->kennung, 0, sizeof info->kennung);
  PluginFree(info);
}

void InitJPEGErrorManager(jpeg_error_mgr *errorManager) {
  if (errorManager == nullptr) return;
  memset(errorManager, 0, sizeof *errorManager);
  errorManager->error_exit = &myerror_exit;
  errorManager->emit_message = &myemit_message;
  errorManager->output_message = &myoutput_message;
  errorManager->format_message = &myformat_message;
  errorManager->reset_error_mgr = &ResetErrorManager;
  errorManager->trace_level = 0;
  errorManager->msg_code = 0;
  errorManager->num_warnings = 0;
  errorManager->jpeg_message_table = jpeg_std_message_table;
  errorManager->last_jpeg_message = static_cast<int>(JMSG_LASTMSGCODE) - 1;
  errorManager->addon_message_table = nullptr;
  errorManager->first_addon_message = 0;
  errorManager->last_addon_message = 0;
}

void myerror_exit(j_common_ptr cinfo) {
  if (DebugLogEnabled) DebugLog("myerror_exit");
  JPEGErrorInfo *info = ErrorInfoOf(cinfo);
  if (info == nullptr) {
    // There is no method to return to, and the library must not carry on
    // after a fatal error.
    abort();
  }
  const int code = MessageCodeOf(cinfo);
  if (IgnoredMessage(info, code)) return;
  StoreMessage(cinfo, &info->errorMessage);
  if (DebugLogEnabled) DebugLogString("error", info->errorMessage);
  if (DebugLogEnabled) DebugLogInt("error code", code);
  RaiseErrorEvent(info->owner, info->errorMessage, code);
  info->problemCount++;
  if (DebugLogEnabled) DebugLog("leaving myerror_exit");
  longjmp(info->jumpBuffer, kJPEGErrorJumpValue);
}

void myemit_message(j_common_ptr cinfo, int msg_level) {
  if (DebugLogEnabled) DebugLog("myemit_message");
  JPEGErrorInfo *info = ErrorInfoOf(cinfo);
  if (info == nullptr) return;
  const int code = MessageCodeOf(cinfo);
  if (IgnoredMessage(info, code)) return;
  StoreMessage(cinfo, &info->infoMessage);
  if (DebugLogEnabled) DebugLogInt("msg_level", msg_level);
  if (DebugLogEnabled) DebugLogString("myemit_message", info->infoMessage);
  RaiseInfoEvent(info->owner, info->infoMessage, msg_level, code);
  if (msg_level < 0) info->problemCount++;
}

void myoutput_message(j_common_ptr cinfo) {
  if (DebugLogEnabled) DebugLog("myoutput_message");
  JPEGErrorInfo *info = ErrorInfoOf(cinfo);
  if (info == nullptr) return;
  const int code = MessageCodeOf(cinfo);
  if (IgnoredMessage(info, code)) return;
  StoreMessage(cinfo, &info->warningMessage);
  if (DebugLogEnabled) DebugLogString("myoutput_message", info->warningMessage);
  RaiseWarningEvent(info->owner, info->warningMessage, code);
}

void myformat_message(j_common_ptr cinfo, char *buffer) {
  if (buffer == nullptr) return;
  buffer[0] = 0;
  if (cinfo == nullptr || cinfo->err == nullptr) return;
  const jpeg_error_mgr *err = cinfo->err;
  const char *const *table = err->jpeg_message_table ? err->jpeg_message_table : jpeg_std_message_table;
  const int last = err->jpeg_message_table ? err->last_jpeg_message : static_cast<int>(JMSG_LASTMSGCODE) - 1;
  const int code = err->msg_code;

  int parameters[8];
  memcpy(parameters, err->msg_parm.i, sizeof parameters);
  const char *text = (code > 0 && code <= last) ? table[code] : nullptr;
  if (text == nullptr) {
    text = table[0];  // "Bogus message code %d"
    parameters[0] = code;
  }
  if (text == nullptr) return;

  // A string parameter when the text's first '%' introduces "%s".
  bool isString = false;
  for (const char *p = text; *p; ++p) {
    if (*p == '%') {
      isString = p[1] == 's';
      break;
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (isString) {
    // The library's string parameter need not be terminated within its
    // array; format a terminated copy.
    char parameter[JMSG_STR_PARM_MAX + 1];
    memcpy(parameter, err->msg_parm.s, JMSG_STR_PARM_MAX);
    parameter[JMSG_STR_PARM_MAX] = 0;
    snprintf(buffer, kJPEGMessageBufferSize, text, parameter);
  } else {
    snprintf(buffer, kJPEGMessageBufferSize, text, parameters[0], parameters[1], parameters[2], parameters[3],
             parameters[4], parameters[5], parameters[6], parameters[7]);
  }
#pragma GCC diagnostic pop
  if (DebugLogEnabled) DebugLogText("format message", buffer);
}

// ---------------------------------------------------------------------------

// The raisers run inside library calls: whatever an event throws is turned
// into a host exception here and never unwinds through the library's frames.
void RaiseErrorEvent(REALobject owner, REALstring message, RBInteger code) {
  ExceptionGuard([&] {
    const JPEGEventRaisers *raisers = RaisersFor(owner);
    if (raisers && raisers->error) raisers->error(owner, message, code);
  });
}

void RaiseWarningEvent(REALobject owner, REALstring message, RBInteger code) {
  ExceptionGuard([&] {
    const JPEGEventRaisers *raisers = RaisersFor(owner);
    if (raisers && raisers->warning) raisers->warning(owner, message, code);
  });
}

void RaiseInfoEvent(REALobject owner, REALstring message, RBInteger level, RBInteger code) {
  ExceptionGuard([&] {
    const JPEGEventRaisers *raisers = RaisersFor(owner);
    if (raisers && raisers->info) raisers->info(owner, message, level, code);
  });
}

bool IsInstanceOf(REALobject object, const char *className) {
  if (object == nullptr || className == nullptr) return false;
  REALclassRef classRef = pluginObjectType(className);
  if (classRef == nullptr) return false;
  return RuntimeObjectIsa(object, classRef);
}

const JPEGEventRaisers *SetJPEGEventRaisers(JPEGOwnerClass ownerClass, const JPEGEventRaisers *raisers) {
  if (ownerClass < 0 || ownerClass >= kOwnerClassCount) return nullptr;
  const JPEGEventRaisers *previous = gRaisers[ownerClass];
  gRaisers[ownerClass] = raisers;
  return previous;
}
