// Byte views of host strings and memory blocks, memory-block creation, and the
// library's zero-filled allocations.
#include <cstdint>
#include <cstring>
#include <string>

#include "FrameFixture.h"
#include "plugin/MemoryBlock.h"

namespace {

using MemoryBlockTest = FrameTest;

TEST_F(MemoryBlockTest, ViewOfAMemoryBlockCoversItAndHoldsIt) {
  auto block = host.newMemoryBlock(100);
  // The count is read as a baseline, so the checks below compare changes and don't depend on how
  // many references the host starts with.
  int32_t refs = host.referenceCount(block);
  {
    DataRef ref(block.get(), true);
    EXPECT_EQ(ref.size, 100);
    EXPECT_EQ(ref.data, host.memoryBlockData(block));
    EXPECT_EQ(ref.memoryBlock, block.get());
    EXPECT_EQ(ref.string, nullptr);
    EXPECT_EQ(host.referenceCount(block), refs + 1);
    // Releasing early must leave nothing for the destructor to do. The count is checked here and
    // again after the scope ends, so a second unlock by the destructor would show as refs - 1.
    ref.release();
    EXPECT_EQ(ref.data, nullptr);
    EXPECT_EQ(ref.size, 0);
    EXPECT_EQ(ref.memoryBlock, nullptr);
    EXPECT_EQ(host.referenceCount(block), refs);
  }
  EXPECT_EQ(host.referenceCount(block), refs);
  EXPECT_EQ(MemoryBlockPtr(block), host.memoryBlockData(block));
  EXPECT_EQ(MemoryBlockSize(block), 100);
}

TEST_F(MemoryBlockTest, ViewOfAStringHasItsExactBytes) {
  // The explicit length matters because the bytes contain zeros: built from the bare literal, the
  // string would end after FF D8, two bytes instead of ten.
  const std::string bytes("\xFF\xD8\x00\x10JFIF\x00\xE9", 10);
  int64_t before = host.liveStrings();
  DataRef ref;
  {
    auto s = host.newString(bytes, kREALTextEncodingUnknown);
    ref.setString(s);
  }
  EXPECT_EQ(host.liveStrings(), before + 1);  // the view holds the string
  ASSERT_NE(ref.data, nullptr);
  ASSERT_EQ(ref.size, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ref.data), 10), bytes);
  // A view made from something else lets the string go first.
  auto block = host.newMemoryBlock(3);
  // The view was the string's last holder once s left its scope, so switching to the block has to
  // bring the live count back down by one.
  ref.setMemoryBlock(block);
  EXPECT_EQ(host.liveStrings(), before);
  EXPECT_EQ(ref.size, 3);
  EXPECT_EQ(ref.string, nullptr);
}

TEST_F(MemoryBlockTest, ViewMadeAgainFromWhatItHoldsKeepsIt) {
  DataRef ref;
  REALstring rawString = nullptr;
  {
    auto s = host.newString("abc", kREALTextEncodingUTF8);
    rawString = s.get();
    ref.setString(s);
  }
  // Passing the raw pointer adds no reference of the test's own. A setter that released its old
  // string before locking the new one would free it here and then read freed bytes.
  ref.setString(rawString);  // the view holds the only reference
  ASSERT_EQ(ref.size, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ref.data), 3), "abc");

  REALmemoryBlock rawBlock = nullptr;
  {
    auto block = host.newMemoryBlock(8);
    rawBlock = block.get();
    ref.setMemoryBlock(block);
  }
  ref.setMemoryBlock(rawBlock);
  EXPECT_EQ(ref.size, 8);
  EXPECT_EQ(ref.data, host.memoryBlockData(rawBlock));
  // The streamed front() is evaluated only when the check fails, so it is not called on an empty
  // list.
  EXPECT_TRUE(host.misuses().empty()) << host.misuses().front();
}

TEST_F(MemoryBlockTest, ViewsOfNothingAreEmpty) {
  // The cast gives the null pointer a type and so selects the string constructor; the block
  // constructor gets its own null below.
  DataRef none(static_cast<REALstring>(nullptr));
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.size, 0);
  DataRef noBlock(static_cast<REALmemoryBlock>(nullptr), true);
  EXPECT_EQ(noBlock.data, nullptr);
  EXPECT_EQ(noBlock.size, 0);
  // The host's empty string is nil.
  auto empty = host.newString("", kREALTextEncodingUTF8);
  DataRef e(empty.get());
  EXPECT_EQ(e.size, 0);
  EXPECT_EQ(MemoryBlockPtr(nullptr), nullptr);
  EXPECT_EQ(MemoryBlockSize(nullptr), 0);
}

