/*
 * Source hands out Load and Find, which stand in for LoadLibrary and GetProcAddress. Load yields a
 * made-up module handle, and Find accepts only that handle and answers with the wrappers here.
 * Each wrapper looks up the system's entry at every call and forwards to it, except for a lock
 * that a refusal answers first. The settings and counts are globals shared by all users, so they
 * carry over until Reset.
 */
#include "GdiplusDouble.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace gdiplusdouble {

namespace {

typedef Gdiplus::GpStatus(WINAPI *LockCall)(Gdiplus::GpBitmap *, const Gdiplus::GpRect *, UINT, Gdiplus::PixelFormat,
                                            Gdiplus::BitmapData *);
typedef Gdiplus::GpStatus(WINAPI *UnlockCall)(Gdiplus::GpBitmap *, Gdiplus::BitmapData *);
typedef Gdiplus::GpStatus(WINAPI *FormatCall)(Gdiplus::GpImage *, Gdiplus::PixelFormat *);

std::map<std::pair<Gdiplus::PixelFormat, UINT>, Gdiplus::Status> gRefusals;
std::set<std::string> gMissing;
std::map<Gdiplus::GpBitmap *, int> gLocks;
bool gLoadable = true;
int gLoadRequests = 0;

// The system's own entry, found the ordinary way.
FARPROC SystemEntry(const char *name) { return GetProcAddress(LoadLibraryA("Gdiplus"), name); }

template <typename Call>
Call System(const char *name) {
  return reinterpret_cast<Call>(reinterpret_cast<void *>(SystemEntry(name)));
}

Gdiplus::GpStatus WINAPI LockBits(Gdiplus::GpBitmap *bitmap, const Gdiplus::GpRect *rect, UINT mode,
                                  Gdiplus::PixelFormat format, Gdiplus::BitmapData *data) {
  // The exact mode wins over the any-mode entry under 0. Modes are compared whole, not as bits: a
  // refusal for mode 1 leaves a lock in mode 3 alone.
  for (UINT key : {mode, 0u}) {
    auto refused = gRefusals.find({format, key});
    if (refused != gRefusals.end()) return refused->second;
  }
  Gdiplus::GpStatus status = System<LockCall>("GdipBitmapLockBits")(bitmap, rect, mode, format, data);
  if (status == Gdiplus::Ok) ++gLocks[bitmap];
  return status;
}

Gdiplus::GpStatus WINAPI UnlockBits(Gdiplus::GpBitmap *bitmap, Gdiplus::BitmapData *data) {
  Gdiplus::GpStatus status = System<UnlockCall>("GdipBitmapUnlockBits")(bitmap, data);
  // The lookup may insert a zero count, and a count never drops below zero, even for a lock taken
  // before Reset.
  if (status == Gdiplus::Ok && gLocks[bitmap] > 0) --gLocks[bitmap];
  return status;
}

Gdiplus::GpStatus WINAPI PixelFormatOf(Gdiplus::GpImage *image, Gdiplus::PixelFormat *format) {
  return System<FormatCall>("GdipGetImagePixelFormat")(image, format);
}

// Any address serves as the module: only Find looks at it.
int gModule;

HMODULE WINAPI Load(LPCSTR name) {
  // Counted before the checks, so failed loads count too.
  ++gLoadRequests;
  if (!gLoadable || std::strcmp(name, "Gdiplus") != 0) return nullptr;
  return reinterpret_cast<HMODULE>(&gModule);
}

FARPROC WINAPI Find(HMODULE module, LPCSTR name) {
  if (module != reinterpret_cast<HMODULE>(&gModule) || gMissing.count(name)) return nullptr;
  void *entry = nullptr;
  if (std::strcmp(name, "GdipBitmapLockBits") == 0) entry = reinterpret_cast<void *>(&LockBits);
  if (std::strcmp(name, "GdipBitmapUnlockBits") == 0) entry = reinterpret_cast<void *>(&UnlockBits);
  if (std::strcmp(name, "GdipGetImagePixelFormat") == 0) entry = reinterpret_cast<void *>(&PixelFormatOf);
  return reinterpret_cast<FARPROC>(entry);
}

}  // namespace

void Reset() {
  gRefusals.clear();
  gMissing.clear();
  gLocks.clear();
  gLoadable = true;
  gLoadRequests = 0;
}

void Refuse(Gdiplus::PixelFormat format, UINT mode, Gdiplus::Status status) {
  // Ok is never stored, and only the exact key is erased: Ok for mode 0 leaves a refusal for mode
  // 1 standing.
  if (status == Gdiplus::Ok)
    gRefusals.erase({format, mode});
  else
    gRefusals[{format, mode}] = status;
}

// Acts on later Find calls only; pointers already handed out keep working.
void SetEntryMissing(const char *name, bool missing) {
  if (missing)
    gMissing.insert(name);
  else
    gMissing.erase(name);
}

void SetLoadable(bool loadable) { gLoadable = loadable; }
int LoadRequests() { return gLoadRequests; }

bool IsLocked(Gdiplus::GpBitmap *bitmap) {
  auto it = gLocks.find(bitmap);
  // An entry may remain with a count of zero after unlocking, so presence alone does not mean
  // locked.
  return it != gLocks.end() && it->second > 0;
}

GdiplusSource Source() { return {&Load, &Find}; }

}  // namespace gdiplusdouble
