// Debugger output, the tick count, heap blocks and the library lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qkz_platform.h"

namespace {

TEST(DebugOutput, KeepsEachCallAsOneEntryWithoutLineEnd) {
  // The kept entries are shared by the whole process, so whatever earlier tests left has to go
  // first.
  qkzplatform::ClearDebugOutput();
  OutputDebugStringA("QKZ Debug: first");
  OutputDebugStringA("");
  OutputDebugStringA("two\nlines");
  std::vector<std::string> got = qkzplatform::TakeDebugOutput();
  // An empty string still makes an entry, and a line break inside the text does not split it.
  EXPECT_EQ(got, (std::vector<std::string>{"QKZ Debug: first", "", "two\nlines"}));
  EXPECT_TRUE(qkzplatform::TakeDebugOutput().empty());  // taking forgets
}

TEST(DebugOutput, ConcurrentWritersLoseNothing) {
  qkzplatform::ClearDebugOutput();
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // The temporary string lives until the call returns, so the pointer is valid just that long.
      // t is captured by value because the loop changes it while threads run.
      for (int i = 0; i < kEach; ++i) OutputDebugStringA(("t" + std::to_string(t) + " " + std::to_string(i)).c_str());
    });
  // All writers must be finished before the output is taken, or late entries would be missing from
  // the 4000 expected.
  for (auto &th : threads) th.join();
  std::vector<std::string> got = qkzplatform::TakeDebugOutput();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  // Per writer, its entries are all there and in its own order.
  std::vector<int> next(kThreads, 0);
  for (const std::string &e : got) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(e.c_str(), "t%d %d", &t, &i), 2) << e;
    // Fatal on purpose: t indexes next below.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Writers may interleave freely, but each one's numbers must run 0, 1, 2 and so on. Together
    // with the total, this rules out lost, doubled and reordered entries.
    EXPECT_EQ(i, next[t]++);
  }
}

// Runs `body` with standard error going into a pipe; answers what was written.
std::string CaptureStderr(void (*body)()) {
  // The pipe is read after body has returned, so body must write less than the pipe can hold, or
  // it would block for good. Being a plain function pointer, body can be a lambda without
  // captures.
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Leaves descriptor 2 as this function's one write end. Restoring standard error then closes it,
  // which lets the read loop reach the end of the data.
  close(fds[1]);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buf[256];
  // If some other process still held the write end, a blocking read would hang here; this way it
  // fails and ends the loop.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(DebugOutput, EchoesToStandardErrorOnlyWhenAsked) {
  qkzplatform::ClearDebugOutput();
  std::string quiet = CaptureStderr([] { OutputDebugStringA("not echoed"); });
  EXPECT_EQ(quiet, "");
  std::string loud = CaptureStderr([] {
    qkzplatform::SetDebugEcho(true);
    OutputDebugStringA("echoed");
    OutputDebugStringA("again");
    // The echo setting is global, so it is switched off again before later tests write.
    qkzplatform::SetDebugEcho(false);
  });
  // The echo adds a line end to each entry; the kept entries below have none.
  EXPECT_EQ(loud, "echoed\nagain\n");
  // Echoed entries are still kept.
  std::vector<std::string> kept = qkzplatform::TakeDebugOutput();
  EXPECT_EQ(kept, (std::vector<std::string>{"not echoed", "echoed", "again"}));
}

uint32_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying, then cut to 32, so it wraps at the same point as a
  // 32-bit tick count.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

TEST(TickCount, DrivenClockHoldsAdvancesAndWraps) {
  qkzplatform::SetTickCount(0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);  // held, not running
  qkzplatform::AdvanceTickCount(0x0F);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
  // 0xFFFFFFFF + 0x21 wraps to 0x20.
  qkzplatform::AdvanceTickCount(0x21);
  EXPECT_EQ(GetTickCount(), 0x20u);
  // The driven clock is global; without this release, later tests would read a stopped clock.
  qkzplatform::UseSystemClock();
}

