// Graphics.DrawPicture by both declarations the plug-in calls: the source
// rectangle scaled into the destination rectangle, clipped to both pictures,
// across representations, with the source's mask and alpha channel.
#include "TestSystem.h"
#include "HostPicturesFixture.h"

#include <functional>
#include <limits>

using namespace hostpictures;
using qkzhost::ObjectRef;
using qkzhost::HostKind;
using qkzhost::PictureOptions;

namespace {

// No pattern pixel can be mistaken for this colour: its green is 0x20, while the rows 0 to 3 that
// these sources use have green 0x09, 0x3B, 0x6D and 0x9F.
constexpr uint32_t kBackground = 0xFF102030;

struct Geometry {
  const char *name;
  int32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
  // Destination rectangle, then source rectangle. A source size of -10000, the declared default,
  // means up to the edge: from sx = 2 in a width of 4 that is 2 pixels.
  double x, y, w, h, sx, sy, sw, sh;
  // The source pixel that lands on destination pixel (x, y); false: untouched.
  std::function<bool(int32_t x, int32_t y, int32_t &sx, int32_t &sy)> from;
};

// The one-line functions use the comma operator to set both coordinates and then return true.
// Scaling takes the source pixel under the centre of the destination pixel: at half the size,
// destination 0 has its centre at 0.5, which is 1.0 in the source, hence 2 * x + 1. At twice the
// size, destination 3 maps to 3.5 / 2 = 1.75, which is pixel 1.
const Geometry kGeometries[] = {
    {"Copy", 3, 2, 3, 2, 0, 0, 3, 2, 0, 0, 3, 2,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) { return sx = x, sy = y, true; }},
    {"TwiceAsLarge", 2, 2, 4, 4, 0, 0, 4, 4, 0, 0, 2, 2,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) { return sx = x / 2, sy = y / 2, true; }},
    {"HalfTheSize", 4, 4, 2, 2, 0, 0, 2, 2, 0, 0, 4, 4,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) { return sx = 2 * x + 1, sy = 2 * y + 1, true; }},
    {"StretchedWide", 2, 2, 6, 2, 0, 0, 6, 2, 0, 0, 2, 2,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) { return sx = x / 3, sy = y, true; }},
    {"PartOfTheSourceAtAnOffset", 4, 4, 4, 4, 1, 2, 2, 2, 2, 1, 2, 2,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) {
       // Columns 1 and 2 and rows 2 and 3 are covered; the picture itself ends at row 3.
       // Destination (1, 2) gets source (2, 1).
       if (x < 1 || x > 2 || y < 2) return false;
       return sx = x + 1, sy = y - 1, true;
     }},
    {"ClippedAtTheTopLeft", 3, 3, 3, 3, -1, -1, 3, 3, 0, 0, 3, 3,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) {
       // The destination spans -1 to 1, so source row and column 0 fall outside and destination 0
       // shows source 1. Clipping must not shift or rescale what remains.
       if (x > 1 || y > 1) return false;
       return sx = x + 1, sy = y + 1, true;
     }},
    {"ClippedAtTheBottomRight", 3, 3, 3, 3, 2, 1, 3, 3, 0, 0, 3, 3,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) {
       // Starting at (2, 1), only column 2 and rows 1 and 2 are inside the destination, and they
       // show source column 0 and rows 0 and 1.
       if (x < 2 || y < 1) return false;
       return sx = x - 2, sy = y - 1, true;
     }},
    {"SourceRectanglePastItsEdge", 2, 2, 4, 2, 0, 0, 4, 2, 0, 0, 4, 2,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) {
       // The scale comes from the rectangle asked for, 4 to 4, and not from the 2 columns that
       // exist. Columns 2 and 3 have no source and stay background instead of being filled by
       // stretching.
       if (x > 1) return false;
       return sx = x, sy = y, true;
     }},
    {"DefaultSourceSizeIsToTheEdge", 4, 3, 2, 2, 0, 0, 2, 2, 2, 1, -10000, -10000,
     [](int32_t x, int32_t y, int32_t &sx, int32_t &sy) { return sx = x + 2, sy = y + 1, true; }},
    {"EmptyDestinationDrawsNothing", 2, 2, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
     [](int32_t, int32_t, int32_t &, int32_t &) { return false; }},
    {"NegativeSizeDrawsNothing", 2, 2, 2, 2, 1, 1, -1, -1, 0, 0, 2, 2,
     [](int32_t, int32_t, int32_t &, int32_t &) { return false; }},
};

// Lets GoogleTest print a failing parameter by its name instead of dumping the bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const Geometry &g) { return out << g.name; }

