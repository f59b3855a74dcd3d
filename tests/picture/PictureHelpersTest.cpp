// Picture helpers through the replacement host: properties with their
// fallbacks, new pictures by host version, masks by host version, plain copies
// that keep the picture's own mask, drawing by host version, and the direct
// row copy between libgd images. Every result that is a picture comes with one
// reference for the caller, and nothing else is left behind.
#include <gtest/gtest.h>

#include <cstring>

#include <gd.h>

#include "TestSystem.h"
#include "PictureTestSupport.h"
#include "picture/PictureHelpers.h"
#include "plugin/HostInterface.h"

using namespace picturetest;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::PictureOptions;

namespace {

// Default host version for these tests. It lies above the version steps tried below: 2011.04 for
// pictures with alpha, 2018.02 for the drawing declaration, anything after 2020.0 for the mask
// getter. A test started with it therefore takes the newest path of a helper.
const double kModern = 2021.03;

// Shared fixture. A test starts a host of some kind and version, builds pictures on it, calls a
// helper, then reads the outcome from host and the calls made from spy(). Tests that loop start a
// host per case and expect the spy's counts to begin afresh, so Start has to come before any
// hidden method, hook or Lack of that case.
class Helpers : public HostTest {
 protected:
  // A mask that lets the left half of the picture show and hides the rest
  // (black shows, white hides).
  ObjectRef HalfMask(int32_t width, int32_t height) {
    ObjectRef mask = Picture(width, height, {});
    // White goes down first because the fill covers the whole mask; done after the loop it would
    // wipe out the black half.
    host->fill(mask, 0xFFFFFFFF);
    // The division rounds down, so an odd width gives its middle column to the hidden side: width
    // 4 blackens columns 0 and 1, width 3 only column 0.
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width / 2; x++) host->setPixel(mask, x, y, 0xFF000000);
    return mask;
  }
};

TEST_F(Helpers, PropertiesAndTheirFallbacks) {
  Start(HostKind::Desktop, kModern);
  PictureOptions options;
  options.alpha = true;
  // The two resolutions differ, as do width and height, so a getter that read the wrong axis would
  // fail.
  options.horizontalResolution = 300;
  options.verticalResolution = 150;
  ObjectRef picture = Picture(6, 4, options);
  EXPECT_EQ(PictureWidth(picture), 6);
  EXPECT_EQ(PictureHeight(picture), 4);
  EXPECT_EQ(PictureHorizontalResolution(picture), 300);
  EXPECT_EQ(PictureVerticalResolution(picture), 150);
  EXPECT_TRUE(PictureHasAlphaChannel(picture));
  EXPECT_FALSE(PictureHasAlphaChannel(Picture(2, 2, {})));
  SetPictureHorizontalResolution(picture, 96);
  SetPictureVerticalResolution(picture, 48);
  EXPECT_EQ(host->get<RBInteger>(picture, "HorizontalResolution"), 96);
  EXPECT_EQ(host->get<RBInteger>(picture, "VerticalResolution"), 48);

  // Taken while the picture already exists, so the picture is part of the baseline and a higher
  // count later means a reference was left behind.
  int64_t objects = host->liveObjects();
  REALgraphics graphics = PictureGraphics(picture);
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(host->className(graphics), "Graphics");
  // The graphics object is held as a raw pointer, not an ObjectRef, so the reference that came
  // with it has to be given back by hand.
  REALUnlockObject(graphics);
  EXPECT_EQ(host->liveObjects(), objects) << "the caller's reference was the only one";

  // Nil pictures: getters answer 0, setters do nothing.
  EXPECT_EQ(PictureWidth(nullptr), 0);
  EXPECT_EQ(PictureVerticalResolution(nullptr), 0);
  EXPECT_FALSE(PictureHasAlphaChannel(nullptr));
  EXPECT_EQ(PictureGraphics(nullptr), nullptr);
  SetPictureHorizontalResolution(nullptr, 10);

  // A host that cannot read the properties.
  Lack("REALGetPropValueInteger");
  Lack("REALGetPropValueBool");
  Lack("REALGetPropValueObject");
  // The picture still is 6 wide, has a resolution of 96 and an alpha channel, so 0 and false can
  // come only from the fallback and not from the stored values.
  EXPECT_EQ(PictureWidth(picture), 0);
  EXPECT_EQ(PictureHorizontalResolution(picture), 0);
  EXPECT_FALSE(PictureHasAlphaChannel(picture));
  EXPECT_EQ(PictureGraphics(picture), nullptr);
  EXPECT_EQ(host->liveObjects(), objects);
}

