// The class surface of JPEGMovieQKZ: its definition record, the constructor
// and destructor that own the JPEGMovieData, the property accessors, both
// AddFrame methods and BuildMovie.
//
// The instance data is a single pointer: the record holds a growing list of
// frames, which the host's fixed-size instance data could not.
#include <new>

#include "movie/Movie.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/InstanceData.h"
#include "plugin/MemoryBlock.h"
#include "plugin/Registration.h"
#include "plugin/Text.h"

namespace {

const uint32_t kConsoleSafe = 4;
const uint32_t kOrdinaryProperty = 6;

REALclassDefinition MovieClass;
bool MovieClassFilled = false;

JPEGMovieData **MovieSlot(REALobject movie) {
  return InstanceData<JPEGMovieData *, kJPEGMovieDataSize>(movie, &MovieClass);
}

template <class F>
void *Fn(F *function) {
  return reinterpret_cast<void *>(function);
}

// Integer properties keep the low 32 bits of what is assigned and read back
// sign-extended.
int32_t Low32(RBInteger value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

void JPEGMovieConstructor(REALobject self) {
  ExceptionGuard([&] {
    JPEGMovieData **slot = MovieSlot(self);
    if (!slot) return;
    *slot = new JPEGMovieData();
    if (DebugLogEnabled) DebugLogPointers("JPEGMovieConstructor", self, *slot);
  });
}

void JPEGMovieDestructor(REALobject self) {
  ExceptionGuard([&] {
    JPEGMovieData **slot = MovieSlot(self);
    if (!slot) return;
    if (DebugLogEnabled) DebugLogPointers("JPEGMovieDestructor", self, *slot);
    delete *slot;
    *slot = nullptr;
  });
}

RBInteger GetWidth(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? m->Width : 0;
}
void SetWidth(REALobject self, RBInteger, RBInteger value) {
  if (JPEGMovieData *m = MovieData(self)) m->Width = Low32(value);
}
RBInteger GetHeight(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? m->Height : 0;
}
void SetHeight(REALobject self, RBInteger, RBInteger value) {
  if (JPEGMovieData *m = MovieData(self)) m->Height = Low32(value);
}
RBInteger GetTimeScale(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? m->TimeScale : 0;
}
void SetTimeScale(REALobject self, RBInteger, RBInteger value) {
  if (JPEGMovieData *m = MovieData(self)) m->TimeScale = Low32(value);
}
double GetSecondsPerFrame(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? m->SecondsPerFrame : 0.0;
}
void SetSecondsPerFrame(REALobject self, RBInteger, double value) {
  if (JPEGMovieData *m = MovieData(self)) m->SecondsPerFrame = value;
}
double GetDuration(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? static_cast<double>(m->frameCount) * m->SecondsPerFrame : 0.0;
}
RBInteger GetFrameCount(REALobject self, RBInteger) {
  JPEGMovieData *m = MovieData(self);
  return m ? static_cast<RBInteger>(m->frameCount) : 0;
}

// A copy of the viewed bytes as the last frame. Running out of memory throws
// inside the caller's guard, which unwinds the view (and so releases the
// host object) before the exception is reported.
void AppendFrame(JPEGMovieData *m, const DataRef &view) {
  AppendMovieFrame(*m, view.data, view.size > 0 ? static_cast<size_t>(view.size) : 0);
}

void AddFrameString(REALobject self, REALstring image) {
  ExceptionGuard([&] {
    if (!image) {
      RaiseHostException("NilObjectException", "Image String is nil");
      return;
    }
    JPEGMovieData *m = MovieData(self);
    if (!m) return;
    DataRef view(image);
    AppendFrame(m, view);
  });
}

void AddFrameMemoryBlock(REALobject self, REALmemoryBlock image) {
  ExceptionGuard([&] {
    if (!image) {
      RaiseHostException("NilObjectException", "Image MemoryBlock is nil");
      return;
    }
    JPEGMovieData *m = MovieData(self);
    if (!m) return;
    DataRef view(image, true);
    AppendFrame(m, view);
  });
}

REALstring BuildMovie(REALobject self) {
  return ExceptionGuard(static_cast<REALstring>(nullptr), [&]() -> REALstring {
    JPEGMovieData *m = MovieData(self);
    if (!m) return nullptr;
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    const char *problem = "";
    if (!BuildQuickTimeMovie(*m, &bytes, &length, &problem)) {
      RaiseHostException("UnsupportedOperationException", problem);
      return nullptr;
    }
    REALstring movie = REALBuildUnicodeString(bytes, static_cast<int64_t>(length), kREALTextEncodingUnknown);
    EndBuiltMovie(*m);
    // A movie is never empty, so no string means the host could not make one:
    // the program must not take nil for a movie.
    if (!movie) RaiseHostException("OutOfMemoryException", "Failed to allocate memory.");
    return movie;
  });
}

REALproperty MovieProperties[] = {
    {nullptr, "Width", "Integer", kOrdinaryProperty, Fn(&GetWidth), Fn(&SetWidth), 0, nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", kOrdinaryProperty, Fn(&GetHeight), Fn(&SetHeight), 0, nullptr, 0, nullptr, 0,
     nullptr},
    {nullptr, "TimeScale", "Integer", kOrdinaryProperty, Fn(&GetTimeScale), Fn(&SetTimeScale), 0, nullptr, 0, nullptr,
     0, nullptr},
    {nullptr, "SecondsPerFrame", "Double", kOrdinaryProperty, Fn(&GetSecondsPerFrame), Fn(&SetSecondsPerFrame), 0,
     nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Duration", "Double", kOrdinaryProperty, Fn(&GetDuration), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "FrameCount", "Integer", kOrdinaryProperty, Fn(&GetFrameCount), nullptr, 0, nullptr, 0, nullptr, 0,
     nullptr},
};

REALmethodDefinition MovieMethods[] = {
    {Fn(&AddFrameString), nullptr, "AddFrame(Image as String)", kConsoleSafe, 0, nullptr},
    {Fn(&AddFrameMemoryBlock), nullptr, "AddFrame(Image as MemoryBlock)", kConsoleSafe, 0, nullptr},
    {Fn(&BuildMovie), nullptr, "BuildMovie as String", kConsoleSafe, 0, nullptr},
};

}  // namespace

JPEGMovieData *MovieData(REALobject movie) {
  JPEGMovieData **slot = MovieSlot(movie);
  return slot ? *slot : nullptr;
}

// Filled once: registration changes the record (flags, dataSize, version) and
// the host writes forSystemUse into it, and the class code reads it back.
REALclassDefinition *MovieClassDefinition(void) {
  if (MovieClassFilled) return &MovieClass;
  MovieClass = {};
  MovieClass.version = kCurrentREALControlVersion;
  MovieClass.name = "JPEGMovieQKZ";
  MovieClass.superName = nullptr;
  MovieClass.dataSize = kJPEGMovieDataSize;
  MovieClass.constructor = Fn(&JPEGMovieConstructor);
  MovieClass.destructor = Fn(&JPEGMovieDestructor);
  MovieClass.properties = MovieProperties;
  MovieClass.propertyCount = sizeof MovieProperties / sizeof MovieProperties[0];
  MovieClass.methods = MovieMethods;
  MovieClass.methodCount = sizeof MovieMethods / sizeof MovieMethods[0];
  MovieClass.mFlags = kConsoleSafe;
  MovieClass.sharedProperties = &DebuggingProperty;
  MovieClass.sharedPropertyCount = 1;
  MovieClassFilled = true;
  return &MovieClass;
}