TEST(TickCount, SteppedClockMovesWithEachReadingAndWraps) {
  qkzplatform::SetTickCount(0xFFFFFFF0u);
  // A reading answers the current value and then adds the step: 0xFFFFFFF0, 0xFFFFFFFA, then 4
  // after the wrap. That leaves 14, and advancing by 100 gives 114 = 0x72.
  qkzplatform::SetTickStep(10);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFAu);
  EXPECT_EQ(GetTickCount(), 0x4u);
  qkzplatform::AdvanceTickCount(100);
  EXPECT_EQ(GetTickCount(), 0x72u);
  qkzplatform::UseSystemClock();
  qkzplatform::SetTickCount(7);
  EXPECT_EQ(GetTickCount(), 7u);
  EXPECT_EQ(GetTickCount(), 7u) << "releasing the clock ends the step";
  qkzplatform::UseSystemClock();
}

TEST(TickCount, FollowsTheMonotonicClockWhenReleased) {
  qkzplatform::SetTickCount(MonotonicMs() + 0x40000000u);  // far from the system's count
  qkzplatform::UseSystemClock();
  uint32_t before = MonotonicMs();
  uint32_t ticks = GetTickCount();
  uint32_t after = MonotonicMs();
  // Unsigned differences stay right across a wrap. A tick count earlier than before would turn
  // into a huge number and fail.
  EXPECT_LE(ticks - before, after - before);  // between the two readings, modulo 2^32
  // Advancing a free clock starts from the system's count.
  qkzplatform::AdvanceTickCount(100000);
  uint32_t driven = GetTickCount();
  // Taking off before and the 100000 leaves the time between the first reading and the advance,
  // which cannot exceed the time passed by now.
  EXPECT_LE(driven - (before + 100000u), MonotonicMs() - before);
  qkzplatform::UseSystemClock();
}

