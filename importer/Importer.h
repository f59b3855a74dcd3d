// JPEGImporterQKZ: the class as the host sees it, and the steps of a decode
// that the class's methods, the one-call readers and the destructor share.
#ifndef QKZ_IMPORTER_IMPORTER_H
#define QKZ_IMPORTER_IMPORTER_H

#include "importer/ImporterRecord.h"

// Construction and destruction of a record: used on an object's record by the
// class and on a bare record by the one-call readers.
void _JPEGConstructor(JPEGDecompresssClassData *record);
void _JPEGDestructor(REALobject object, JPEGDecompresssClassData *record);

// The decode steps. `object` may be none for a bare record: no events are
// raised then.
bool _InitJPEG(REALobject object, JPEGDecompresssClassData *record);
void FinishJPEG(REALobject object, JPEGDecompresssClassData *record, bool quiet);
void RunImport(REALobject object, JPEGDecompresssClassData *record);

// LoopJPEG's answers.
enum : int64_t {
  kLoopRowDelivered = 0,
  kLoopNoRow = 1,
  kLoopCodecError = 2,
  kLoopNotOpen = 3,
  kLoopHeaderOnly = 4,
};
// One scanline. *raised tells whether a host exception was raised instead (the
// answer is then kLoopRowDelivered, as the method answers, but a loop of our
// own must stop).
int64_t LoopJPEG(REALobject object, JPEGDecompresssClassData *record, bool *raised);

// Output preparation after jpeg_start_decompress: resolve ModeAuto and
// ModeAutoByRow from the file's colour space, then make what Mode delivers into.
void ResolveAutomaticMode(JPEGDecompresssClassData *record);
// What the output of Mode takes, from the codec's output size: false, with
// the reason in `why`, when no output of that mode and size can be had, or it
// needs more than the machine's physical memory. The output lives in the
// host, which refuses what it cannot make; the codec's own limit has no part.
enum { kOutputFailureTextSize = 200 };
bool OutputFits(const JPEGDecompresssClassData *record, int64_t *bytes, char *why, size_t whySize);
// Opens the picture writer or makes the output block for Mode, once
// OutputFits; false, with the reason in `why`, when the output cannot be had.
bool PrepareOutput(JPEGDecompresssClassData *record, char *why, size_t whySize);

// The messages of the codec: clearing releases the record's three texts and
// those waiting in errorInfo; publishing moves the waiting ones into the record.
void ClearImportMessages(JPEGDecompresssClassData *record);
void PublishImportMessages(JPEGDecompresssClassData *record);

// The HeadersRead event: whether the program implements it, and its answer.
bool HasHeadersReadEvent(REALobject object);
bool RaiseHeadersReadEvent(REALobject object);

#endif
