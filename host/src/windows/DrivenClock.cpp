// The driven clock of host/include/qkzhost/DrivenClock.h on Windows.
#include "qkzhost/DrivenClock.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace qkzhost {

namespace {

// The driven clock: one millisecond more at every reading.
std::atomic<DWORD> gDrivenTicks{1000};
DWORD WINAPI DrivenTickCount(void) { return gDrivenTicks.fetch_add(1); }

// The import slot through which a module calls KERNEL32's GetTickCount, or
// none. Windows has no switch for its clock, so the slots of the loaded
// modules (the plug-in's copy among them) are pointed at the driven one.
void **TickCountSlot(HMODULE module) {
  auto *base = reinterpret_cast<uint8_t *>(module);
  auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name; ++d) {
    if (_stricmp(reinterpret_cast<const char *>(base + d->Name), "KERNEL32.dll") != 0) continue;
    auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char *>(byName->Name), "GetTickCount") == 0)
        return reinterpret_cast<void **>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void PointSlot(void **slot, void *to) {
  DWORD was;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return;
  *slot = to;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

// The slots pointed at the driven clock, with what they held.
std::vector<std::pair<void **, void *>> gDrivenSlots;

}  // namespace

void DriveTickCount(bool on) {
  for (auto &slot : gDrivenSlots) PointSlot(slot.first, slot.second);
  gDrivenSlots.clear();
  if (!on) return;
  gDrivenTicks = 1000;
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) {
    void **slot = TickCountSlot(modules[i]);
    if (!slot || *slot == reinterpret_cast<void *>(&DrivenTickCount)) continue;
    gDrivenSlots.push_back({slot, *slot});
    PointSlot(slot, reinterpret_cast<void *>(&DrivenTickCount));
  }
}

}  // namespace qkzhost