TEST(GlobalMemory, ZeroInitAndFree) {
  // Dirty the heap with a block of the same size first, so zeros are not luck.
  void *dirty = GlobalAlloc(GMEM_FIXED, 4096);
  ASSERT_NE(dirty, nullptr);
  memset(dirty, 0xA5, 4096);
  // GlobalFree answers null for success and the block itself for failure.
  EXPECT_EQ(GlobalFree(dirty), nullptr);
  unsigned char *p = static_cast<unsigned char *>(GlobalAlloc(GPTR, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalFree(p), nullptr);
}

TEST(GlobalMemory, ZeroSizeIsAValidBlockAndBadFreesFail) {
  void *p = GlobalAlloc(GMEM_ZEROINIT, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GlobalFree(p), nullptr);
  // The block is gone, so the call has to know its own live blocks by address and cannot rely on
  // reading the memory behind p.
  EXPECT_EQ(GlobalFree(p), p);  // a second free fails, answering the block
  int local = 0;
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(Libraries, GdiplusByNameOnly) {
  struct Case {
    const char *name;
    bool found;
  } cases[] = {{"Gdiplus", true},  {"gdiplus.dll", true}, {"GDIPLUS.DLL", true}, {"GdiPlus", true},
               {"Gdiplus.dl", false}, {"Gdiplus2", false}, {"kernel32", false},  {"", false}};
  for (const Case &c : cases) {
    // The counter runs on for the whole process, so the test compares differences and not totals.
    int before = qkzplatform::GdiplusLoadRequests();
    HMODULE m = LoadLibraryA(c.name);
    EXPECT_EQ(m != nullptr, c.found) << c.name;
    EXPECT_EQ(qkzplatform::GdiplusLoadRequests() - before, c.found ? 1 : 0) << c.name;
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

  qkzplatform::SetGdiplusAvailable(false);
  int before = qkzplatform::GdiplusLoadRequests();
  EXPECT_EQ(LoadLibraryA("Gdiplus"), nullptr);
  EXPECT_EQ(qkzplatform::GdiplusLoadRequests(), before + 1);  // a refused request still counts
  // Availability is global as well; left off, it would make every later lookup of the library
  // fail.
  qkzplatform::SetGdiplusAvailable(true);
  EXPECT_NE(LoadLibraryA("Gdiplus"), nullptr);
}

TEST(Libraries, GetProcAddressKnowsTheFlatCalls) {
  HMODULE g = LoadLibraryA("Gdiplus");
  ASSERT_NE(g, nullptr);
  EXPECT_NE(GetProcAddress(g, "GdipBitmapLockBits"), nullptr);
  EXPECT_NE(GetProcAddress(g, "GdipBitmapUnlockBits"), nullptr);
  EXPECT_NE(GetProcAddress(g, "GdipGetImagePixelFormat"), nullptr);
  EXPECT_EQ(GetProcAddress(g, "GdipCreateBitmapFromScan0"), nullptr);
  EXPECT_EQ(GetProcAddress(g, "gdipbitmaplockbits"), nullptr);  // entry names are exact
  // GetProcAddress takes a very small pointer value as an ordinal. It must be sorted out before
  // any string compare, which would read from address 3.
  EXPECT_EQ(GetProcAddress(g, reinterpret_cast<LPCSTR>(uintptr_t{3})), nullptr);  // an ordinal
  EXPECT_EQ(GetProcAddress(nullptr, "GdipBitmapLockBits"), nullptr);
  int notAModule = 0;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "GdipBitmapLockBits"), nullptr);
}

TEST(Libraries, EntryPointsCanBeHiddenOneByOne) {
  HMODULE g = LoadLibraryA("Gdiplus");
  ASSERT_NE(g, nullptr);
  const char *entries[] = {"GdipBitmapLockBits", "GdipBitmapUnlockBits", "GdipGetImagePixelFormat"};
  for (const char *hidden : entries) {
    SCOPED_TRACE(hidden);
    qkzplatform::SetGdiplusEntryAvailable(hidden, false);
    // Exactly the hidden entry may be missing; the other two must still be found.
    for (const char *e : entries) EXPECT_EQ(GetProcAddress(g, e) != nullptr, strcmp(e, hidden) != 0) << e;
    qkzplatform::SetGdiplusEntryAvailable(hidden, true);
    EXPECT_NE(GetProcAddress(g, hidden), nullptr);
  }
  qkzplatform::SetGdiplusEntryAvailable("GdipCreateBitmapFromScan0", true);  // unknown: still not found
  EXPECT_EQ(GetProcAddress(g, "GdipCreateBitmapFromScan0"), nullptr);
  qkzplatform::SetGdiplusEntryAvailable(nullptr, false);  // ignored
}

// The kernel's own count, read independently from /proc/meminfo (in kB).
TEST(MemoryStatus, TotalPhysicalMemoryIsTheKernelsAndTheSizeFieldIsChecked) {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  uint64_t kilobytes = 0;
  while (meminfo >> label && label != "MemTotal:") meminfo.ignore(1 << 20, '\n');
  // The loop also ends when the file is missing or has no such label, so the label is checked
  // again before the number is read.
  if (label != "MemTotal:" || !(meminfo >> kilobytes)) GTEST_SKIP() << "no /proc/meminfo";
  MEMORYSTATUSEX status{};
  // The caller must fill in dwLength before the call; the zeroed struct further down shows the
  // refusal.
  status.dwLength = sizeof status;
  ASSERT_NE(GlobalMemoryStatusEx(&status), 0);
  // The file counts in units of 1024 bytes, so the byte total is divided down before comparing.
  EXPECT_EQ(status.ullTotalPhys / 1024, kilobytes);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);

  MEMORYSTATUSEX unsized{};
  EXPECT_EQ(GlobalMemoryStatusEx(&unsized), 0) << "dwLength not set";
  // A refused call leaves the struct's zeros in place.
  EXPECT_EQ(unsized.ullTotalPhys, 0u);
  EXPECT_EQ(GlobalMemoryStatusEx(nullptr), 0);
}

}  // namespace