// A resolution is copied as a pair or not at all. One unset half, stored as 0, keeps the
// destination's own two values.
TEST_F(Helpers, CopyResolutionOnlyWhenBothAreSet) {
  const struct {
    int64_t horizontal, vertical;
    bool copied;
  } cases[] = {{300, 150, true}, {72, 0, false}, {0, 72, false}, {0, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.horizontal << " x " << c.vertical);
    Start(HostKind::Desktop, kModern);
    PictureOptions from;
    from.horizontalResolution = c.horizontal;
    from.verticalResolution = c.vertical;
    PictureOptions to;
    // 96 matches none of the source values, so a half copy would show: with {72, 0} a destination
    // that took just the horizontal value would read 72 instead of 96.
    to.horizontalResolution = 96;
    to.verticalResolution = 96;
    ObjectRef source = Picture(2, 2, from);
    ObjectRef destination = Picture(2, 2, to);
    CopyResolution(source, destination);
    EXPECT_EQ(host->get<RBInteger>(destination, "HorizontalResolution"), c.copied ? c.horizontal : 96);
    EXPECT_EQ(host->get<RBInteger>(destination, "VerticalResolution"), c.copied ? c.vertical : 96);
    // A nil on either side must leave things alone; the check after these two calls would see a
    // destination reset by the nil source.
    CopyResolution(source, nullptr);
    CopyResolution(nullptr, destination);
    EXPECT_EQ(host->get<RBInteger>(destination, "HorizontalResolution"), c.copied ? c.horizontal : 96);
  }
}

TEST_F(Helpers, NewPictureRefusesEmptySizesWithoutAskingTheHost) {
  Start(HostKind::Desktop, kModern);
  int64_t objects = host->liveObjects();
  // The last size is not zero as a 64-bit number, but its low 32 bits are. A width of 2^32
  // narrowed to int32_t becomes 0, so a check for zero made before narrowing would not be enough
  // to catch it.
  const int64_t bad[][2] = {{0, 10}, {10, 0}, {-1, 10}, {int64_t(1) << 32, 1}};
  for (const auto &size : bad) {
    EXPECT_EQ(MyREALNewPicture(size[0], size[1], 32), nullptr) << size[0] << " x " << size[1];
    EXPECT_EQ(NewPictureWithAlphaChannel(size[0], size[1]), nullptr) << size[0] << " x " << size[1];
  }
  // The sizes have to be refused before the host is called; a host that itself answered nil would
  // still raise this count.
  EXPECT_EQ(spy().newPictures, 0);
  EXPECT_EQ(host->liveObjects(), objects) << "no unconstructed picture left behind";
  // adopt takes over the reference the helper returned without adding another, which is why the
  // count below is exactly 1.
  ObjectRef picture = ObjectRef::adopt(MyREALNewPicture(6, 4, 32));
  ASSERT_TRUE(picture);
  EXPECT_EQ(host->pictureWidth(picture), 6);
  EXPECT_EQ(host->pictureHeight(picture), 4);
  EXPECT_EQ(host->referenceCount(picture), 1);
  EXPECT_FALSE(host->get<bool>(picture, "HasAlphaChannel"));
}

