#!/usr/bin/env python3
"""Derives the integer weights of the library's accurate forward DCTs.

Each pass of jpeg_fdct_islow and jpeg_fdct_16x16 is straight-line integer code,
so each output is (sum of weights times inputs + bias) >> shift. This runs the
code of each pass on symbolic inputs and prints the C tables our kernels use
(ijg/kernels/fdct_weights.h), and checks the bounds the kernels rely on for
8-bit samples: every pass-1 output fits 16 bits and every pass-2 sum fits 32,
and the symmetries by which they fold a pass's inputs before weighing them.

Usage: scripts/derive-fdct-weights.py .cache/ijg/libjpeg-9/jfdctint.c
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dct_symbolic import Shifted, fix, packed, unit  # noqa: E402

CONST_BITS, PASS1_BITS = 13, 2
SOURCE = open(sys.argv[1]).read()


class Samples:
    def __init__(self, n):
        self.n = n

    def __getitem__(self, j):
        return unit(self.n, j)


class Work:
    """The data array (or workspace) in pass 2: reads are inputs, writes outputs."""

    def __init__(self, n, offset, stride):
        self.n, self.offset, self.stride, self.out = n, offset, stride, {}

    def __getitem__(self, i):
        return unit(self.n, self.offset + i // self.stride)

    def __setitem__(self, i, v):
        self.out[i // self.stride] = v


def run(body, env):
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    body = re.sub(r"\((INT32|int|DCTELEM)\)", "", body)
    for s in [s.strip() for s in body.split(";") if s.strip()]:
        s = re.sub(r"\s+", " ", s)
        if s.startswith("elemptr =") or s.startswith("dataptr +=") or s.startswith("dataptr++") or s == "ctr++":
            continue
        exec(s, env)


def environment():
    env = {
        "MULTIPLY": lambda a, k: a * k,
        "FIX": fix,
        "GETJSAMPLE": lambda v: v,
        "RIGHT_SHIFT": lambda v, s: Shifted(v, s),
        "DESCALE": lambda v, s: Shifted(v + (1 << (s - 1)), s),
        "ONE": 1, "CONST_BITS": CONST_BITS, "PASS1_BITS": PASS1_BITS,
        "CENTERJSAMPLE": 128, "DCTSIZE": 8,
    }
    for name, value in re.findall(r"#define (FIX_\d_\d+)\s+\(\(INT32\)\s+(\d+)\)", SOURCE):
        env[name] = int(value)
    return env


def normal(v):
    """(weights, bias, shift) of an output."""
    if isinstance(v, Shifted):
        return v.lin.w, v.lin.c, v.shift
    return v.w, v.c, 0


def passes(name, n):
    text = re.search(r"^%s \(.*?^}" % name, SOURCE, flags=re.S | re.M).group(0)
    p2 = text.index("Pass 2")
    first, second = text[:p2], text[p2:]
    # Pass 1: one row of n samples.
    body = first[first.index("{", first.index("for (")) + 1:]
    body = body[:body.index("ctr++") if n == 16 else body.index("dataptr += DCTSIZE")]
    env = environment()
    env["elemptr"] = Samples(n)
    out = Work(n, 0, 1)
    env["dataptr"] = out
    run(body, env)
    pass1 = [normal(out.out[k]) for k in range(8)]
    # Pass 2: one column of n work values (rows 8.. from the workspace).
    start = second.index("{", second.index("for (")) + 1
    body = second[start:second.rindex("dataptr++")]
    env = environment()
    out = Work(n, 0, 8)
    env["dataptr"] = out
    env["wsptr"] = Work(n, 8, 8)
    run(body, env)
    pass2 = [normal(out.out[k]) for k in range(8)]
    return pass1, pass2


def check_bounds(pass1, pass2):
    bound1 = 0
    for w, c, s in pass1:
        hi = sum(max(0, x) * 255 for x in w) + c
        lo = sum(min(0, x) * 255 for x in w) + c
        bound1 = max(bound1, abs(hi >> s), abs(lo >> s))
    assert bound1 <= 32767, "pass-1 outputs need more than 16 bits"
    for w, c, s in pass2:
        assert sum(abs(x) for x in w) * bound1 + abs(c) < 2 ** 31, "a pass-2 sum needs more than 32 bits"
    for w, c, s in pass1 + pass2:
        assert all(abs(x) < 32768 for x in w)
    return bound1


def check_folds(pass1, pass2):
    """The symmetries the kernels fold the inputs by: even outputs weigh
    inputs j and n-1-j alike, odd ones oppositely; of the even ones, those at
    multiples of 4 weigh the first half's j and n/2-1-j alike, the others
    oppositely. Four pass-1 outputs added together stay within 16 bits."""
    for p in (pass1, pass2):
        for k, (w, c, s) in enumerate(p):
            n = len(w)
            sign = 1 if k % 2 == 0 else -1
            assert all(w[j] == sign * w[n - 1 - j] for j in range(n)), "output %d is not folded" % k
            if k % 2 == 0:
                sign = 1 if k % 4 == 0 else -1
                assert all(w[j] == sign * w[n // 2 - 1 - j] for j in range(n // 2)), "output %d is not folded" % k
    for w, c, s in pass1:
        hi = (sum(max(0, x) * 255 for x in w) + c) >> s
        lo = (sum(min(0, x) * 255 for x in w) + c) >> s
        assert -32768 <= 4 * lo and 4 * hi <= 32767, "folded pass-2 inputs need more than 16 bits"


def table(name, p):
    n = len(p[0][0])
    lines = ["static const qkz_fdct_output %s[8] = {" % name]
    for w, c, s in p:
        pairs = ", ".join("{%s}" % ", ".join([str(packed(w[j], w[j + 1]))] * 4) for j in range(0, n, 2))
        lines.append("  {{%s}, %d, %d}," % (pairs, c, s))
    lines.append("};")
    return "\n".join(lines)


islow = passes("jpeg_fdct_islow", 8)
f16 = passes("jpeg_fdct_16x16", 16)
b8, b16 = check_bounds(*islow), check_bounds(*f16)
check_folds(*islow)
check_folds(*f16)
print("/* Generated by scripts/derive-fdct-weights.py from the library's jfdctint.c:")
print(" * for each of the eight outputs of each pass of jpeg_fdct_islow (8 inputs)")
print(" * and jpeg_fdct_16x16 (16 inputs), the weights of inputs 2i and 2i+1 packed")
print(" * as pmaddwd takes them (low half, high half; four lanes), the bias and the")
print(" * right shift. For samples 0..255 the pass-1 outputs stay within")
print(" * %d (8x8) and %d (16x16), and every pass-2 sum within 32 bits. */" % (b8, b16))
print("typedef struct {")
print("  int pairs[8][4];")
print("  int bias;")
print("  int shift;")
print("} qkz_fdct_output;")
print(table("qkz_fdct8_pass1", islow[0]))
print(table("qkz_fdct8_pass2", islow[1]))
print(table("qkz_fdct16_pass1", f16[0]))
print(table("qkz_fdct16_pass2", f16[1]))
