#!/usr/bin/env python3
"""Derives the integer weights of the library's accurate scaled inverse DCTs.

Each pass of jpeg_idct_islow, _16x16, _16x8 and _8x16 is straight-line integer
code: sums and products with the FIX() constants of CONST_BITS 13. Every
output, before its final shift, is therefore one integer combination of the
pass's eight inputs plus a constant. This runs the code of each pass on
symbolic inputs and prints the combinations as the C table our kernels use
(ijg/kernels/idct_weights.h), after checking that the two passes and the three
routines agree on each size and that outputs k and N-1-k differ only in the
sign of the odd inputs (which the kernels rely on).

Usage: scripts/derive-idct-weights.py .cache/ijg/libjpeg-9/jidctint.c
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dct_symbolic import Shifted, fix, packed, unit  # noqa: E402

CONST_BITS, PASS1_BITS = 13, 2


class Inputs:
    def __getitem__(self, i):
        assert i % 8 == 0  # inptr[DCTSIZE*k] is coefficient row k of this column
        return unit(8, i // 8)


class Recorder:
    def __init__(self):
        self.out = {}

    def __setitem__(self, i, v):
        self.out[i] = v

    def __getitem__(self, i):  # rows of the work array read in pass 2
        return unit(8, i)


def run_pass(body, pass_number):
    """Runs one pass's loop body; returns {output index: (weights, constant, shift)}."""
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    # The all-zero-AC shortcut gives what the full sums give; skip it.
    body = re.sub(r"if \(inptr\[DCTSIZE\*1\] == 0.*?continue;\s*}", "", body, flags=re.S)
    body = re.sub(r"#ifndef NO_ZERO_ROW_TEST.*?#endif", "", body, flags=re.S)
    body = re.sub(r"\((INT32|int)\)", "", body)
    body = body.replace("outptr = output_buf[ctr] + output_col;", "")
    body = re.sub(r"wsptr \+= \w+;|inptr\+\+;|quantptr\+\+;|wsptr\+\+;", "", body)
    statements = [s.strip() for s in body.split(";") if s.strip()]
    inputs = Inputs()
    env = {
        "MULTIPLY": lambda a, k: a * k,
        "DEQUANTIZE": lambda a, q: a,
        "FIX": fix,
        "RIGHT_SHIFT": lambda v, s: Shifted(v, s),
        "ONE": 1, "CONST_BITS": CONST_BITS, "PASS1_BITS": PASS1_BITS,
        "RANGE_CENTER": 512, "RANGE_MASK": 1023, "DCTSIZE": 8,
        "inptr": inputs, "quantptr": inputs,
    }

    class Limit:
        def __getitem__(self, v):
            return v

    env["range_limit"] = Limit()
    for name, value in re.findall(r"#define (FIX_\d_\d+)\s+\(\(INT32\)\s+(\d+)\)", SOURCE):
        env[name] = int(value)
    wsptr = Recorder()
    env["wsptr"] = wsptr
    outptr = Recorder()
    env["outptr"] = outptr
    for s in statements:
        s = re.sub(r"\s+", " ", s)
        exec(s, env)  # the statements are C expressions that are also Python
    target = wsptr.out if pass_number == 1 else outptr.out
    result = {}
    for index, v in target.items():
        k = index // 8 if pass_number == 1 else index
        assert isinstance(v, Shifted), (index, v)
        result[k] = (v.lin.w, v.lin.c, v.shift)
    return result


def passes(name):
    m = re.search(r"^%s \(.*?^}" % name, SOURCE, flags=re.S | re.M)
    text = m.group(0)
    p1 = text.index("Pass 1")
    p2 = text.index("Pass 2")
    loops = []
    for part in (text[p1:p2], text[p2:]):
        start = part.index("for (ctr")
        body_start = part.index("{", start) + 1
        depth, i = 1, body_start
        while depth:
            depth += {"{": 1, "}": -1}.get(part[i], 0)
            i += 1
        loops.append(part[body_start:i - 1])
    return run_pass(loops[0], 1), run_pass(loops[1], 2)


def weights(p):
    n = len(p)
    rows = [p[k][0] for k in range(n)]
    for k in range(n):
        mirrored = [w if j % 2 == 0 else -w for j, w in enumerate(rows[k])]
        assert rows[n - 1 - k] == mirrored, "outputs %d and %d are not mirrored" % (k, n - 1 - k)
    return rows


SOURCE = open(sys.argv[1]).read()
islow = passes("jpeg_idct_islow")
i16 = passes("jpeg_idct_16x16")
i16x8 = passes("jpeg_idct_16x8")
i8x16 = passes("jpeg_idct_8x16")
w8 = weights(islow[0])
w16 = weights(i16[0])
for p in (islow[1], i16x8[0], i8x16[1]):
    assert weights(p) == w8
for p in (i16[1], i16x8[1], i8x16[0]):
    assert weights(p) == w16
for p, (c, s) in ((islow[0], (1 << 10, 11)), (i16[0], (1 << 10, 11)), (i16x8[0], (1 << 10, 11)), (i8x16[0], (1 << 10, 11)),
                  (islow[1], (16400 << 13, 18)), (i16[1], (16400 << 13, 18)), (i16x8[1], (16400 << 13, 18)), (i8x16[1], (16400 << 13, 18))):
    assert all(v[1] == c and v[2] == s for v in p.values()), "unexpected rounding or shift"


def table(name, rows):
    half = len(rows) // 2
    lines = ["static const int %s[%d][4][4] = {" % (name, half)]
    for k in range(half):
        w = rows[k]
        pairs = [packed(w[0], w[2]), packed(w[4], w[6]), packed(w[1], w[3]), packed(w[5], w[7])]
        lines.append("  {%s}," % ", ".join("{%s}" % ", ".join([str(p)] * 4) for p in pairs))
    lines.append("};")
    return "\n".join(lines)


print("/* Generated by scripts/derive-idct-weights.py from the library's jidctint.c:")
print(" * the weights of the inputs x0..x7 in outputs 0..N/2-1 of the 8- and")
print(" * 16-point passes, before the pass's rounding and shift, as the pairs")
print(" * (x0,x2), (x4,x6), (x1,x3), (x5,x7) that pmaddwd takes (low half, high")
print(" * half; four lanes). Output N-1-k has the same weights with the odd inputs'")
print(" * signs flipped. Largest sum of")
print(" * absolute weights: %d (8-point), %d (16-point). */" % (max(sum(map(abs, r)) for r in w8), max(sum(map(abs, r)) for r in w16)))
print(table("qkz_idct8_weights", w8))
print(table("qkz_idct16_weights", w16))
