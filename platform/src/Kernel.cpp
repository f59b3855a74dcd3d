// Kernel calls of the layer: debugger output, the tick count, heap blocks and
// the dynamic-library lookup that hands out the layer's own GDI+ entry points.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "qkz_platform.h"

// The GDI+ flat calls, defined in Gdiplus.cpp. They are reached through
// GetProcAddress only, as on Windows, so they have no public declaration.
namespace qkzplatform {
namespace detail {
GpStatus WINAPI GdipBitmapLockBits(GpBitmap *bitmap, const GpRect *rect, UINT flags, Gdiplus::PixelFormat format,
                                   Gdiplus::BitmapData *lockedData);
GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap *bitmap, Gdiplus::BitmapData *lockedData);
GpStatus WINAPI GdipGetImagePixelFormat(GpImage *image, Gdiplus::PixelFormat *format);
}  // namespace detail
}  // namespace qkzplatform

// A module handle is the address of one of these.
struct HINSTANCE__ {
  int unused;
};

namespace {

// ---------------------------------------------------------------------------
// Debugger output. Nobody may ever take what is kept (a tool with logging on),
// so the oldest entries are dropped once the kept text passes a bound that no
// test comes near.
constexpr size_t kDebugKeepBytes = 64u << 20;

struct DebugOutput {
  std::mutex mutex;
  std::deque<std::string> entries;
  size_t bytes = 0;
  bool echo = false;
};

DebugOutput &Debug() {
  static DebugOutput *d = new DebugOutput;  // never destroyed: usable from static destructors
  return *d;
}

// ---------------------------------------------------------------------------
// Clock. Driven while `clockDriven` is set: `clockValue` is then the answer,
// and each answer moves it on by `clockStep`.
std::mutex clockMutex;
bool clockDriven = false;
DWORD clockValue = 0;
DWORD clockStep = 0;

DWORD SystemTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // the low 32 bits: wraps as the Windows count does
}

// ---------------------------------------------------------------------------
// Heap blocks. Live blocks are registered so that freeing something that is
// not a live block fails as on Windows (answering the block) instead of
// corrupting the heap.
std::mutex heapMutex;
std::unordered_set<void *> &HeapBlocks() {
  static auto *s = new std::unordered_set<void *>;
  return *s;
}

// ---------------------------------------------------------------------------
// Libraries. The module handle of "Gdiplus" is the address of this object.
HINSTANCE__ gdiplusModule{0};
std::atomic<bool> gdiplusAvailable{true};
std::atomic<int> gdiplusRequests{0};
// The three entry points, and whether each is hidden from GetProcAddress.
enum GdiplusEntry { kLockBits, kUnlockBits, kGetImagePixelFormat, kGdiplusEntries };
const char *const kGdiplusEntryNames[kGdiplusEntries] = {"GdipBitmapLockBits", "GdipBitmapUnlockBits",
                                                         "GdipGetImagePixelFormat"};
std::atomic<bool> gdiplusEntryHidden[kGdiplusEntries] = {};

int FindGdiplusEntry(const char *name) {
  for (int i = 0; i < kGdiplusEntries; ++i)
    if (strcmp(name, kGdiplusEntryNames[i]) == 0) return i;
  return -1;
}

// Function pointers of every type pass through FARPROC, as on Windows; the
// detour through void (*)(void) says the cast is meant.
template <typename F>
FARPROC AsProc(F *f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(f));
}

bool IsGdiplusName(const char *name) {
  return strcasecmp(name, "gdiplus") == 0 || strcasecmp(name, "gdiplus.dll") == 0;
}

}  // namespace

extern "C" {

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  DebugOutput &d = Debug();
  try {
    std::string entry(text);
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.echo) {
      std::string line = entry + "\n";
      // One write per entry, so concurrent entries do not interleave.
      ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
    }
    d.bytes += entry.size();
    d.entries.push_back(std::move(entry));
    while (d.bytes > kDebugKeepBytes && d.entries.size() > 1) {
      d.bytes -= d.entries.front().size();
      d.entries.pop_front();
    }
  } catch (...) {
    // Out of memory: the message is lost, as a debugger that is not listening
    // would lose it. Nothing may unwind into the caller.
  }
}

