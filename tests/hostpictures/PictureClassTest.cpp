// The Picture class as the plug-in uses it: properties by name, the
// constructor on an instance from PluginNewInstance, masks, graphics and
// BestRepresentation, with every reference given back (the fixture checks
// that no object outlives a test).
#include "TestSystem.h"
#include "HostPicturesFixture.h"

using namespace hostpictures;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::PictureOptions;

namespace {

TEST_F(HostPictures, PropertiesByName) {
  PictureOptions options;
  options.alpha = true;
  options.horizontalResolution = 300;
  options.verticalResolution = 150;
  ObjectRef picture = Picture(7, 3, options);
  EXPECT_EQ(host->get<RBInteger>(picture, "Width"), 7);
  EXPECT_EQ(host->get<RBInteger>(picture, "height"), 3) << "names are found whatever their case";
  EXPECT_TRUE(host->get<bool>(picture, "HasAlphaChannel"));
  EXPECT_EQ(host->get<RBInteger>(picture, "HorizontalResolution"), 300);
  EXPECT_EQ(host->get<RBInteger>(picture, "VerticalResolution"), 150);
  host->set<RBInteger>(picture, "HorizontalResolution", 96);
  // Zero is accepted as a resolution while -1 is refused, and the refused assignment must leave
  // the earlier value in place.
  host->set<RBInteger>(picture, "VerticalResolution", 0);
  EXPECT_EQ(host->get<RBInteger>(picture, "HorizontalResolution"), 96);
  EXPECT_EQ(host->get<RBInteger>(picture, "VerticalResolution"), 0);
  EXPECT_THROW(host->set<RBInteger>(picture, "VerticalResolution", -1), qkzhost::HostError);
  EXPECT_EQ(host->get<RBInteger>(picture, "VerticalResolution"), 0);
  EXPECT_THROW(host->set<RBInteger>(picture, "Width", 9), qkzhost::HostError) << "read-only";
  EXPECT_THROW(host->set<bool>(picture, "HasAlphaChannel", false), qkzhost::HostError) << "read-only";
  // The type asked for must match the declared one; the host does not convert the number.
  EXPECT_THROW(host->get<double>(picture, "Width"), qkzhost::HostError) << "an Integer, not a Double";
  EXPECT_EQ(host->get<RBInteger>(Picture(2, 2), "HorizontalResolution"), 72) << "the default resolution";
}

// PluginNewInstance answers a picture without pixels; the constructor makes
// them, with an alpha channel, in the host's representation for new pictures.
struct ConstructorCase {
  const char *name;
  HostKind kind;
  double version;
  // The representation expected to hold the pixels the constructor makes.
  PictureBackend made;
};

TEST_F(HostPictures, ConstructorMakesAnAlphaPicture) {
  const ConstructorCase cases[] = {
      {"Desktop", HostKind::Desktop, 2021.03, PictureBackend::D2D},
      {"Console", HostKind::Console, 2021.03, PictureBackend::LibGD},
      {"OldDesktopGdiPlus", HostKind::Desktop, 2015.0, PictureBackend::GdiPlus},
  };
  for (const ConstructorCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the host SetUp made. The references below are local to the loop body, so they are
    // given back before the next round destroys this host.
    Start(c.kind, c.version);
    auto newInstance = Entry<PluginNewInstanceProc>("PluginNewInstance");
    auto loadMethod = Entry<REALLoadObjectMethodProc>("REALLoadObjectMethod");
    // The new object arrives with a reference that belongs to the caller. adopt takes that one
    // over instead of adding another, which would leave the picture alive at the end of the test.
    ObjectRef picture = ObjectRef::adopt(newInstance("Picture"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(host->get<RBInteger>(picture, "Width"), 0) << "no pixels before the constructor";
    EXPECT_FALSE(host->get<ObjectRef>(picture, "Graphics"));
    // The C signature must agree with the declaration looked up: the object first, then the two
    // Integers. The cast hides a mismatch from the compiler.
    auto constructor = reinterpret_cast<void (*)(REALobject, RBInteger, RBInteger)>(loadMethod(picture, kConstructor));
    ASSERT_NE(constructor, nullptr);
    constructor(picture, 5, 4);
    EXPECT_FALSE(host->exceptionPending());
    EXPECT_EQ(host->pictureBackend(picture), c.made);
    EXPECT_EQ(host->pictureWidth(picture), 5);
    EXPECT_EQ(host->pictureHeight(picture), 4);
    EXPECT_TRUE(host->get<bool>(picture, "HasAlphaChannel"));
    // Alpha is the top byte of a pixel. (4, 3) is the last pixel of the 5 x 4 picture, so the
    // pixels are shown to reach the far corner.
    EXPECT_EQ(host->pixel(picture, 4, 3) >> 24, 0u) << "a new alpha picture is transparent";
    host->setPixel(picture, 1, 1, 0x40112233);
    // Translucency is kept; a Direct2D buffer keeps the colour premultiplied,
    // as precisely as that holds it, and libgd keeps 7 bits of alpha.
    const uint32_t p = host->pixel(picture, 1, 1);
    // Anything from 0x3E to 0x42 passes, which leaves room for a representation with fewer bits of
    // alpha.
    EXPECT_NEAR(int(p >> 24), 0x40, 2);
    // Premultiplying loses colour: red 0x11 at alpha 0x40 is held as 17 * 64 / 255, about 4, and 4
    // turns back into about 16, not 17. Both sides are therefore premultiplied before they are
    // compared, while the other representations must return the colour exactly.
    if (c.made == PictureBackend::D2D)
      EXPECT_EQ(testsys::Premultiplied(p), testsys::Premultiplied(0x40112233));
    else
      EXPECT_EQ(p & 0xFFFFFF, 0x112233u);
  }
}

TEST_F(HostPictures, ConstructorRefusesSizesBelowOne) {
  // The last width, 2 to the power 33, is positive but does not fit in 32 bits; cut to an int32_t
  // it would be 0. It has to be refused like the others.
  for (auto size : {std::pair<RBInteger, RBInteger>{0, 4}, {4, 0}, {-1, -1}, {RBInteger(1) << 33, 1}}) {
    SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
    ObjectRef picture = ObjectRef::adopt(Entry<PluginNewInstanceProc>("PluginNewInstance")("Picture"));
    Invoke(picture, kConstructor, size.first, size.second);
    auto e = host->takeException();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->className, "OutOfBoundsException");
    // A refused constructor leaves the picture as PluginNewInstance made it, without pixels.
    EXPECT_EQ(host->get<RBInteger>(picture, "Width"), 0);
  }
}

TEST_F(HostPictures, MasksAreMadeKeptAndRemoved) {
  ObjectRef picture = Picture(4, 3);
  auto getMask = Entry<REALGetPictureMaskProc>("REALGetPictureMask");
  // Asking with create false must not make a mask as a side effect, so the lookup function is
  // asked the same way right after and still has to answer nothing.
  EXPECT_FALSE(host->call<ObjectRef>(picture, kMaskGetter, false)) << "none until asked for";
  EXPECT_EQ(getMask(picture, false), nullptr);
  ObjectRef mask = host->call<ObjectRef>(picture, kMaskGetter, true);
  ASSERT_TRUE(mask);
  EXPECT_EQ(host->className(mask), "Picture");
  EXPECT_EQ(host->pictureWidth(mask), 4);
  EXPECT_EQ(host->pictureHeight(mask), 3);
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 4; x++) ASSERT_EQ(host->pixel(mask, x, y), 0xFF000000u) << "a new mask shows everything";
  EXPECT_EQ(host->referenceCount(mask), 2) << "the picture and the caller";
  // Adds a third reference to the mask, next to the picture's own and the one in `mask`.
  ObjectRef again = ObjectRef::adopt(getMask(picture, true));
  EXPECT_EQ(again.get(), mask.get()) << "the same mask, not a new one";
  EXPECT_EQ(host->mask(picture).get(), mask.get());

  ObjectRef other = Picture(4, 3);
  Invoke(picture, kMaskSetter, other);
  EXPECT_FALSE(host->exceptionPending());
  EXPECT_EQ(host->mask(picture).get(), other.get());
  // The count is 2 as it was above, but the holders differ: now they are `mask` and `again`, since
  // the picture gave up its reference when the new mask came in.
  EXPECT_EQ(host->referenceCount(mask), 2) << "the replaced mask was let go";
  // An empty reference passes nil, which takes the mask away. The picture's reference to `other`
  // must go with it, leaving the local one.
  Invoke(picture, kMaskSetter, ObjectRef());
  EXPECT_FALSE(host->mask(picture));
  EXPECT_EQ(host->referenceCount(other), 1);
}

// Each refusal is tried by both routes: the setter called as a plug-in calls it leaves an
// exception pending, while the host's own setMask throws a HostError in C++.
TEST_F(HostPictures, MaskRefusals) {
  ObjectRef picture = Picture(2, 2);
  ObjectRef block = host->newMemoryBlock(8);
  PictureOptions alpha;
  alpha.alpha = true;
  ObjectRef translucent = Picture(2, 2, alpha);
  const struct {
    const char *name;
    // These are plain pointers without a reference of their own; the ObjectRefs above keep the
    // objects alive for the whole loop.
    REALobject picture;
    REALobject mask;
    const char *exception;
  } cases[] = {
      {"NotAPictureAsMask", picture, block, "IllegalCastException"},
      {"ItsOwnMask", picture, picture, "UnsupportedOperationException"},
      {"AlphaChannelHasNoMask", translucent, picture, "UnsupportedOperationException"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Invoke(c.picture, kMaskSetter, c.mask);
    auto e = host->takeException();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->className, c.exception);
    // A refusal must come before anything is stored, or the picture would be left with the mask it
    // refused.
    EXPECT_FALSE(host->mask(c.picture));
    EXPECT_THROW(host->setMask(c.picture, c.mask), qkzhost::HostError);
  }
  // Even with create true the answer is nil, and no mask is made.
  EXPECT_FALSE(host->call<ObjectRef>(translucent, kMaskGetter, true)) << "the alpha channel is its mask";
}

TEST_F(HostPictures, GraphicsHoldsItsPicture) {
  PictureOptions options;
  for (int32_t type : {kPictureTypeImageSet, kPictureTypeImmutableBitmap}) {
    options.type = type;
    EXPECT_FALSE(Graphics(Picture(2, 2, options))) << "type " << type << " cannot be drawn into";
  }
  options.type = kPictureTypeVector;
  EXPECT_TRUE(Graphics(Picture(2, 2, options)));
  ObjectRef picture = Picture(2, 2);
  ObjectRef graphics = Graphics(picture);
  ASSERT_TRUE(graphics);
  EXPECT_EQ(host->className(graphics), "Graphics");
  EXPECT_EQ(host->referenceCount(picture), 2);
  // A raw pointer holds no reference. It stays valid after the next line only because `graphics`
  // still holds the picture, which is what the test is about.
  REALobject kept = picture.get();
  picture = ObjectRef();
  EXPECT_EQ(host->referenceCount(kept), 1) << "alive while its graphics is";
  ObjectRef source = Picture(2, 2);
  host->fill(source, 0xFF0000FF);
  // Draws through the graphics after the caller's reference is gone, to show that the picture's
  // pixels are still there and not just its count.
  Invoke(graphics, kDrawDouble, source, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0);
  EXPECT_EQ(host->pixel(kept, 1, 1), 0xFF0000FFu);
}

// Methods a host did not have yet are not found on it: pictures with alpha
// (and their constructor) came with 2011.04, image sets and BestRepresentation
// with 2016.0.
TEST_F(HostPictures, MethodsComeWithTheirHostVersion) {
  const struct {
    const char *declaration;
    double last, first;  // the last host without it, the first with it
  } cases[] = {{kConstructor, 2011.03, 2011.04}, {kBestRepresentation, 2015.04, 2016.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.declaration);
    for (double version : {c.last, c.first}) {
      Start(HostKind::Desktop, version);
      auto loadMethod = Entry<REALLoadObjectMethodProc>("REALLoadObjectMethod");
      // Made anew for each version, as Start discards the host that the previous picture belonged
      // to.
      ObjectRef picture = Picture(2, 2);
      // Comparing doubles with == is exact here, because `version` is a copy of one of the two
      // numbers. The method must be missing for c.last and found for c.first.
      EXPECT_EQ(loadMethod(picture, c.declaration) != nullptr, version == c.first) << version;
    }
  }
}

TEST_F(HostPictures, BestRepresentation) {
  // The first host with image sets keeps pictures with alpha as GDI+ bitmaps:
  // the representation answered is the host's own.
  Start(HostKind::Desktop, 2016.0);
  for (int32_t type : {kPictureTypeImageSet, kPictureTypeImmutableBitmap}) {
    SCOPED_TRACE(type);
    PictureOptions options;
    options.type = type;
    options.alpha = true;
    options.horizontalResolution = 144;
    ObjectRef set = Picture(4, 3, options);
    // The alpha of 0x90 makes the later comparison cover translucency as well as colour.
    FillPattern(set, 0x90);
    ObjectRef best = host->call<ObjectRef>(set, kBestRepresentation, RBInteger(4), RBInteger(3), 4.0);
    ASSERT_TRUE(best);
    EXPECT_NE(best.get(), set.get());
    EXPECT_EQ(host->referenceCount(best), 1) << "only the caller holds it";
    // Whichever of the two types went in, what comes out is a mutable bitmap.
    EXPECT_EQ(Entry<PluginPictureGetTypeProc>("PluginPictureGetType")(best), kPictureTypeMutableBitmap);
    EXPECT_EQ(host->pictureBackend(best), PictureBackend::GdiPlus);
    // The resolution has to travel with the pixels; a picture made without one would report the
    // default of 72.
    EXPECT_EQ(host->get<RBInteger>(best, "HorizontalResolution"), 144);
    for (int32_t y = 0; y < 3; y++)
      for (int32_t x = 0; x < 4; x++) ASSERT_EQ(host->pixel(best, x, y), Pattern(x, y, 0x90));
  }
  ObjectRef bitmap = Picture(4, 3);
  ObjectRef self = host->call<ObjectRef>(bitmap, kBestRepresentation, RBInteger(4), RBInteger(3), 1.0);
  EXPECT_EQ(self.get(), bitmap.get()) << "a bitmap is its own best representation";
  // The same object comes back with a reference added for the caller, so `bitmap` and `self` count
  // as two.
  EXPECT_EQ(host->referenceCount(bitmap), 2);
}

}  // namespace