// The step sits between 2011.03, where nil comes back, and 2011.04, the first version that gives a
// picture. Both neighbours are tried so that a comparison off by one release would fail.
TEST_F(Helpers, PictureWithAlphaChannelFrom2011_04) {
  const struct {
    double version;
    bool made;
  } cases[] = {{2011.03, false}, {2011.04, true}, {kModern, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    Start(HostKind::Desktop, c.version);
    int64_t objects = host->liveObjects();
    ObjectRef picture = ObjectRef::adopt(NewPictureWithAlphaChannel(10, 10));
    ASSERT_EQ(static_cast<bool>(picture), c.made);
    if (picture) {
      EXPECT_TRUE(host->get<bool>(picture, "HasAlphaChannel"));
      EXPECT_EQ(host->pictureWidth(picture), 10);
      EXPECT_EQ(host->pictureHeight(picture), 10);
      EXPECT_EQ(host->referenceCount(picture), 1);
      EXPECT_TRUE(spy().asked(kDeclPictureConstructor));
    }
    // The picture has to be let go before counting, or it would itself be the extra live object.
    picture = ObjectRef();
    EXPECT_EQ(host->liveObjects(), objects);
  }
}

// Two separate failures: an instance is made but its constructor cannot be found, and no instance
// can be made at all. Both end in nil, but only the first has something to release.
TEST_F(Helpers, PictureWithAlphaChannelWithoutConstructorOrInstance) {
  Start(HostKind::Desktop, kModern);
  int64_t objects = host->liveObjects();
  spy().hiddenMethods.insert(kDeclPictureConstructor);
  EXPECT_EQ(NewPictureWithAlphaChannel(4, 4), nullptr);
  EXPECT_EQ(host->liveObjects(), objects) << "the unconstructed instance is released";
  // The constructor is made available again so that the second nil comes from the lacking
  // PluginNewInstance alone.
  spy().hiddenMethods.clear();
  Lack("PluginNewInstance");
  EXPECT_EQ(NewPictureWithAlphaChannel(4, 4), nullptr);
}

TEST_F(Helpers, MaskThroughTheMethodOnlyAfter2020_0) {
  const struct {
    double version;
    // The host is asked for the getter but does not have it. The expectations on the mask stay the
    // same, so the helper must reach it another way.
    bool hideMethod;
    bool method;  // the method is asked for
  } cases[] = {{2020.0, false, false}, {2020.01, false, true}, {kModern, false, true}, {kModern, true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << (c.hideMethod ? " without the method" : ""));
    Start(HostKind::Desktop, c.version);
    if (c.hideMethod) spy().hiddenMethods.insert(kDeclMaskGetter);
    ObjectRef picture = Picture(4, 4, {});
    EXPECT_EQ(MyREALGetPictureMask(picture, false), nullptr) << "no mask, none made";
    ObjectRef mask = HalfMask(4, 4);
    host->setMask(picture, mask);
    // Counted after setMask, so the picture's own hold on the mask is included and the difference
    // of one below is the caller's reference.
    int32_t references = host->referenceCount(mask);
    ObjectRef got = ObjectRef::adopt(MyREALGetPictureMask(picture, false));
    EXPECT_EQ(got.get(), mask.get());
    EXPECT_EQ(host->referenceCount(mask), references + 1) << "one reference for the caller";
    EXPECT_EQ(spy().asked(kDeclMaskGetter), c.method);

    // The create flag reaches the host either way.
    ObjectRef bare = Picture(3, 3, {});
    // The mask made on request must also be installed in the picture; a loose mask handed to the
    // caller would fail the identity check below.
    ObjectRef made = ObjectRef::adopt(MyREALGetPictureMask(bare, true));
    ASSERT_TRUE(made);
    EXPECT_EQ(host->mask(bare).get(), made.get());
  }
  // Nil wins over the create flag: there is no picture to attach a mask to.
  EXPECT_EQ(MyREALGetPictureMask(nullptr, true), nullptr);
}

TEST_F(Helpers, SetPictureMask) {
  Start(HostKind::Desktop, kModern);
  ObjectRef picture = Picture(4, 4, {});
  ObjectRef mask = HalfMask(4, 4);
  EXPECT_FALSE(SetPictureMask(nullptr, mask));
  EXPECT_TRUE(SetPictureMask(picture, mask));
  EXPECT_EQ(host->mask(picture).get(), mask.get());
  // A nil mask is a valid argument and removes the current one, unlike a nil picture, which is
  // refused with false.
  EXPECT_TRUE(SetPictureMask(picture, nullptr));
  EXPECT_FALSE(host->mask(picture));
  // The picture has no mask at this point, so the last check would notice a mask that was set in
  // spite of the hidden setter.
  spy().hiddenMethods.insert(kDeclMaskSetter);
  EXPECT_TRUE(SetPictureMask(picture, mask)) << "a host without the setter: nothing done";
  EXPECT_FALSE(host->mask(picture));
}

// ---------------------------------------------------------------------------
// Plain copies.

TEST_F(Helpers, DuplicateOfAMaskedPictureIsUnmaskedAndLeavesTheMask) {
  // A Direct2D buffer, a Win32 bitmap, a libgd image, each with its host.
  for (auto host_ : {std::pair<HostKind, double>{HostKind::Desktop, kModern}, {HostKind::Desktop, 2015.0},
                     {HostKind::Console, kModern}}) {
    SCOPED_TRACE(host_.second);
    Start(host_.first, host_.second);
    PictureOptions options;
    options.horizontalResolution = 200;
    options.verticalResolution = 100;
    ObjectRef picture = Picture(6, 3, options);
    FillPattern(picture);
    ObjectRef mask = HalfMask(6, 3);
    host->setMask(picture, mask);
    // Both counts are taken with the mask attached. Since the mask has to be out of the way while
    // the picture is copied and back afterwards, a reference lost or doubled on that round trip
    // shows up against them.
    int32_t maskReferences = host->referenceCount(mask);
    int64_t objects = host->liveObjects();

    ObjectRef copy = ObjectRef::adopt(DuplicatePictureWithoutMaskOrAlpha(picture));
    ASSERT_TRUE(copy);
    EXPECT_EQ(host->referenceCount(copy), 1);
    EXPECT_EQ(host->pictureWidth(copy), 6);
    EXPECT_EQ(host->pictureHeight(copy), 3);
    EXPECT_FALSE(host->get<bool>(copy, "HasAlphaChannel"));
    EXPECT_FALSE(host->mask(copy));
    EXPECT_EQ(host->get<RBInteger>(copy, "HorizontalResolution"), 200);
    EXPECT_EQ(host->get<RBInteger>(copy, "VerticalResolution"), 100);
    // Masked-out pixels keep the picture's own colour.
    for (int32_t y = 0; y < 3; y++)
      for (int32_t x = 0; x < 6; x++)
        ASSERT_EQ(host->pixel(copy, x, y) & 0xFFFFFF, host->pixel(picture, x, y) & 0xFFFFFF) << x << ", " << y;

    EXPECT_EQ(host->mask(picture).get(), mask.get()) << "the picture's own mask is back";
    EXPECT_EQ(host->referenceCount(mask), maskReferences);
    EXPECT_FALSE(host->isPictureLocked(picture));
    copy = ObjectRef();
    EXPECT_EQ(host->liveObjects(), objects);
  }
}

TEST_F(Helpers, DuplicateOfAPictureWithAlphaKeepsTheAlpha) {
  Start(HostKind::Desktop, kModern);
  PictureOptions options;
  options.alpha = true;
  ObjectRef picture = Picture(4, 2, options);
  // One colour is half transparent and one pixel is opaque, because the two need different
  // comparisons below.
  host->fill(picture, 0x80C06040);
  host->setPixel(picture, 3, 1, 0xFF102030);
  ObjectRef copy = ObjectRef::adopt(DuplicatePictureWithoutMaskOrAlpha(picture));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(host->get<bool>(copy, "HasAlphaChannel"));
  // A Direct2D buffer keeps the colour premultiplied.
  EXPECT_EQ(testsys::Premultiplied(host->pixel(copy, 0, 0)), testsys::Premultiplied(0x80C06040u));
  // Premultiplying at full alpha leaves a colour as it is, so the opaque pixel can be compared
  // exactly, while the half transparent one may lose low bits to rounding.
  EXPECT_EQ(host->pixel(copy, 3, 1), 0xFF102030u);
  EXPECT_TRUE(spy().asked(kDeclPictureConstructor));
}

TEST_F(Helpers, DuplicateOfASizeGiven) {
  Start(HostKind::Desktop, kModern);
  ObjectRef picture = Picture(6, 5, {});
  FillPattern(picture);
  ObjectRef copy = ObjectRef::adopt(DuplicatePictureWithoutMaskOrAlpha(picture, 3, 2));
  ASSERT_TRUE(copy);
  EXPECT_EQ(host->pictureWidth(copy), 3);
  EXPECT_EQ(host->pictureHeight(copy), 2);
  // A smaller size cuts the picture from its top left corner and does not scale it. Squeezing 6 x
  // 5 into 3 x 2 would bring pixel (2, 1) from the lower right part of the source instead.
  EXPECT_EQ(host->pixel(copy, 2, 1), host->pixel(picture, 2, 1));
  // An explicit 0 is an empty size and gives nil; it is not read as a request for the picture's
  // own size, which is what leaving out both arguments means.
  EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(picture, 0, 2), nullptr);
  EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(picture, 2, 0), nullptr);
  EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(nullptr, 2, 2), nullptr);
  EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(nullptr), nullptr);
}

