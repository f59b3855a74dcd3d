#!/usr/bin/env python3
"""qkzjpeg against IJG 9d's own programs and Debian's libjpeg-turbo, whole processes.

Every case runs our command and the codec programs doing the same work on one
core (this script holds itself and so its programs to it), interleaved round
by round, and keeps each program's best time of the rounds and its peak
resident memory (GNU time, in a round of its own). The programs:

  qkzjpeg        the plug-in through the tool and the host
  IJG 9d         djpeg, cjpeg and jpegtran built on the plain library
                 (ijg/programs.cmake): the exact reference
  our kernels    the same programs on the plug-in's build of the library
  libjpeg-turbo  Debian's djpeg, cjpeg and jpegtran (libjpeg-turbo-progs)

Before a case is timed, each output of ours and of the kernels' programs is
compared byte for byte with IJG 9d's; a difference stops the run. Every
program writes a new file in each round (the output of the round before is
removed first), or its output goes to /dev/null where the case says so.

The pictures are made here: a photo-like one and a plasma (bench/tools/
MakePhoto.cpp) at 1, 12 and 48 megapixels, encoded by IJG's cjpeg at quality
85, baseline and progressive. Transforms run on the 12-megapixel files, the
start-up on a 16 x 16 file, the movie on frames of 1024 x 768 beside
`ffmpeg -f image2 -c copy` and `cat`. Nothing here is a test: no figure is
judged. The table printed is the one README.md shows.

  speed.py BUILD_DIR [--quick] [--runs N] [--core N] [--sizes 1,12,48]
           [--frames N] [--work DIR]
"""
import argparse
import os
import platform
import shutil
import subprocess
import sys
import time

TIME = "/usr/bin/time"
TURBO = "/usr/bin"
SIZES = {1: (1152, 864), 12: (4000, 3000), 48: (8000, 6000)}
TRANSFORMS = [
    ("rotate 90", ["--rotate", "90"], ["-rotate", "90"]),
    ("rotate 180", ["--rotate", "180"], ["-rotate", "180"]),
    ("rotate 270", ["--rotate", "270"], ["-rotate", "270"]),
    ("flip horizontal", ["--flip", "horizontal"], ["-flip", "horizontal"]),
    ("flip vertical", ["--flip", "vertical"], ["-flip", "vertical"]),
    ("transpose", ["--transpose"], ["-transpose"]),
    ("transverse", ["--transverse"], ["-transverse"]),
]


def run_once(command, stdout, output, report=None):
    """Wall time in seconds of one process, and with `report` its peak
    resident memory in KiB (else 0).

    Timed runs start the program straight from here, on the core this script
    is held to, so that no second program's start-up is counted. The peak
    comes from a run of its own under GNU time, a small program that starts
    the command: a child of this interpreter would count the interpreter's
    pages until it execs."""
    if output and os.path.exists(output):
        os.unlink(output)
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    wrapped = [TIME, "-f", "%M", "-o", report] + command if report else command
    start = time.perf_counter()
    done = subprocess.run(wrapped, stdout=out, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if stdout:
        out.close()
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode(errors="replace")))
    if not report:
        return elapsed, 0
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


class Side:
    """One program's command in a case: argv, where its standard output goes
    (a file or None), and the file it writes (removed before each round)."""

    def __init__(self, command, output=None, stdout=None):
        self.command, self.output, self.stdout = command, output, stdout


def measure(sides, runs, report):
    """Best time of each side over `runs` rounds, run in turn, and its peak
    memory from one more round."""
    best = [float("inf")] * len(sides)
    for _ in range(runs):
        for i, side in enumerate(sides):
            best[i] = min(best[i], run_once(side.command, side.stdout, side.output)[0])
    memory = [run_once(side.command, side.stdout, side.output, report)[1] for side in sides]
    return best, memory


