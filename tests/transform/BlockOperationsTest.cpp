// The block operations on real files: against jpegtran of the same file, by
// the edge rules for partial iMCUs, and by the operations that undo each
// other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformTestSupport.h"
#include "transform/BlockOperations.h"

using namespace transformtest;

namespace {

// The in-block operations as their definition reads: out[r][k] comes from
// in[r][k], or in[k][r] when transposed, negated by the parity rule.
JCOEF Reference(BlockOp op, const JCOEF *in, int r, int k) {
  const int index = static_cast<int>(op);
  const bool transposed = index >= 4;
  const int base = index & 3;  // 0 copy, 1 X, 2 Y, 3 XY
  const JCOEF value = transposed ? in[k * 8 + r] : in[r * 8 + k];
  bool negate = false;
  if (base == 1) negate = k % 2 == 1;
  if (base == 2) negate = r % 2 == 1;
  if (base == 3) negate = (r + k) % 2 == 1;
  return negate ? static_cast<JCOEF>(-value) : value;
}

const char *OpName(BlockOp op) {
  static const char *const names[] = {"copy", "X", "Y", "XY", "T", "TX", "TY", "TXY"};
  return names[static_cast<int>(op)];
}

// Every block of every component equal, with the first difference reported.
void ExpectSameBlocks(const FileBlocks &expected, const FileBlocks &actual) {
  ASSERT_EQ(expected.width, actual.width);
  ASSERT_EQ(expected.height, actual.height);
  ASSERT_EQ(expected.components.size(), actual.components.size());
  for (size_t ci = 0; ci < expected.components.size(); ci++) {
    const ComponentBlocks &e = expected.components[ci];
    const ComponentBlocks &a = actual.components[ci];
    ASSERT_EQ(e.h, a.h) << "component " << ci;
    ASSERT_EQ(e.v, a.v) << "component " << ci;
    ASSERT_EQ(e.widthInBlocks, a.widthInBlocks) << "component " << ci;
    ASSERT_EQ(e.heightInBlocks, a.heightInBlocks) << "component " << ci;
    for (JDIMENSION y = 0; y < e.heightInBlocks; y++) {
      for (JDIMENSION x = 0; x < e.widthInBlocks; x++) {
        for (int i = 0; i < DCTSIZE2; i++) {
          if (e.Block(y, x)[i] != a.Block(y, x)[i]) {
            FAIL() << "component " << ci << " block (" << y << ", " << x << ") coefficient " << i << ": expected "
                   << e.Block(y, x)[i] << ", got " << a.Block(y, x)[i];
          }
        }
      }
    }
  }
}

class BlockOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolsAvailable("cjpeg jpegtran")) GTEST_SKIP() << "cjpeg or jpegtran missing";
    ASSERT_TRUE(dir_.made());
  }

  Bytes Source(int width, int height, bool gray, const std::string &switches) {
    Bytes jpeg;
    EXPECT_TRUE(MakeJPEG(dir_, width, height, gray, switches, &jpeg));
    return jpeg;
  }
  Bytes Transform(const Bytes &source, int kind) {
    TransformSettings settings;
    settings.kind = kind;
    Bytes out;
    std::string error;
    EXPECT_TRUE(RunTransform(source, settings, &out, &error)) << KindName(kind) << ": " << error;
    return out;
  }
  FileBlocks Blocks(const Bytes &jpeg) {
    FileBlocks blocks;
    std::string error;
    EXPECT_TRUE(ReadBlocks(jpeg, &blocks, &error)) << error;
    return blocks;
  }
  Bytes Jpegtran(const Bytes &source, int kind) {
    const std::string in = dir_.file("jt-in.jpg"), out = dir_.file("jt-out.jpg");
    EXPECT_TRUE(SpitBytes(in, source));
    EXPECT_TRUE(Shell("jpegtran -copy none " + JpegtranSwitches(kind) + " -outfile '" + out + "' '" + in + "'"));
    const Bytes result = SlurpBytes(out);
    EXPECT_FALSE(result.empty()) << "jpegtran wrote nothing";
    return result;
  }

  testfiles::ScratchFolder dir_{"qkz-transform"};
};