TEST_F(Helpers, DuplicateThatCannotBeMadeStillRestoresTheMask) {
  // No new picture, or one the picture cannot be drawn into (a desktop host
  // without the drawing method, where the libgd fallback has nothing to lock):
  // nil rather than a blank copy, and the mask is back.
  const struct {
    const char *name;
    bool noNewPicture;
    bool noDrawing;
  } cases[] = {{"NoNewPicture", true, false}, {"NotDrawable", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(HostKind::Desktop, kModern);
    ObjectRef picture = Picture(4, 4, {});
    ObjectRef mask = HalfMask(4, 4);
    host->setMask(picture, mask);
    int32_t maskReferences = host->referenceCount(mask);
    int64_t objects = host->liveObjects();
    if (c.noNewPicture) spy().newPictureHook = [](int32_t, int32_t, int32_t) -> REALpicture { return nullptr; };
    // Both declarations are hidden, so the result does not depend on which one this version asks
    // for.
    if (c.noDrawing) spy().hiddenMethods = {kDeclDrawPictureDouble, kDeclDrawPictureInteger};
    EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(picture), nullptr);
    // The host is asked once in both cases: the hook refuses that one request, and a copy that
    // cannot be drawn into is not followed by a second attempt.
    EXPECT_EQ(spy().newPictures, 1);
    EXPECT_EQ(host->mask(picture).get(), mask.get());
    EXPECT_EQ(host->referenceCount(mask), maskReferences);
    EXPECT_EQ(host->liveObjects(), objects) << "the undrawn copy is released";
  }
}

