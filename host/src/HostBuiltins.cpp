// The host's own classes (besides pictures): the exception classes,
// MemoryBlock, FolderItem and the application classes; and the host's global
// method "LenB( s as string ) as integer".
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "HostCore.h"
#include "LargeMemory.h"

namespace qkzhost {
namespace impl {

namespace {

// -- Exceptions ----------------------------------------------------------------------

struct ExceptionState {
  // The instance owns one reference to this string: StoreString locks it when it is set and
  // FinalizeException releases it with the object.
  REALstring message;
  RBInteger errorNumber;
};

void FinalizeException(REALobject self) { UnlockString(Data<ExceptionState>(self)->message); }

// Builds a String property over a REALstring kept at a byte offset in the instance data, so one
// helper serves both ExceptionState and FolderState. The offset must come from offsetof on the
// state struct that the class declares as its instanceSize, since nothing here checks it.
BuiltinProperty StringField(const char *name, size_t offset, bool writable) {
  BuiltinProperty p{name, ValueKind::String, nullptr, nullptr};
  p.get = [offset](REALobject self, void *value) {
    REALstring s;
    // The field is known only by its byte offset, so it is copied out rather than read through a
    // typed pointer.
    std::memcpy(&s, static_cast<char *>(BuiltinData(self)) + offset, sizeof s);
    // The reader gets a reference of its own, so the string outlives a later change of the
    // property and the reader has to unlock it.
    LockString(s);
    *static_cast<REALstring *>(value) = s;
    return true;
  };
  // A read-only property keeps the null setter from its initializer.
  if (writable)
    p.set = [offset](REALobject self, const void *value) {
      StoreString(static_cast<char *>(BuiltinData(self)) + offset, *static_cast<const REALstring *>(value));
      return true;
    };
  return p;
}

void DefineExceptions(Host::Impl &host) {
  BuiltinClass base;
  base.name = "RuntimeException";
  base.instanceSize = sizeof(ExceptionState);
  base.finalize = &FinalizeException;
  base.properties.push_back(StringField("Message", offsetof(ExceptionState, message), true));
  BuiltinProperty number{"ErrorNumber", ValueKind::Integer, nullptr, nullptr};
  number.get = [](REALobject self, void *value) {
    *static_cast<RBInteger *>(value) = Data<ExceptionState>(self)->errorNumber;
    return true;
  };
  number.set = [](REALobject self, const void *value) {
    Data<ExceptionState>(self)->errorNumber = *static_cast<const RBInteger *>(value);
    return true;
  };
  base.properties.push_back(std::move(number));
  // The base class goes in before the subclasses that name it as their super class.
  DefineBuiltinClass(host, std::move(base));
  for (const char *name : {"NilObjectException", "OutOfBoundsException", "UnsupportedOperationException",
                           "OutOfMemoryException", "IllegalCastException"}) {
    // Only the two names are set: a subclass adds no state, properties or finalizer to those of
    // RuntimeException.
    BuiltinClass sub;
    sub.name = name;
    sub.superName = "RuntimeException";
    DefineBuiltinClass(host, std::move(sub));
  }
}

// -- MemoryBlock ---------------------------------------------------------------------
// A block always has storage (at least one byte), so that its pointer is never
// nil, even at size 0.

struct BlockState {
  // Owned by the instance, allocated with calloc in Resize and freed there or in FinalizeBlock.
  uint8_t *data;
  RBInteger size;
};

// Largest block the host makes: beyond it, OutOfMemoryException.
constexpr RBInteger kMaxBlockSize = RBInteger(1) << 34;

// Replaces the storage with a zero-filled one of the new size and keeps the contents that fit.
// Growing from 3 to 8 bytes keeps 3 and leaves 5 zeros; shrinking from 8 to 3 keeps the first 3.
// On failure it raises an exception, answers false and leaves the old data and size as they were.
bool Resize(REALobject self, RBInteger size) {
  BlockState *b = Data<BlockState>(self);
  if (size < 0) {
    RaiseException("OutOfBoundsException", "A MemoryBlock cannot have a negative size.");
    return false;
  }
  // The limit itself, 2 to the power 34 or 17179869184 bytes, is still allowed.
  if (size > kMaxBlockSize) {
    RaiseException("OutOfMemoryException", "Not enough memory for the MemoryBlock.");
    return false;
  }
  // The extra byte makes size 0 a request for 1 byte, because calloc(1, 0) may answer null. It is
  // not counted in the size.
  auto *data = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(size) + 1));
  if (!data) {
    RaiseException("OutOfMemoryException", "Not enough memory for the MemoryBlock.");
    return false;
  }
  AdviseHugePages(data, static_cast<size_t>(size) + 1);
  // There is no old storage yet when InitBlock makes the first call.
  if (b->data) std::memcpy(data, b->data, static_cast<size_t>(std::min(size, b->size)));
  // Pointers obtained earlier from BlockPtr or memoryBlockData dangle from here on, even if the
  // size did not change.
  std::free(b->data);
  b->data = data;
  b->size = size;
  return true;
}

// Its address also serves as the mark of a MemoryBlock: IsBuiltinInstance is given it wherever the
// block's data is about to be used.
void InitBlock(REALobject self) { Resize(self, 0); }
void FinalizeBlock(REALobject self) { std::free(Data<BlockState>(self)->data); }

// Called by the plug-in: a failure to make the exception it raises (memory
// short for the exception itself) must not unwind into the plug-in's frame.
void BlockConstructor(REALobject self, RBInteger bytes) {
  try {
    // The object already has its size 0 storage from InitBlock, so constructing is just a resize.
    // Other objects are ignored.
    if (IsBuiltinInstance(self, &InitBlock)) Resize(self, bytes);
  } catch (...) {
  }
}

void *BlockPtr(REALobject self) {
  if (!IsBuiltinInstance(self, &InitBlock)) return nullptr;
  return Data<BlockState>(self)->data;
}

void DefineMemoryBlock(Host::Impl &host) {
  BuiltinClass c;
  c.name = "MemoryBlock";
  c.instanceSize = sizeof(BlockState);
  c.init = &InitBlock;
  c.finalize = &FinalizeBlock;
  BuiltinProperty size{"Size", ValueKind::Integer, nullptr, nullptr};
  size.get = [](REALobject self, void *value) {
    *static_cast<RBInteger *>(value) = Data<BlockState>(self)->size;
    return true;
  };
  // Assigning Size reallocates, so it follows the rules of Resize, and a refused size makes the
  // setter answer false.
  size.set = [](REALobject self, const void *value) { return Resize(self, *static_cast<const RBInteger *>(value)); };
  c.properties.push_back(std::move(size));
  // The cast to void pointer drops the signature, so the function and its declaration text must be
  // changed together.
  c.methods.push_back({"Operator_Convert() As Ptr", reinterpret_cast<void *>(&BlockPtr)});
  c.methods.push_back({"Constructor(bytes as Integer)", reinterpret_cast<void *>(&BlockConstructor)});
  DefineBuiltinClass(host, std::move(c));
}

// -- FolderItem ------------------------------------------------------------------------

struct FolderState {
  REALstring nativePath;  // UTF-8
};

void FinalizeFolder(REALobject self) { UnlockString(Data<FolderState>(self)->nativePath); }

void DefineFolderItem(Host::Impl &host) {
  BuiltinClass c;
  c.name = "FolderItem";
  c.instanceSize = sizeof(FolderState);
  c.finalize = &FinalizeFolder;
  // No setter: the path is written once, by newFolderItem.
  c.properties.push_back(StringField("NativePath", offsetof(FolderState, nativePath), false));
  DefineBuiltinClass(host, std::move(c));
}

// -- Applications ----------------------------------------------------------------------

void DefineApplications(Host::Impl &host) {
  const std::pair<const char *, HostKind> kApps[] = {
      {"Application", HostKind::Desktop}, {"ConsoleApplication", HostKind::Console}, {"WebApplication", HostKind::Web}};
  for (auto &app : kApps) {
    BuiltinClass c;
    c.name = app.first;
    DefineBuiltinClass(host, std::move(c));
    // Relies on DefineBuiltinClass appending to host.classes, so that the last entry is the class
    // just defined. Classes left at -1 are not tied to a host kind.
    host.classes.back()->onlyForKind = static_cast<int>(app.second);
  }
}

// -- Global methods ----------------------------------------------------------------------

RBInteger LenB(REALstring s) {
  StringExistsOrNil(s, "LenB");
  return static_cast<RBInteger>(StringLength(s));
}

}  // namespace