TEST(InBlockOperations, FollowTheirDefinition) {
  JCOEF in[64];
  for (int i = 0; i < 64; i++) in[i] = static_cast<JCOEF>(100 + i);
  for (int o = 0; o < 8; o++) {
    const BlockOp op = static_cast<BlockOp>(o);
    JCOEF out[64];
    ApplyBlockOp(op, in, out);
    for (int r = 0; r < 8; r++) {
      for (int k = 0; k < 8; k++) ASSERT_EQ(out[r * 8 + k], Reference(op, in, r, k)) << OpName(op) << " " << r << "," << k;
    }
    // The DC coefficient is never negated; the one at row 0, column 1 is
    // negated exactly by the operations that mirror columns.
    EXPECT_EQ(out[0], in[0]) << OpName(op);
    const bool negatesRow0Column1 = op == BlockOp::X || op == BlockOp::XY || op == BlockOp::TX || op == BlockOp::TXY;
    EXPECT_EQ(out[1] < 0, negatesRow0Column1) << OpName(op);
  }
  // Negation wraps in 16 bits.
  JCOEF extreme[64] = {};
  extreme[1] = -32768;
  JCOEF out[64];
  ApplyBlockOp(BlockOp::X, extreme, out);
  EXPECT_EQ(out[1], -32768);
}

// Each kind on whole and partial iMCU sizes, several samplings, against
// jpegtran (without trimming, which leaves the partial edges to the same
// rules).
TEST_F(BlockOperations, EveryKindMatchesJpegtran) {
  struct Image {
    int width, height;
    bool gray;
    const char *switches;
  };
  const Image images[] = {
      {64, 48, false, "-sample 2x2,1x1,1x1"},  // whole 16 x 16 iMCUs
      {40, 24, true, ""},                      // whole 8 x 8 iMCUs
      {100, 60, false, "-sample 2x2,1x1,1x1"}, // partial both ways
      {50, 37, false, "-sample 2x1,1x1,1x1"},  // partial, iMCU 16 x 8
      {44, 70, false, "-sample 1x2,1x1,1x1"},  // partial, iMCU 8 x 16
      {20, 20, true, ""},                      // gray, partial both ways
      {36, 20, true, "-sample 2x2"},           // gray stored 2x2, written 1x1
      {24, 40, false, "-sample 1x1,1x1,1x1"},  // no subsampling
  };
  for (const Image &image : images) {
    const Bytes source = Source(image.width, image.height, image.gray, image.switches);
    for (int kind = kMirrorH; kind <= kRotate270; kind++) {
      SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height) + " " + image.switches + " " +
                   KindName(kind));
      ExpectSameBlocks(Blocks(Jpegtran(source, kind)), Blocks(Transform(source, kind)));
    }
  }
}