class Drawing : public HostPictures, public ::testing::WithParamInterface<Geometry> {
 protected:
  // Returns void because the ASSERT macros leave the function with a plain return.
  void Check(bool integerDeclaration) {
    const Geometry &g = GetParam();
    ObjectRef source = Picture(g.sourceWidth, g.sourceHeight);
    FillPattern(source);
    ObjectRef destination = Picture(g.destinationWidth, g.destinationHeight);
    host->fill(destination, kBackground);
    ObjectRef graphics = Graphics(destination);
    ASSERT_TRUE(graphics);
    if (integerDeclaration) {
      // The geometries hold whole numbers only, so the cast drops nothing and both declarations
      // must give the same pixels.
      auto i = [](double v) { return static_cast<RBInteger>(v); };
      Invoke(graphics, kDrawInteger, source, i(g.x), i(g.y), i(g.w), i(g.h), i(g.sx), i(g.sy), i(g.sw), i(g.sh));
    } else {
      Invoke(graphics, kDrawDouble, source, g.x, g.y, g.w, g.h, g.sx, g.sy, g.sw, g.sh);
    }
    // Rectangles that are empty, negative or partly outside are no error: they draw less or
    // nothing, without an exception.
    EXPECT_FALSE(host->exceptionPending());
    for (int32_t y = 0; y < g.destinationHeight; y++)
      for (int32_t x = 0; x < g.destinationWidth; x++) {
        int32_t sx = 0, sy = 0;
        // sx and sy are used only when `from` answers true; otherwise the background must have
        // survived.
        uint32_t want = g.from(x, y, sx, sy) ? Pattern(sx, sy) : kBackground;
        ASSERT_EQ(host->pixel(destination, x, y), want) << "at " << x << ", " << y;
      }
    // Drawing must leave the source as it was.
    for (int32_t y = 0; y < g.sourceHeight; y++)
      for (int32_t x = 0; x < g.sourceWidth; x++) ASSERT_EQ(host->pixel(source, x, y), Pattern(x, y));
  }
};

TEST_P(Drawing, DoubleDeclaration) { Check(false); }
TEST_P(Drawing, IntegerDeclaration) { Check(true); }

// The name becomes part of the test's name, so each geometry needs a unique one made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Host, Drawing, ::testing::ValuesIn(kGeometries),
                         [](const ::testing::TestParamInfo<Geometry> &info) { return info.param.name; });

// ---------------------------------------------------------------------------

TEST_F(HostPictures, DrawingBetweenRepresentations) {
  // Each host has two representations, for pictures with and without alpha
  // (one on a current desktop host): every pair draws the same pixels.
  const struct {
    HostKind kind;
    double version;
  } hosts[] = {{HostKind::Desktop, 2021.03}, {HostKind::Desktop, 2015.0}, {HostKind::Console, 2021.03}};
  for (const auto &h : hosts) {
    Start(h.kind, h.version);
    for (bool fromAlpha : {false, true})
      for (bool toAlpha : {false, true}) {
        SCOPED_TRACE(testing::Message() << h.version << (fromAlpha ? " alpha" : "") << " -> " << (toAlpha ? "alpha" : ""));
        PictureOptions a, b;
        a.alpha = fromAlpha;
        b.alpha = toAlpha;
        ObjectRef source = Picture(5, 4, a);
        // The pattern is opaque, so neither blending nor premultiplying changes a colour and the
        // pixels can be compared exactly, even where the destination has alpha.
        FillPattern(source);
        ObjectRef destination = Picture(5, 4, b);
        Invoke(Graphics(destination), kDrawInteger, source, RBInteger(0), RBInteger(0), RBInteger(5), RBInteger(4),
               RBInteger(0), RBInteger(0), RBInteger(5), RBInteger(4));
        for (int32_t y = 0; y < 4; y++)
          for (int32_t x = 0; x < 5; x++) ASSERT_EQ(host->pixel(destination, x, y), Pattern(x, y)) << x << ", " << y;
      }
  }
}