TEST_F(MemoryBlockTest, AnObjectWithoutSizeOrDataGivesAnEmptyView) {
  // A folder item has neither a Size property nor a pointer conversion.
  auto item = host.newFolderItem("/tmp/none.jpg");
  EXPECT_EQ(MemoryBlockSize(item), 0);
  DataRef ref(item.get(), true);
  EXPECT_EQ(ref.data, nullptr);
  EXPECT_EQ(ref.size, 0);
}

const char *NoCString(REALstring) { return nullptr; }

TEST_F(MemoryBlockTest, StringWhoseBytesCannotBeReachedGivesAnEmptyView) {
  // The override has to be in place before the view is made, because it also makes the plug-in
  // forget the entry points it has already looked up.
  OverrideEntry("StringGetCString", reinterpret_cast<void *>(&NoCString));
  DebugLogEnabled = true;
  auto s = host.newString("abc", kREALTextEncodingUTF8);
  DataRef ref(s.get());
  EXPECT_EQ(ref.data, nullptr);
  EXPECT_EQ(ref.size, 0) << "a size without data would send readers to address 0";
  EXPECT_EQ(Lines(), std::vector<std::string>{"QKZ Debug: data is NULL, so size fixed to zero."});
}

TEST_F(MemoryBlockTest, NewMemoryBlock) {
  // Zero is a valid size and gives a real, empty block, unlike the negative sizes below. 65537 is
  // 2^16 + 1, so a size cut to 16 bits would come back as 1.
  for (int64_t count : {0, 1, 1000, 65537}) {
    REALmemoryBlock raw = NewMemoryBlock(count);
    ASSERT_NE(raw, nullptr) << count;
    // Adopting takes over the reference that came with the new block without adding one, which is
    // why the count below is 1 and each pass leaves no live object behind.
    auto block = qkzhost::ObjectRef::adopt(raw);
    EXPECT_TRUE(host.isA(block, "MemoryBlock"));
    EXPECT_EQ(host.memoryBlockSize(block), count);
    EXPECT_EQ(host.referenceCount(block), 1) << "the caller holds the only reference";
    const uint8_t *data = host.memoryBlockData(block);
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(data[i], 0) << i;
  }
  EXPECT_EQ(NewMemoryBlock(-1), nullptr);
  EXPECT_EQ(NewMemoryBlock(INT64_MIN), nullptr);
  EXPECT_FALSE(host.exceptionPending());
}

TEST_F(MemoryBlockTest, MemoryBlockThatCannotBeMadeGivesNoneAndNoException) {
  // Far more than any machine has: the host refuses it.
  EXPECT_EQ(NewMemoryBlock(int64_t{1} << 60), nullptr);
  EXPECT_FALSE(host.exceptionPending());
}

// A host whose instance making raises an exception, yet answers a whole block.
REALobject NewInstanceThatRaises(const char *className) {
  // Real asks the host's own resolver and bypasses the overrides; going through the recording
  // resolver would find this function again and recurse.
  auto newInstance = frame_fixture::Real<PluginNewInstanceProc>("PluginNewInstance");
  REALobject exception = newInstance("RuntimeException");
  frame_fixture::Real<RuntimeRaiseExceptionProc>("RuntimeRaiseException")(exception);
  // Gives back the reference from newInstance once the exception is raised; without this the
  // fixture's object count would not balance.
  frame_fixture::Real<REALUnlockObjectProc>("REALUnlockObject")(exception);
  return newInstance(className);
}

TEST_F(MemoryBlockTest, MemoryBlockWhoseMakingRaisedIsNotHandedOut) {
  OverrideEntry("PluginNewInstance", reinterpret_cast<void *>(&NewInstanceThatRaises));
  // The host did return a usable block, so a null answer shows that the pending exception decides
  // the outcome, not the returned pointer alone.
  EXPECT_EQ(NewMemoryBlock(16), nullptr);
  EXPECT_FALSE(host.exceptionPending()) << "the host's handler took the exception";
  // The block and the exception object are both given back (the fixture counts).
}

TEST_F(MemoryBlockTest, PluginAllocIsZeroFilled) {
  // Sizes of zero and below give null, not an empty allocation, so callers cannot read null as out
  // of memory alone.
  EXPECT_EQ(PluginAlloc(0), nullptr);
  EXPECT_EQ(PluginAlloc(-8), nullptr);
  uint8_t *p = static_cast<uint8_t *>(PluginAlloc(4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 4096);  // the whole block is ours to write
  PluginFreeAndClear(p);
  EXPECT_EQ(p, nullptr);
  // Freeing null must be harmless, since that is what a pointer holds after PluginFreeAndClear.
  PluginFree(nullptr);
}

}  // namespace
