// The rules of the exporter's operations, in one place.
//
// Program code runs inside every export: the Error, Warning, Info and
// GetRowData events and every yield. It may release the exporter or the block
// it handed in, change the exporter's properties, resize or replace the block,
// install another codec table, or start another export on the same exporter.
// So each export runs inside an ExportOperation, which
//   - holds the exporter and the caller's memory block for the length of the
//     export, so that a program that lets go of them there ends them after
//     the export, never under the codec;
//   - keeps the state of an export that another one interrupts: an export
//     started from an event or a yield of this one arms the jump target for
//     its own encoder, counts its own problems and collects its own texts, and
//     when it is over this one finds its jump target, count and texts as it
//     left them.
// What the encoder itself takes as the export starts (a copy of the codec
// table) and looks up again before each row (the block's address and size)
// is said in Encode.cpp, where it is used.
//
// Lives in the method frame, which a codec error never leaves.
#ifndef QKZ_EXPORTER_EXPORT_OPERATION_H
#define QKZ_EXPORTER_EXPORT_OPERATION_H

#include <setjmp.h>
#include <stdint.h>

#include "codec/ErrorManager.h"
#include "plugin/References.h"

class ExportOperation {
 public:
  ExportOperation(REALobject exporter, JPEGErrorInfo *info, REALmemoryBlock block);
  ~ExportOperation();
  ExportOperation(const ExportOperation &) = delete;
  ExportOperation &operator=(const ExportOperation &) = delete;

 private:
  // Declared first, so they are let go last: the exporter may end when its
  // hold goes, after the interrupted export's state is back in its record.
  HeldObject exporter_;
  HeldObject block_;
  JPEGErrorInfo *info_;
  jmp_buf jumpBuffer_;
  uint32_t problemCount_ = 0;
  REALstring errorMessage_ = nullptr, warningMessage_ = nullptr, infoMessage_ = nullptr;
};

#endif