TEST_F(HostPictures, MaskedOutPixelsAreNotDrawn) {
  ObjectRef source = Picture(3, 1);
  host->fill(source, 0xFF00FF00);
  ObjectRef mask = Picture(3, 1);
  host->setPixel(mask, 0, 0, 0xFF000000);  // shows
  host->setPixel(mask, 1, 0, 0xFFFFFFFF);  // hides
  host->setPixel(mask, 2, 0, 0xFF808080);  // half
  host->setMask(source, mask);
  ObjectRef destination = Picture(3, 1);
  host->fill(destination, 0xFFFF0000);
  Invoke(Graphics(destination), kDrawDouble, source, 0.0, 0.0, 3.0, 1.0, 0.0, 0.0, 3.0, 1.0);
  EXPECT_EQ(host->pixel(destination, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(host->pixel(destination, 1, 0), 0xFFFF0000u);
  // The mask's 0x80 hides 128 / 255 of the source. Of the red destination 255 * 128 / 255 = 128
  // (0x80) remains, and the green source adds 127 (0x7F).
  uint32_t half = host->pixel(destination, 2, 0);
  EXPECT_NEAR(int((half >> 16) & 0xFF), 0x80, 2);
  EXPECT_NEAR(int((half >> 8) & 0xFF), 0x7F, 2);
  EXPECT_EQ(half >> 24, 0xFFu);
  host->setMask(source, nullptr);
  Invoke(Graphics(destination), kDrawDouble, source, 0.0, 0.0, 3.0, 1.0, 0.0, 0.0, 3.0, 1.0);
  EXPECT_EQ(host->pixel(destination, 1, 0), 0xFF00FF00u) << "without its mask the whole picture is drawn";
}

TEST_F(HostPictures, AlphaIsLaidOverTheDestination) {
  PictureOptions alpha;
  alpha.alpha = true;
  ObjectRef source = Picture(2, 1, alpha);
  host->setPixel(source, 0, 0, 0x80FFFFFF);
  // White with alpha 0: if its colour were used in spite of the alpha, it would show on the black
  // destination.
  host->setPixel(source, 1, 0, 0x00FFFFFF);
  ObjectRef opaque = Picture(2, 1);
  host->fill(opaque, 0xFF000000);
  Invoke(Graphics(opaque), kDrawDouble, source, 0.0, 0.0, 2.0, 1.0, 0.0, 0.0, 2.0, 1.0);
  uint32_t blended = host->pixel(opaque, 0, 0);
  EXPECT_EQ(blended >> 24, 0xFFu);
  // White at alpha 0x80 over black gives 255 * 128 / 255 = 128.
  EXPECT_NEAR(int(blended & 0xFF), 0x80, 1);
  EXPECT_EQ(host->pixel(opaque, 1, 0), 0xFF000000u) << "a transparent pixel leaves the destination";

  // Onto a transparent picture the source arrives unchanged: the copy the
  // plug-in makes of an alpha picture.
  ObjectRef copy = Picture(2, 1, alpha);
  host->fill(copy, 0);
  // Replaces the fully transparent pixel, whose colour could not be checked after premultiplying,
  // by a translucent one.
  host->setPixel(source, 1, 0, 0x3C123456);
  Invoke(Graphics(copy), kDrawDouble, source, 0.0, 0.0, 2.0, 1.0, 0.0, 0.0, 2.0, 1.0);
  // (as precisely as the premultiplied Direct2D buffer keeps a colour)
  EXPECT_EQ(testsys::Premultiplied(host->pixel(copy, 0, 0)), testsys::Premultiplied(0x80FFFFFFu));
  EXPECT_EQ(testsys::Premultiplied(host->pixel(copy, 1, 0)), testsys::Premultiplied(0x3C123456u));
}

TEST_F(HostPictures, DrawingAPictureIntoItselfReadsTheOldPixels) {
  ObjectRef picture = Picture(4, 1);
  FillPattern(picture);
  // Source columns 0 to 2 overlap destination columns 1 to 3. Copying in place from left to right
  // would read column 1 after it was overwritten and spread pixel 0 over the whole row.
  Invoke(Graphics(picture), kDrawDouble, picture, 1.0, 0.0, 3.0, 1.0, 0.0, 0.0, 3.0, 1.0);
  EXPECT_EQ(host->pixel(picture, 0, 0), Pattern(0, 0));
  for (int32_t x = 1; x < 4; x++) EXPECT_EQ(host->pixel(picture, x, 0), Pattern(x - 1, 0)) << x;
}

TEST_F(HostPictures, DrawingWithoutAPictureRaises) {
  ObjectRef destination = Picture(2, 2);
  host->fill(destination, kBackground);
  ObjectRef block = host->newMemoryBlock(4);
  const struct {
    REALobject image;
    const char *exception;
  } cases[] = {{nullptr, "NilObjectException"}, {block.get(), "IllegalCastException"}};
  for (const auto &c : cases) {
    Invoke(Graphics(destination), kDrawDouble, c.image, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
    auto e = host->takeException();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->className, c.exception);
  }
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  ObjectRef source = Picture(2, 2);
  // A NaN compares false with everything, so a test such as w <= 0 does not catch it.
  Invoke(Graphics(destination), kDrawDouble, source, 0.0, 0.0, kNaN, 2.0, 0.0, 0.0, 2.0, 2.0);
  // A source width of 1e300 is a proper number but fits no integer type, so it must not reach a
  // conversion unchecked.
  Invoke(Graphics(destination), kDrawDouble, source, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 1e300, 2.0);
  // Looks at the destination once for all four calls: the two that raised must have left it alone
  // too.
  for (int32_t y = 0; y < 2; y++)
    for (int32_t x = 0; x < 2; x++)
      EXPECT_EQ(host->pixel(destination, x, y), kBackground) << "nothing lands for sizes that are no number or too large";
}

}  // namespace