// The edge rules of partial iMCUs, block by block: destination block
// (dy, dx) of the gray image is op of source block (sy, sx).
TEST_F(BlockOperations, PartialEdgesFollowTheRules) {
  struct Rule {
    int dy, dx, sy, sx;
    BlockOp op;
  };
  struct Case {
    int width, height, kind;
    std::vector<Rule> rules;
  };
  const std::vector<Case> cases = {
      // 20 wide: cw 2, WB 3. Blocks 0 and 1 exchanged with X, block 2 untouched.
      {20, 16, kMirrorH, {{0, 0, 0, 1, BlockOp::X}, {1, 1, 1, 0, BlockOp::X}, {1, 2, 1, 2, BlockOp::Copy}}},
      // 28 wide: cw 3 (odd), WB 4. The middle block stays, X applied once.
      {28, 8, kMirrorH, {{0, 1, 0, 1, BlockOp::X}, {0, 0, 0, 2, BlockOp::X}, {0, 3, 0, 3, BlockOp::Copy}}},
      // 20 high: ch 2, the bottom partial row copied.
      {16, 20, kMirrorV, {{0, 1, 1, 1, BlockOp::Y}, {1, 0, 0, 0, BlockOp::Y}, {2, 1, 2, 1, BlockOp::Copy}}},
      // Rotate 180 of 20 x 20: right edge Y only, bottom edge X only, corner copied.
      {20,
       20,
       kRotate180,
       {{0, 0, 1, 1, BlockOp::XY}, {0, 2, 1, 2, BlockOp::Y}, {2, 0, 2, 1, BlockOp::X}, {2, 2, 2, 2, BlockOp::Copy}}},
      // Rotate 90 of 20 x 20: cw from the source height is 2; the right edge is
      // only transposed.
      {20, 20, kRotate90, {{0, 0, 1, 0, BlockOp::TX}, {1, 1, 0, 1, BlockOp::TX}, {1, 2, 2, 1, BlockOp::T}}},
      // Rotate 270 of 20 x 20: ch from the source width is 2; the bottom edge
      // is only transposed.
      {20, 20, kRotate270, {{0, 0, 0, 1, BlockOp::TY}, {1, 2, 2, 0, BlockOp::TY}, {2, 1, 1, 2, BlockOp::T}}},
      // Transverse of 20 x 20: TY beyond the whole columns, TX beyond the whole
      // rows, the corner only transposed.
      {20,
       20,
       kTransverse,
       {{0, 0, 1, 1, BlockOp::TXY}, {0, 2, 2, 1, BlockOp::TY}, {2, 0, 1, 2, BlockOp::TX}, {2, 2, 2, 2, BlockOp::T}}},
      // Transpose has no edge rule.
      {20, 12, kTranspose, {{2, 1, 1, 2, BlockOp::T}, {0, 1, 1, 0, BlockOp::T}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + KindName(c.kind));
    const Bytes source = Source(c.width, c.height, true, "");
    const FileBlocks in = Blocks(source);
    const FileBlocks out = Blocks(Transform(source, c.kind));
    ASSERT_EQ(out.components.size(), 1u);
    for (const Rule &rule : c.rules) {
      const JCOEF *from = in.components[0].Block(rule.sy, rule.sx);
      const JCOEF *to = out.components[0].Block(rule.dy, rule.dx);
      for (int r = 0; r < 8; r++) {
        for (int k = 0; k < 8; k++) {
          ASSERT_EQ(to[r * 8 + k], Reference(rule.op, from, r, k))
              << "destination (" << rule.dy << ", " << rule.dx << ") from (" << rule.sy << ", " << rule.sx
              << ") by " << OpName(rule.op) << ", coefficient " << r << "," << k;
        }
      }
    }
  }
}

// Mirrors and transpose undo themselves at any size; four rotations by 90
// degrees restore a whole-iMCU image.
TEST_F(BlockOperations, InversesRestoreEveryCoefficient) {
  struct Case {
    int width, height;
    bool gray;
    const char *switches;
    std::vector<int> kinds;
  };
  const std::vector<Case> cases = {
      {100, 60, false, "-sample 2x2,1x1,1x1", {kMirrorH, kMirrorH}},
      {100, 60, false, "-sample 2x2,1x1,1x1", {kMirrorV, kMirrorV}},
      {100, 60, false, "-sample 2x2,1x1,1x1", {kTranspose, kTranspose}},
      {20, 28, true, "", {kMirrorH, kMirrorH}},
      {20, 28, true, "", {kMirrorV, kMirrorV}},
      {20, 28, true, "", {kTranspose, kTranspose}},
      {64, 48, false, "-sample 2x2,1x1,1x1", {kRotate90, kRotate90, kRotate90, kRotate90}},
      {48, 32, false, "-sample 2x1,1x1,1x1", {kRotate90, kRotate90, kRotate90, kRotate90}},
      {64, 48, false, "-sample 2x2,1x1,1x1", {kRotate270, kRotate90}},
      {64, 48, false, "-sample 2x2,1x1,1x1", {kTransverse, kTransverse}},
      {64, 48, false, "-sample 2x2,1x1,1x1", {kRotate180, kRotate180}},
  };
  for (const Case &c : cases) {
    std::string trace = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.switches;
    for (int kind : c.kinds) trace += std::string(" ") + KindName(kind);
    SCOPED_TRACE(trace);
    const Bytes source = Source(c.width, c.height, c.gray, c.switches);
    Bytes current = source;
    for (int kind : c.kinds) current = Transform(current, kind);
    ExpectSameBlocks(Blocks(source), Blocks(current));
  }
}

// A single transform must change the file (the inverse tests above would pass
// for operations that do nothing).
TEST_F(BlockOperations, EveryKindMovesBlocks) {
  const Bytes source = Source(64, 48, false, "-sample 2x2,1x1,1x1");
  const FileBlocks in = Blocks(source);
  for (int kind = kMirrorH; kind <= kRotate270; kind++) {
    SCOPED_TRACE(KindName(kind));
    const FileBlocks out = Blocks(Transform(source, kind));
    ASSERT_EQ(out.components.size(), 3u);
    EXPECT_NE(in.components[0].coefficients, out.components[0].coefficients);
  }
}

}  // namespace