// An unreadable width or height comes back as 0, which counts as an empty size, so the copy is
// given up before the host is asked for a picture.
TEST_F(Helpers, DuplicateWithoutReadableSizeMakesNothing) {
  Start(HostKind::Desktop, kModern);
  ObjectRef picture = Picture(4, 4, {});
  Lack("REALGetPropValueInteger");
  EXPECT_EQ(DuplicatePictureWithoutMaskOrAlpha(picture), nullptr);
  EXPECT_EQ(spy().newPictures, 0);
}

// ---------------------------------------------------------------------------
// Drawing.

TEST_F(Helpers, DrawPictureDeclarationByVersion) {
  const struct {
    double version;
    const char *used;
    const char *unused;
  } cases[] = {{2018.01, kDeclDrawPictureInteger, kDeclDrawPictureDouble},
               {2018.02, kDeclDrawPictureDouble, kDeclDrawPictureInteger},
               {kModern, kDeclDrawPictureDouble, kDeclDrawPictureInteger}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    Start(HostKind::Desktop, c.version);
    ObjectRef source = Picture(4, 3, {});
    FillPattern(source);
    ObjectRef destination = Picture(5, 5, {});
    // A plain black ground makes stray pixels outside the target rectangle visible.
    host->fill(destination, 0xFF000000);
    int64_t objects = host->liveObjects();
    // Source rectangle (1, 1, 2, 2) to destination rectangle (2, 1, 2, 2):
    // every number lands in its own place or the pixels show it.
    ASSERT_TRUE(GraphicsDrawPicture(destination, source, 2, 1, 2, 2, 1, 1, 2, 2));
    EXPECT_TRUE(spy().asked(c.used));
    // The helper must choose by version and not try one declaration after the other, so the unused
    // one may not even be asked for.
    EXPECT_FALSE(spy().asked(c.unused));
    for (int32_t y = 0; y < 5; y++)
      for (int32_t x = 0; x < 5; x++) {
        bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
        // Source column 1 lands in column 2, hence x - 1, while rows start at 1 on both sides and
        // stay equal. Destination (3, 2) must show source (2, 2).
        uint32_t expected = inside ? host->pixel(source, x - 1, y) : 0xFF000000u;
        ASSERT_EQ(host->pixel(destination, x, y), expected) << x << ", " << y;
      }
    EXPECT_EQ(host->liveObjects(), objects) << "the graphics object is released";
  }
}

