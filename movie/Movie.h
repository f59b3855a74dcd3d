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

// A growing byte buffer. Throws std::bad_alloc when it cannot grow; what it
// held is then unchanged.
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
  // Drops the bytes from `size` on (a size beyond the end changes nothing).
  void truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void makeRoom(size_t count);
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The frames are kept as the movie holds them: back to back in one buffer,
// behind room for the atoms that come before them in the file. Building the
// movie writes those atoms into that room and the tables after the last
// frame, so the movie is never assembled in a second buffer (the frames'
// bytes are copied once when added and once more only into the program's
// string); building ends by taking the tables off again.
struct JPEGMovieData {
  int32_t Width = 640;
  int32_t Height = 480;
  int32_t TimeScale = 600;  // time units per second, of the movie and of the track
  double SecondsPerFrame = 1.0;
  MovieBytes movie;              // the head's room, then the frames in the order added
  size_t *frameSizes = nullptr;  // frameCount of them
  size_t frameCount = 0;
  size_t frameCapacity = 0;

  JPEGMovieData() = default;
  ~JPEGMovieData();
  JPEGMovieData(const JPEGMovieData &) = delete;
  JPEGMovieData &operator=(const JPEGMovieData &) = delete;
};

// Appends a copy of `size` bytes as the last frame. Throws std::bad_alloc when
// memory runs out; the frames are then as they were.
void AppendMovieFrame(JPEGMovieData &movie, const uint8_t *bytes, size_t size);

// The instance data the class reserves: one pointer to its JPEGMovieData.
enum : uint64_t { kJPEGMovieDataSize = 8 };

// The record of a JPEGMovieQKZ object, or none (no object, or a constructor
// that failed).
JPEGMovieData *MovieData(REALobject movie);

// Completes the movie in the record's own buffer and answers true, with its
// bytes in *bytes and *length until EndBuiltMovie; or answers false with the
// reason in *errorText, the record unchanged. Throws std::bad_alloc when the
// tables do not fit in memory.
bool BuildQuickTimeMovie(JPEGMovieData &movie, const uint8_t **bytes, size_t *length, const char **errorText);
// Takes the tables of a built movie off again, so that frames can follow.
void EndBuiltMovie(JPEGMovieData &movie);

// The movie's length for n frames of S bytes in all: 721 + S + 8n.
uint64_t QuickTimeMovieSize(uint64_t frameCount, uint64_t frameBytes);

#endif
