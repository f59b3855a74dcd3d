"""Symbolic integer linear forms, for running the library's DCT code on
symbolic inputs (derive-idct-weights.py, derive-fdct-weights.py)."""

CONST_BITS = 13


class Lin:
    """An integer linear form over n inputs plus a constant."""

    def __init__(self, n, w=None, c=0):
        self.n = n
        self.w = list(w) if w else [0] * n
        self.c = c

    def of(self, v):
        return v if isinstance(v, Lin) else Lin(self.n, None, v)

    def __add__(self, o):
        o = self.of(o)
        return Lin(self.n, [a + b for a, b in zip(self.w, o.w)], self.c + o.c)

    __radd__ = __add__

    def __neg__(self):
        return Lin(self.n, [-a for a in self.w], -self.c)

    def __sub__(self, o):
        return self + (-self.of(o))

    def __rsub__(self, o):
        return self.of(o) - self

    def __mul__(self, k):
        assert isinstance(k, int)
        return Lin(self.n, [a * k for a in self.w], self.c * k)

    __rmul__ = __mul__

    def __lshift__(self, s):
        return self * (1 << s)

    def __and__(self, mask):  # the range-limit mask: the value is what matters
        return self


class Shifted:
    """A form followed by an arithmetic right shift."""

    def __init__(self, lin, shift):
        self.lin, self.shift = lin, shift

    def __and__(self, mask):
        return self


def unit(n, j):
    return Lin(n, [1 if i == j else 0 for i in range(n)])


def fix(x):
    return int(x * (1 << CONST_BITS) + 0.5)


def packed(a, b):
    """Weights a (low half) and b (high half) as one 32-bit lane for pmaddwd."""
    v = ((b & 0xFFFF) << 16) | (a & 0xFFFF)
    return v - (1 << 32) if v >= 1 << 31 else v