TEST_F(Helpers, DrawPictureFallsBackToOwnCopy) {
  // Without the host's method a whole copy between libgd images still works;
  // on a desktop host the fallback has nothing to lock.
  for (HostKind kind : {HostKind::Console, HostKind::Desktop}) {
    bool console = kind == HostKind::Console;
    SCOPED_TRACE(console ? "console" : "desktop");
    Start(kind, kModern);
    spy().hiddenMethods = {kDeclDrawPictureDouble, kDeclDrawPictureInteger};
    ObjectRef source = Picture(4, 3, {});
    FillPattern(source);
    ObjectRef destination = Picture(4, 3, {});
    host->fill(destination, 0xFF000000);
    // The rectangle covers both pictures in full from the origin, the one shape OwnCopy accepts,
    // so the host kind alone decides the result.
    EXPECT_EQ(GraphicsDrawPicture(destination, source, 0, 0, 4, 3, 0, 0, 4, 3), console);
    EXPECT_EQ(host->pixel(destination, 3, 2), console ? host->pixel(source, 3, 2) : 0xFF000000u);
    EXPECT_FALSE(host->isPictureLocked(source));
    EXPECT_FALSE(host->isPictureLocked(destination));
  }
}

TEST_F(Helpers, DrawPictureNeverTakesTheOtherVersionsDeclaration) {
  // A host that lacks the declaration of its own version falls back to the
  // libgd row copy, even when it knows the other one.
  const struct {
    double version;
    const char *missing;
    const char *other;
  } cases[] = {{2018.02, kDeclDrawPictureDouble, kDeclDrawPictureInteger},
               {2018.01, kDeclDrawPictureInteger, kDeclDrawPictureDouble}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    Start(HostKind::Console, c.version);
    spy().hiddenMethods = {c.missing};
    ObjectRef source = Picture(4, 3, {});
    FillPattern(source);
    ObjectRef destination = Picture(4, 3, {});
    host->fill(destination, 0xFF000000);
    EXPECT_TRUE(GraphicsDrawPicture(destination, source, 0, 0, 4, 3, 0, 0, 4, 3));
    EXPECT_TRUE(spy().asked(c.missing));
    EXPECT_FALSE(spy().asked(c.other));
    // One request for the source and one for the destination. A draw through the host's own method
    // would not leave this pair.
    EXPECT_EQ(spy().requestedTypes, (std::vector<uint32_t>{pictureGDImagePtr, pictureGDImagePtr}))
        << "the copy went through the two libgd images";
    EXPECT_EQ(host->pixel(destination, 3, 2), host->pixel(source, 3, 2));
  }
}

