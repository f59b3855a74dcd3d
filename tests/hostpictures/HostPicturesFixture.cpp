/*
 * Gives each test its own simulated host and checks afterwards that nothing was left behind. Start
 * builds the host and records how many objects it has alive, and TearDown compares the count at
 * the end with that record and the noted misuses with the number the test announced. Pattern
 * depends on nothing but its arguments, so a test can fill a picture and later work out each
 * expected pixel without keeping a copy.
 */
#include "HostPicturesFixture.h"

#include <string>

namespace hostpictures {

const char *const kConstructor = "Constructor(width as integer, height as integer)";
const char *const kMaskGetter = "Mask(create As Boolean = True) As Picture";
const char *const kMaskSetter = "Mask(assigns newMask As Picture)";
const char *const kBestRepresentation =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";
const char *const kDrawDouble =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, sx as Double = 0, sy as "
    "Double = 0, sw as Double = -10000, sh as Double = -10000)";
const char *const kDrawInteger =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, sx as Integer = 0, sy as "
    "Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";

// A test may call this again for another kind or version. The record of live objects is then taken
// anew, so TearDown judges the last host alone.
void HostPictures::Start(qkzhost::HostKind kind, double version) {
  host.reset();
  qkzhost::HostConfig config;
  config.kind = kind;
  config.version = version;
  host.emplace(config);
  objectsAtStart = host->liveObjects();
}

void HostPictures::TearDown() {
  if (host) {
    host->takeException();
    EXPECT_EQ(host->liveObjects(), objectsAtStart) << "objects left alive";
    std::string noted;
    for (const std::string &m : host->misuses()) noted += "\n  " + m;
    EXPECT_EQ(host->misuses().size(), expectedMisuses) << "misuses of the host:" << noted;
  }
  host.reset();
}

qkzhost::ObjectRef HostPictures::Picture(int32_t width, int32_t height, const qkzhost::PictureOptions &options) {
  qkzhost::ObjectRef picture = host->newPicture(width, height, options);
  EXPECT_TRUE(picture);
  return picture;
}

qkzhost::ObjectRef HostPictures::Graphics(REALobject picture) {
  return host->get<qkzhost::ObjectRef>(picture, "Graphics");
}

// Each channel is cut to 8 bits so that none spills into its neighbour. Pattern(1, 2) has red 54,
// green 109 and blue 103: 0xFF366D67.
uint32_t HostPictures::Pattern(int32_t x, int32_t y, uint32_t alpha) {
  return alpha << 24 | (static_cast<uint32_t>(x * 40 + y * 7) & 0xFF) << 16 |
         (static_cast<uint32_t>(y * 50 + 9) & 0xFF) << 8 | (static_cast<uint32_t>(x * 3 + y * 20 + 60) & 0xFF);
}

void HostPictures::FillPattern(REALobject picture, uint32_t alpha) {
  for (int32_t y = 0; y < host->pictureHeight(picture); y++)
    for (int32_t x = 0; x < host->pictureWidth(picture); x++) host->setPixel(picture, x, y, Pattern(x, y, alpha));
}

}  // namespace hostpictures