DWORD WINAPI GetTickCount(void) {
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (clockDriven) {
      const DWORD now = clockValue;
      clockValue += clockStep;  // unsigned: wraps at 2^32
      return now;
    }
  }
  return SystemTicks();
}

// Size 0 answers a valid block of its own (one byte behind it), as a fixed
// Windows block of size 0 is valid and must be freed.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  size_t n = bytes == 0 ? 1 : bytes;
  void *p = (flags & GMEM_ZEROINIT) ? calloc(1, n) : malloc(n);
  if (p == nullptr) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(heapMutex);
    HeapBlocks().insert(p);
  } catch (...) {
    free(p);
    return nullptr;
  }
  return p;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(heapMutex);
    if (HeapBlocks().erase(block) == 0) return block;  // not a live block: failure
  }
  free(block);
  return nullptr;
}

// Only the physical memory is known here; the page file and the address space
// are reported as the physical memory too, and the load as 0.
BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) return 0;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  const long available = sysconf(_SC_AVPHYS_PAGES);
  const DWORDLONG total = static_cast<DWORDLONG>(pages) * static_cast<DWORDLONG>(pageSize);
  status->dwMemoryLoad = 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available > 0 ? static_cast<DWORDLONG>(available) * static_cast<DWORDLONG>(pageSize) : 0;
  status->ullTotalPageFile = total;
  status->ullAvailPageFile = status->ullAvailPhys;
  status->ullTotalVirtual = total;
  status->ullAvailVirtual = status->ullAvailPhys;
  status->ullAvailExtendedVirtual = 0;
  return 1;
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (name == nullptr) return nullptr;
  if (!IsGdiplusName(name)) return nullptr;
  gdiplusRequests.fetch_add(1);
  if (!gdiplusAvailable.load()) return nullptr;
  return &gdiplusModule;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (module != &gdiplusModule || name == nullptr) return nullptr;
  // Names below 0x10000 are ordinals on Windows, not text; none is known here.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000u) return nullptr;
  using namespace qkzplatform::detail;
  const int entry = FindGdiplusEntry(name);
  if (entry < 0 || gdiplusEntryHidden[entry].load()) return nullptr;
  switch (entry) {
    case kLockBits: return AsProc(&GdipBitmapLockBits);
    case kUnlockBits: return AsProc(&GdipBitmapUnlockBits);
    default: return AsProc(&GdipGetImagePixelFormat);
  }
}

}  // extern "C"

namespace qkzplatform {

std::vector<std::string> TakeDebugOutput() {
  DebugOutput &d = Debug();
  std::lock_guard<std::mutex> lock(d.mutex);
  std::vector<std::string> out(std::make_move_iterator(d.entries.begin()), std::make_move_iterator(d.entries.end()));
  d.entries.clear();
  d.bytes = 0;
  return out;
}

void ClearDebugOutput() {
  DebugOutput &d = Debug();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.entries.clear();
  d.bytes = 0;
}

void SetDebugEcho(bool toStandardError) {
  DebugOutput &d = Debug();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.echo = toStandardError;
}

void SetTickCount(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(clockMutex);
  clockDriven = true;
  clockValue = milliseconds;
}

// Advancing a clock that follows the system starts driving it from the
// system's current count.
void AdvanceTickCount(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(clockMutex);
  if (!clockDriven) {
    clockDriven = true;
    clockValue = SystemTicks();
  }
  clockValue += milliseconds;  // unsigned: wraps at 2^32
}

void SetTickStep(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(clockMutex);
  clockStep = milliseconds;
}

void UseSystemClock() {
  std::lock_guard<std::mutex> lock(clockMutex);
  clockDriven = false;
  clockStep = 0;
}

void SetGdiplusAvailable(bool available) { gdiplusAvailable.store(available); }

void SetGdiplusEntryAvailable(const char *name, bool available) {
  const int entry = name == nullptr ? -1 : FindGdiplusEntry(name);
  if (entry >= 0) gdiplusEntryHidden[entry].store(!available);
}

int GdiplusLoadRequests() { return gdiplusRequests.load(); }

}  // namespace qkzplatform