TEST_F(Helpers, DrawPictureWithoutGraphicsOrSource) {
  Start(HostKind::Console, kModern);
  ObjectRef source = Picture(4, 3, {});
  ObjectRef destination = Picture(4, 3, {});
  EXPECT_FALSE(GraphicsDrawPicture(destination, nullptr, 0, 0, 4, 3, 0, 0, 4, 3));
  EXPECT_FALSE(GraphicsDrawPicture(nullptr, source, 0, 0, 4, 3, 0, 0, 4, 3));
  EXPECT_EQ(spy().locks, 0);
  Lack("REALGetPropValueObject");
  // On this host and with this rectangle the fallback would succeed if it were tried, so false
  // shows that the lack of a graphics object ends the call earlier than the lack of a drawing
  // method does.
  EXPECT_FALSE(GraphicsDrawPicture(destination, source, 0, 0, 4, 3, 0, 0, 4, 3));
  EXPECT_EQ(spy().locks, 0) << "no graphics: no fallback either";
}

// ---------------------------------------------------------------------------
// OwnCopy between libgd images.

struct OwnCopyCase {
  const char *name;
  // The source is 4 x 3 in every case, so a width of 5 is what makes the sizes differ.
  int32_t destinationWidth;
  int32_t sourceType, destinationType;  // a vector picture is not described
  bool sourcePalette;
  // Only these three numbers of the two rectangles vary; the other offsets are 0 and both heights
  // are 3.
  int64_t dx, dw, sw;
  bool copied;
  int locks;    // description requests
  int granted;  // of those, handed out (all given back)
};
// Lets the test framework print a failing case by its name rather than as raw bytes.
std::ostream &operator<<(std::ostream &out, const OwnCopyCase &c) { return out << c.name; }

class OwnCopies : public Helpers, public ::testing::WithParamInterface<OwnCopyCase> {};

const int32_t kGD = kPictureTypeMutableBitmap;
const int32_t kVector = kPictureTypeVector;
// The lock counts show how far a copy gets. A rectangle that is not the whole picture is turned
// down with 0 requests, a source without a description stops after 1, and size or palette are
// judged with both images locked, after 2.
const OwnCopyCase kOwnCopyCases[] = {
    {"WholeCopy", 4, kGD, kGD, false, 0, 4, 4, true, 2, 2},
    {"OffsetLocksNothing", 4, kGD, kGD, false, 1, 4, 4, false, 0, 0},
    {"PartOfTheSourceLocksNothing", 4, kGD, kGD, false, 0, 4, 3, false, 0, 0},
    {"DifferentSizes", 5, kGD, kGD, false, 0, 4, 4, false, 2, 2},
    {"PaletteSource", 4, kGD, kGD, true, 0, 4, 4, false, 2, 2},
    {"SourceNotDescribed", 4, kVector, kGD, false, 0, 4, 4, false, 1, 0},
    {"DestinationNotDescribed", 4, kGD, kVector, false, 0, 4, 4, false, 2, 1},
};