def same(what, reference, ours):
    with open(reference, "rb") as a, open(ours, "rb") as b:
        if a.read() != b.read():
            sys.exit("speed: %s: %s differs from IJG 9d's %s" % (what, ours, reference))


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return model


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (build/default)")
    parser.add_argument("--quick", action="store_true", help="3 rounds, 1 and 12 megapixels, 100 frames")
    parser.add_argument("--runs", type=int, default=None, help="rounds per case (default 5, 3 with --quick)")
    parser.add_argument("--core", type=int, default=None, help="the core to run on (default: the last one)")
    parser.add_argument("--sizes", default=None, help="megapixels, from 1, 12 and 48 (default all; 1,12 with --quick)")
    parser.add_argument("--frames", type=int, default=None, help="movie frames (default 500, 100 with --quick)")
    parser.add_argument("--work", default=None, help="where the pictures and outputs go (default BUILD/bench-speed)")
    args = parser.parse_args()
    runs = args.runs or (3 if args.quick else 5)
    sizes = [int(s) for s in (args.sizes or ("1,12" if args.quick else "1,12,48")).split(",")]
    frames = args.frames or (100 if args.quick else 500)
    for s in sizes:
        if s not in SIZES:
            sys.exit("speed: sizes are 1, 12 and 48 megapixels")

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "tools", "qkzjpeg")
    maker = os.path.join(build, "bench", "qkz_make_photo")
    ijg = {p: os.path.join(build, "ijg-programs", p) for p in ("djpeg", "cjpeg", "jpegtran")}
    kernels = {p: os.path.join(build, "kernel-programs", p) for p in ("djpeg", "cjpeg", "jpegtran")}
    turbo = {p: os.path.join(TURBO, p) for p in ("djpeg", "cjpeg", "jpegtran")}
    for program in [tool, maker, TIME] + list(ijg.values()) + list(kernels.values()):
        if not os.access(program, os.X_OK):
            sys.exit("speed: %s is missing: build the bench_tools_programs target first" % program)
    for program in turbo.values():
        if not os.access(program, os.X_OK):
            sys.exit("speed: %s is missing (libjpeg-turbo-progs)" % program)
    ffmpeg = shutil.which("ffmpeg")
    work = os.path.abspath(args.work or os.path.join(build, "bench-speed"))
    os.makedirs(work, exist_ok=True)
    core = args.core if args.core is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {core})  # every program runs on this core too
    report = os.path.join(work, "time.txt")

    def at(name):
        return os.path.join(work, name)

    def make(name, width, height, kind):
        """A picture and its baseline and progressive files (made once)."""
        ppm = at(name + ".ppm")
        if not os.path.exists(ppm):
            with open(ppm + ".part", "wb") as out:
                subprocess.run([maker, str(width), str(height), kind], stdout=out, check=True)
            os.rename(ppm + ".part", ppm)
        for suffix, extra in (("", []), ("-progressive", ["-progressive"])):
            jpg = at(name + suffix + ".jpg")
            if not os.path.exists(jpg):
                subprocess.run([ijg["cjpeg"], "-quality", "85"] + extra + ["-outfile", jpg, ppm], check=True)
        return ppm, at(name + ".jpg"), at(name + "-progressive.jpg")

    rows = []  # (case, picture, times, memories)
    per_mp = {}  # (case, kind) -> {size: qkzjpeg seconds}

    def codec_case(name, picture, ours, program, args_before, source, ext, compare=True, discard=False):
        """ours: the qkzjpeg arguments, with OUT for its output; the codec
        programs get args_before + -outfile OUT + source."""
        out = {k: at("out-%s.%s" % (k, ext)) for k in ("qkz", "ijg", "kernels", "turbo")}
        if discard:
            # Decoded and thrown away: our output goes to standard output, the
            # programs' to /dev/null.
            sides = [Side([tool] + [a if a != "OUT" else "-" for a in ours], stdout="/dev/null")]
            for k, table in (("ijg", ijg), ("kernels", kernels), ("turbo", turbo)):
                sides.append(Side([table[program]] + args_before + ["-outfile", "/dev/null", source]))
        else:
            sides = [Side([tool] + [a if a != "OUT" else out["qkz"] for a in ours], output=out["qkz"])]
            for k, table in (("ijg", ijg), ("kernels", kernels), ("turbo", turbo)):
                sides.append(Side([table[program]] + args_before + ["-outfile", out[k], source], output=out[k]))
            if compare:
                for side in sides[:3]:
                    run_once(side.command, side.stdout, side.output)
                same(name + " (qkzjpeg)", out["ijg"], out["qkz"])
                same(name + " (our kernels)", out["ijg"], out["kernels"])
        best, memory = measure(sides, runs, report)
        rows.append((name, picture, best, memory))
        print_row(rows[-1])
        return best[0]

    header = ("| case | picture | qkzjpeg | IJG 9d | our kernels | libjpeg-turbo | qkzjpeg / turbo | "
              "kernels / turbo | qkzjpeg / IJG 9d | peak MiB (qkzjpeg / turbo) |")

    def print_row(row):
        name, picture, best, memory = row
        q, i, k, t = best
        print("| %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.2f | %.2f | %.2f | %.0f / %.0f |" % (
            name, picture, q * 1e3, i * 1e3, k * 1e3, t * 1e3, q / t, k / t, q / i,
            memory[0] / 1024.0, memory[3] / 1024.0), flush=True)

    print("qkzjpeg, IJG 9d and libjpeg-turbo, whole processes on core %d of %s (%s), best of %d interleaved "
          "rounds" % (core, machine(), platform.release(), runs))
    print()
    print(header)
    print("|---|---|---|---|---|---|---|---|---|---|")
    q = ["--quiet"]
    for kind in ("photo", "plasma"):
        for size in sizes:
            width, height = SIZES[size]
            ppm, baseline, progressive = make("%s-%d" % (kind, size), width, height, kind)
            picture = "%s %d MP" % (kind, size)

            def note(case, seconds):
                per_mp.setdefault((case, kind), {})[size] = seconds

            note("decode baseline", codec_case(
                "decode baseline", picture, ["decode", baseline, "-o", "OUT", "--mode", "rgb"] + q,
                "djpeg", ["-pnm"], baseline, "ppm"))
            note("decode baseline, output discarded", codec_case(
                "decode baseline, output discarded", picture,
                ["decode", baseline, "-o", "OUT", "--mode", "rgb"] + q, "djpeg", ["-pnm"], baseline, "ppm",
                discard=True))
            note("decode progressive", codec_case(
                "decode progressive", picture, ["decode", progressive, "-o", "OUT", "--mode", "rgb"] + q,
                "djpeg", ["-pnm"], progressive, "ppm"))
            note("decode progressive, output discarded", codec_case(
                "decode progressive, output discarded", picture,
                ["decode", progressive, "-o", "OUT", "--mode", "rgb"] + q, "djpeg", ["-pnm"], progressive, "ppm",
                discard=True))
            # The tool's default source: the rows of the PPM streamed through
            # GetRowData, as cjpeg streams them (--source data would read the
            # picture whole into fresh memory first).
            encode = ["encode", ppm, "-o", "OUT", "--quality", "85", "--density", "1,1,none"] + q
            note("encode baseline", codec_case(
                "encode baseline", picture, encode + ["--sequential"], "cjpeg", ["-quality", "85"], ppm, "jpg"))
            note("encode baseline --optimize", codec_case(
                "encode baseline --optimize", picture, encode + ["--sequential", "--optimize"], "cjpeg",
                ["-quality", "85", "-optimize"], ppm, "jpg"))
            note("encode progressive", codec_case(
                "encode progressive", picture, encode, "cjpeg", ["-quality", "85", "-progressive"], ppm, "jpg"))
            if size == 12 or (size == sizes[-1] and 12 not in sizes):
                for name, ours, theirs in TRANSFORMS:
                    codec_case(name, picture, ["transform", baseline, "OUT"] + ours + q, "jpegtran", theirs,
                               baseline, "jpg")

    # Start-up: the whole process for a 16 x 16 file, written to a new file.
    small_ppm, small, _ = make("small", 16, 16, "photo")
    codec_case("a 16 x 16 file (start-up)", "photo 16 x 16", ["decode", small, "-o", "OUT", "--mode", "rgb"] + q,
               "djpeg", ["-pnm"], small, "ppm")

    # The movie: frames of slightly different quality, so no two are the same.
    frame_ppm, _, _ = make("frame", 1024, 768, "photo")
    paths = []
    for i in range(frames):
        path = at("frame%03d.jpg" % i)
        if not os.path.exists(path):
            subprocess.run([ijg["cjpeg"], "-quality", str(60 + i % 20), "-outfile", path, frame_ppm], check=True)
        paths.append(path)
    total = sum(os.path.getsize(p) for p in paths)
    movie = at("out-qkz.mov")
    sides = [Side([tool, "movie", "-o", movie] + q + paths, output=movie)]
    names = ["qkzjpeg movie"]
    if ffmpeg:
        theirs = at("out-ffmpeg.mov")
        sides.append(Side([ffmpeg, "-loglevel", "error", "-y", "-f", "image2", "-i", at("frame%03d.jpg"),
                           "-frames:v", str(frames), "-c", "copy", theirs], output=theirs))
        names.append("ffmpeg -c copy")
    sides.append(Side(["cat"] + paths, stdout=at("out-cat.bin"), output=at("out-cat.bin")))
    names.append("cat")
    best, memory = measure(sides, runs, report)

    print()
    print("| per-megapixel cost, 48 MP / 12 MP (qkzjpeg) | photo | plasma |")
    print("|---|---|---|")
    if 12 in sizes and 48 in sizes:
        for case in sorted({c for c, _ in per_mp}, key=lambda c: [r[0] for r in rows].index(c)):
            cells = []
            for kind in ("photo", "plasma"):
                t = per_mp.get((case, kind), {})
                cells.append("%.2f" % ((t[48] / 48) / (t[12] / 12)) if 12 in t and 48 in t else "-")
            print("| %s | %s |" % (case, " | ".join(cells)))
    else:
        print("| (needs 12 and 48 MP) | - | - |")

    print()
    print("| movie of %d frames (%.0f MB) | time | ratio to ffmpeg -c copy | ratio to cat | peak MiB |" % (
        frames, total / 1e6))
    print("|---|---|---|---|---|")
    reference = best[1] if ffmpeg else None
    for name, seconds, peak in zip(names, best, memory):
        print("| %s | %.1f ms | %s | %.2f | %.0f |" % (
            name, seconds * 1e3, "%.2f" % (seconds / reference) if reference else "-", seconds / best[-1],
            peak / 1024.0))


if __name__ == "__main__":
    main()
