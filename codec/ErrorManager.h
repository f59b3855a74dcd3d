// The error manager every codec object of the library carries. It turns the
// JPEG library's errors, warnings and trace messages into host strings and
// into the Error, Warning and Info events of the object that owns the codec
// (an importer, exporter or transformation object), counts problems, and ends
// a fatal library error with a jump back to the method that started the
// library calls.
//
// How an owner uses it:
//   info->owner = object;  info->problemCount = 0;  info->ignoreTooLittleData = ...;
//   InitJPEGErrorManager(&errorManager);
//   cinfo.err = &errorManager;  cinfo.client_data = info;
//   if (setjmp(info->jumpBuffer) == 5) { ...clean up, answer failure... }
//   ...library calls...
// No object with a destructor may live in a frame between the setjmp and the
// library, and locals of the owner's frame that change after setjmp and are
// read after the jump must be volatile or live in a record.
#ifndef QKZ_CODEC_ERROR_MANAGER_H
#define QKZ_CODEC_ERROR_MANAGER_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "PluginInterface.h"
#include "jpeglib.h"

// The value the error exit jumps with.
enum { kJPEGErrorJumpValue = 5 };
// The library's "Application transferred too few scanlines".
enum { kTooLittleDataCode = 69 };
// Size of the buffer messages are formatted into.
enum { kJPEGMessageBufferSize = 200 };

extern const char kJPEGErrorInfoKennung[16];  // "JPEGErrorInfoQKZ", no terminator

struct JPEGErrorInfo {
  char kennung[16];               // "JPEGErrorInfoQKZ" while the record is live
  REALobject owner;               // not held; receives the events
  uint32_t problemCount;          // fatal errors plus warnings since the owner reset it
  uint32_t ignoreTooLittleData;   // not 0: code 69 is ignored completely
  REALstring errorMessage;        // held: the last fatal error
  REALstring warningMessage;      // held: the last text given to output_message
  REALstring infoMessage;         // held: the last text given to emit_message
  jmp_buf jumpBuffer;             // set by the owner right before its library calls
};

// A new zero-filled record with its identity set, or none when memory is short.
JPEGErrorInfo *NewJPEGErrorInfo(void);
// Releases the three strings, clears owner, frees the record and empties
// *place. A record that fails the identity test is left untouched (only the
// place is emptied).
void FreeJPEGErrorInfo(JPEGErrorInfo **place);

// Fills a library error manager with the routines below, trace level 0, no
// message yet, the library's standard message table and no add-on table.
void InitJPEGErrorManager(jpeg_error_mgr *errorManager);

// The routines themselves. The codec object's client_data is its JPEGErrorInfo.
// The library calls them through its error manager's C function pointers.
extern "C" {
void myerror_exit(j_common_ptr cinfo);
void myemit_message(j_common_ptr cinfo, int msg_level);
void myoutput_message(j_common_ptr cinfo);
void myformat_message(j_common_ptr cinfo, char *buffer);
}

// Hand one message to the owner's event of that name: the exporter's, the
// importer's or the transformation's, by the owner's class; nothing for any
// other owner. They run inside library calls, so anything an event throws
// becomes a host exception (Exceptions.h) instead of leaving them.
void RaiseErrorEvent(REALobject owner, REALstring message, RBInteger code);
void RaiseWarningEvent(REALobject owner, REALstring message, RBInteger code);
void RaiseInfoEvent(REALobject owner, REALstring message, RBInteger level, RBInteger code);

// Whether `object` is of the named class (or a subclass); false for no object
// or a class the host does not know.
bool IsInstanceOf(REALobject object, const char *className);

// ---------------------------------------------------------------------------
// The class-specific raisers. Each owner class hands its own to the manager
// when its definition is built; until one does, its objects raise nothing.

// The owner classes in the order the dispatch tests them.
enum JPEGOwnerClass { kOwnerExporter = 0, kOwnerImporter = 1, kOwnerTransformation = 2, kOwnerClassCount = 3 };
extern const char *const kJPEGOwnerClassNames[kOwnerClassCount];  // "JPEGExporterQKZ", ...

struct JPEGEventRaisers {
  void (*error)(REALobject object, REALstring message, RBInteger code);
  void (*warning)(REALobject object, REALstring message, RBInteger code);
  void (*info)(REALobject object, REALstring message, RBInteger level, RBInteger code);
};
// Makes `raisers` the ones called for objects of `ownerClass` (none: raise
// nothing) and answers the ones it replaces, so that a caller that puts in
// its own (a test of the dispatch) can put the class's back. The record must
// outlive its use.
const JPEGEventRaisers *SetJPEGEventRaisers(JPEGOwnerClass ownerClass, const JPEGEventRaisers *raisers);

#endif