TEST_P(OwnCopies, CopiesOnlyWholeTruecolorImagesOfOneSize) {
  const OwnCopyCase &c = GetParam();
  Start(HostKind::Console, kModern);
  PictureOptions from;
  from.type = c.sourceType;
  from.gdPalette = c.sourcePalette;
  PictureOptions to;
  to.type = c.destinationType;
  ObjectRef source = Picture(4, 3, from);
  ObjectRef destination = Picture(c.destinationWidth, 3, to);
  FillPattern(source);
  host->fill(destination, 0xFF000000);
  // Read before the copy, since creating and filling the destination may already have cleared its
  // cache.
  int64_t clears = host->pictureCacheClears(destination);
  bool copied = OwnCopy(destination, source, c.dx, 0, c.dw, 3, 0, 0, c.sw, 3);
  EXPECT_EQ(copied, c.copied);
  EXPECT_EQ(spy().locks, c.locks);
  EXPECT_EQ(spy().granted, c.granted);
  // Compared with the locks granted, not those requested: a refused description must not be
  // unlocked. DestinationNotDescribed makes 2 requests, gets 1 and gives back 1.
  EXPECT_EQ(spy().unlocks, c.granted);
  EXPECT_FALSE(host->isPictureLocked(source));
  EXPECT_FALSE(host->isPictureLocked(destination));
  // The destination is told of a change whenever its lock was asked for.
  EXPECT_EQ(host->pictureCacheClears(destination), clears + (c.locks == 2 ? 1 : 0));
  // Four columns are the part both pictures have, even where the destination is 5 wide. A refused
  // copy must leave them black, so failure may not come halfway through.
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 4; x++)
      ASSERT_EQ(host->pixel(destination, x, y), copied ? host->pixel(source, x, y) : 0xFF000000u) << x << ", " << y;
}

TEST_F(Helpers, OwnCopyOntoItselfSucceedsAndChangesNothing) {
  Start(HostKind::Console, kModern);
  ObjectRef picture = Picture(4, 3, {});
  FillPattern(picture);
  EXPECT_TRUE(OwnCopy(picture, picture, 0, 0, 4, 3, 0, 0, 4, 3));
  // The pixels are checked against the computed pattern, because source and destination are the
  // same picture and comparing them with each other would prove nothing.
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 4; x++) ASSERT_EQ(host->pixel(picture, x, y), Pattern(x, y)) << x << ", " << y;
  EXPECT_FALSE(host->isPictureLocked(picture));
  // The number of locks taken for a shared picture is left open; what counts is that those granted
  // are all given back.
  EXPECT_EQ(spy().granted, spy().unlocks);
}

TEST_F(Helpers, OwnCopyIntoAnImageWithAMissingRowFails) {
  // The destination's row table has a hole: the copy is refused before any
  // row is touched, so the image is left as it was and no write goes through
  // the null row.
  Start(HostKind::Console, kModern);
  ObjectRef source = Picture(4, 3, {});
  ObjectRef destination = Picture(4, 3, {});
  FillPattern(source);
  int row0[4] = {0}, row2[4] = {0};
  // Row 1 is the hole, with real rows on both sides, so a copy that began from the top or from the
  // bottom would leave a trace in row0 or row2.
  int *rows[3] = {row0, nullptr, row2};
  gdImage image;
  // Clears the fields not set below, which would otherwise hold whatever was on the stack.
  std::memset(&image, 0, sizeof image);
  // Size and truecolor flag match the source, so the earlier reasons to refuse do not apply and
  // the null row is what must stop the copy.
  image.sx = 4;
  image.sy = 3;
  image.trueColor = 1;
  image.tpixels = rows;
  int grants = 0;
  // The hook holds references to grants and image, both local to this test, so it must not be
  // called once the test has returned. The first grant, for the source, passes unchanged and the
  // second gets the damaged image.
  spy().alterDescription = [&](REALpictureDescription *d) {
    if (++grants == 2) d->pictureData = &image;  // the destination is locked second
  };
  EXPECT_FALSE(OwnCopy(destination, source, 0, 0, 4, 3, 0, 0, 4, 3));
  EXPECT_EQ(row0[0], 0) << "the row before the hole was changed";
  EXPECT_EQ(row2[0], 0) << "the row after the hole was changed";
  EXPECT_FALSE(host->isPictureLocked(source));
  EXPECT_FALSE(host->isPictureLocked(destination));
  // The refusal comes after both pictures are locked, so this way out has to unlock them as well.
  EXPECT_EQ(spy().granted, spy().unlocks);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only, or the framework rejects them.
INSTANTIATE_TEST_SUITE_P(Picture, OwnCopies, ::testing::ValuesIn(kOwnCopyCases),
                         [](const ::testing::TestParamInfo<OwnCopyCase> &info) { return info.param.name; });

}  // namespace