void RegisterCoreClasses(Host::Impl &host) {
  DefineExceptions(host);
  DefineMemoryBlock(host);
  DefineFolderItem(host);
  DefineApplications(host);
}

void *HostGlobalMethod(const std::string &declaration) {
  // The text must match exactly, including spaces and case.
  if (declaration == "LenB( s as string ) as integer") return reinterpret_cast<void *>(&LenB);
  return nullptr;
}

}  // namespace impl

// -- Memory blocks and folder items of Host.h ---------------------------------------------

ObjectRef Host::newMemoryBlock(int64_t size) {
  // Checked before Resize, so that the embedding program gets a HostError instead of a raised
  // OutOfBoundsException.
  if (size < 0) throw HostError("a memory block cannot have a negative size");
  ObjectRef block = ObjectRef::adopt(impl::NewObject("MemoryBlock", false));
  if (!block) throw HostError("no MemoryBlock class");
  beginCall();
  bool ok = impl::Resize(block, size);
  endCall();
  // Thrown only after endCall, so that the begun call is closed first.
  if (!ok) throw HostError("cannot make a memory block of " + std::to_string(size) + " bytes");
  return block;
}

// The pointer stays owned by the block and is valid until the next resize or the end of the
// object.
uint8_t *Host::memoryBlockData(REALobject block) const {
  if (!impl::IsBuiltinInstance(block, &impl::InitBlock)) throw HostError("not a MemoryBlock");
  return impl::Data<impl::BlockState>(block)->data;
}

int64_t Host::memoryBlockSize(REALobject block) const {
  if (!impl::IsBuiltinInstance(block, &impl::InitBlock)) throw HostError("not a MemoryBlock");
  return impl::Data<impl::BlockState>(block)->size;
}

ObjectRef Host::newFolderItem(const std::string &nativePath) {
  ObjectRef item = ObjectRef::adopt(impl::NewObject("FolderItem", true));
  if (!item) throw HostError("no FolderItem class");
  // The field takes over the new string's reference without a further lock, and FinalizeFolder
  // releases it.
  impl::Data<impl::FolderState>(item)->nativePath =
      impl::NewString(nativePath.data(), nativePath.size(), kREALTextEncodingUTF8);
  return item;
}

}  // namespace qkzhost
