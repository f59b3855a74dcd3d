// JPEGMovieQKZ: JPEG frames collected one by one and written out as the bytes
// of a QuickTime movie with one Motion-JPEG video track. The frames are never
// decoded or checked; each goes into the movie as it was added.
#ifndef QKZ_MOVIE_MOVIE_H
#define QKZ_MOVIE_MOVIE_H

#include <stddef.h>
#include <stdint.h>

#include "PluginInterface.h"

// The plug-in exports REALPluginMain alone; instantiations of the standard
// containers would be exported with it (the standard library's templates keep
// default visibility), so the movie keeps its bytes in plain buffers.

// One frame: its own copy of the bytes added (none for an empty frame).
struct MovieFrame {
  uint8_t *bytes;
  size_t size;
};

struct JPEGMovieData {
  int32_t Width = 640;
  int32_t Height = 480;
  int32_t TimeScale = 600;  // time units per second, of the movie and of the track
  double SecondsPerFrame = 1.0;
  MovieFrame *frames = nullptr;  // in the order added, frameCount of them
  size_t frameCount = 0;
  size_t frameCapacity = 0;

  JPEGMovieData() = default;
  ~JPEGMovieData();  // frees the frames
  JPEGMovieData(const JPEGMovieData &) = delete;
  JPEGMovieData &operator=(const JPEGMovieData &) = delete;
};

// Appends a copy of `size` bytes as the last frame. Throws std::bad_alloc when
// memory runs out; the frames are then as they were.
void AppendMovieFrame(JPEGMovieData &movie, const uint8_t *bytes, size_t size);

// A growing byte buffer for the movie being written. Throws std::bad_alloc
// when it cannot grow.
class MovieBytes {
 public:
  MovieBytes() = default;
  ~MovieBytes();
  MovieBytes(const MovieBytes &) = delete;
  MovieBytes &operator=(const MovieBytes &) = delete;

  void reserve(size_t capacity);
  void append(const void *bytes, size_t count);
  void appendZeros(size_t count);
  void clear() { size_ = 0; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void makeRoom(size_t count);
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The instance data the class reserves: one pointer to its JPEGMovieData.
enum : uint64_t { kJPEGMovieDataSize = 8 };

// The record of a JPEGMovieQKZ object, or none (no object, or a constructor
// that failed).
JPEGMovieData *MovieData(REALobject movie);

// Writes the whole movie into `out` (replacing what it held) in one pass and
// answers true; or answers false with the reason in *errorText, `out` then
// empty. Throws std::bad_alloc when the output cannot be allocated.
bool BuildQuickTimeMovie(const JPEGMovieData &movie, MovieBytes &out, const char **errorText);

// The movie's length for n frames of S bytes in all: 721 + S + 8n.
uint64_t QuickTimeMovieSize(uint64_t frameCount, uint64_t frameBytes);

#endif
