#!/usr/bin/env python3
"""Whole-process comparison of qkzjpeg with IJG's own djpeg, cjpeg and jpegtran.

Each case runs our command and the codec program doing the same work on one
core (taskset), interleaved, and prints the ratio of the median wall times and
the peak resident memory of both. The codec programs are IJG's plain build;
where the same programs are built on the plug-in's library with our kernels
(kernel-programs), they run in the same rounds, and the ratio to them is what
the tool and the host add to the codec the plug-in has. Nothing here is a
test: no figure is judged.

  compare_tools.py BUILD_DIR [--runs N] [--core N] [--size WxH] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time


TIME = "/usr/bin/time"


def run_once(command, stdout, report):
    """Wall time in seconds and peak resident memory in KiB of one process.

    The peak comes from GNU time, a small program that starts the command, so
    it is not inflated by this interpreter's pages (a child forked from here
    counts them until it execs)."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M", "-o", report] + command, stdout=out, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if stdout:
        out.close()
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr.decode(errors="replace")))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return elapsed, peak


def measure(commands, runs, pin, report):
    """Median times and peak memories of the commands, run in turn."""
    times = [[] for _ in commands]
    memory = [0 for _ in commands]
    for _ in range(runs):
        for side, (command, stdout) in enumerate(commands):
            elapsed, peak = run_once(pin + command, stdout, report)
            times[side].append(elapsed)
            memory[side] = max(memory[side], peak)
    return [statistics.median(t) for t in times], memory


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (build/default)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--core", type=int, default=None, help="the core to run on (default: the last one)")
    parser.add_argument("--size", default="6000x4000")
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--work", default=None, help="where the pictures and outputs go (default BUILD/bench-tools)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "tools", "qkzjpeg")
    ijg = os.path.join(build, "ijg-programs")
    djpeg, cjpeg, jpegtran = (os.path.join(ijg, p) for p in ("djpeg", "cjpeg", "jpegtran"))
    maker = os.path.join(build, "bench", "qkz_make_photo")
    kernels = os.path.join(build, "kernel-programs")
    with_kernels = all(os.access(os.path.join(kernels, p), os.X_OK) for p in ("djpeg", "cjpeg", "jpegtran"))
    for program in (tool, djpeg, cjpeg, jpegtran, maker, TIME):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build the bench_tools_programs target first" % program)
    work = os.path.abspath(args.work or os.path.join(build, "bench-tools"))
    os.makedirs(work, exist_ok=True)
    core = args.core if args.core is not None else max(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(core)] if shutil.which("taskset") else []
    width, height = (int(v) for v in args.size.lower().split("x"))

    def at(name):
        return os.path.join(work, name)

    # The pictures, made by our own generator and IJG's cjpeg.
    with open(at("photo.ppm"), "wb") as out:
        subprocess.run([maker, str(width), str(height)], stdout=out, check=True)
    subprocess.run([cjpeg, "-quality", "85", "-outfile", at("photo.jpg"), at("photo.ppm")], check=True)
    subprocess.run([cjpeg, "-quality", "85", "-progressive", "-outfile", at("progressive.jpg"), at("photo.ppm")],
                   check=True)
    with open(at("small.ppm"), "wb") as out:
        subprocess.run([maker, "16", "16"], stdout=out, check=True)
    subprocess.run([cjpeg, "-outfile", at("small.jpg"), at("small.ppm")], check=True)
    with open(at("frame.ppm"), "wb") as out:
        subprocess.run([maker, "1024", "768"], stdout=out, check=True)
    frames = []
    for i in range(args.frames):
        # Frames of slightly different quality, so that no two are the same file.
        frame = at("frame%03d.jpg" % i)
        if not os.path.exists(frame):
            subprocess.run([cjpeg, "-quality", str(70 + i % 20), "-outfile", frame, at("frame.ppm")], check=True)
        frames.append(frame)

    q = ["--quiet"]
    cases = [
        ("decode into a Picture",
         ([tool, "decode", at("photo.jpg"), "-o", at("ours.ppm"), "--mode", "picture"] + q, None),
         ([djpeg, "-outfile", at("theirs.ppm"), at("photo.jpg")], None)),
        ("decode --mode rgb --whole-image",
         ([tool, "decode", at("photo.jpg"), "-o", at("ours.ppm"), "--mode", "rgb", "--whole-image"] + q, None),
         ([djpeg, "-outfile", at("theirs.ppm"), at("photo.jpg")], None)),
        ("decode --mode rgb --by-row",
         ([tool, "decode", at("photo.jpg"), "-o", at("ours.ppm"), "--mode", "rgb", "--by-row"] + q, None),
         ([djpeg, "-outfile", at("theirs.ppm"), at("photo.jpg")], None)),
        ("decode progressive --mode rgb",
         ([tool, "decode", at("progressive.jpg"), "-o", at("ours.ppm"), "--mode", "rgb"] + q, None),
         ([djpeg, "-outfile", at("theirs.ppm"), at("progressive.jpg")], None)),
        ("encode --sequential from a Picture",
         ([tool, "encode", at("photo.ppm"), "-o", at("ours.jpg"), "--sequential", "--source", "picture"] + q, None),
         ([cjpeg, "-outfile", at("theirs.jpg"), at("photo.ppm")], None)),
        ("encode --sequential from data",
         ([tool, "encode", at("photo.ppm"), "-o", at("ours.jpg"), "--sequential", "--source", "data"] + q, None),
         ([cjpeg, "-outfile", at("theirs.jpg"), at("photo.ppm")], None)),
        ("encode --sequential from rows",
         ([tool, "encode", at("photo.ppm"), "-o", at("ours.jpg"), "--sequential", "--source", "rows"] + q, None),
         ([cjpeg, "-outfile", at("theirs.jpg"), at("photo.ppm")], None)),
        ("transform --rotate 90",
         ([tool, "transform", at("photo.jpg"), at("ours.jpg"), "--rotate", "90"] + q, None),
         ([jpegtran, "-rotate", "90", "-outfile", at("theirs.jpg"), at("photo.jpg")], None)),
        ("a 16 x 16 file (start-up)",
         ([tool, "decode", at("small.jpg"), "-o", at("ours-small.ppm")] + q, None),
         ([djpeg, "-outfile", at("theirs-small.ppm"), at("small.jpg")], None)),
        ("movie of %d frames of 1024 x 768 vs cat of the frames" % len(frames),
         ([tool, "movie", "-o", at("ours.mov")] + q + frames, None),
         (["cat"] + frames, at("theirs.cat"))),
    ]

    print("qkzjpeg against IJG's own programs, whole processes on core %d, median of %d interleaved runs, "
          "%d x %d picture" % (core, args.runs, width, height))
    print()
    def on_kernels(command):
        # The same program of the kernels' build; cat stays cat.
        program = os.path.basename(command[0][0])
        if not with_kernels or command[0][0] == "cat":
            return None
        return ([os.path.join(kernels, program)] + command[0][1:], command[1])

    if with_kernels:
        print("| case | ratio to IJG's program | ratio to it on our kernels | peak memory (ours / IJG's) |")
        print("|---|---|---|---|")
    else:
        print("| case | ratio to IJG's program | peak memory (ours / theirs) |")
        print("|---|---|---|")
    for name, ours, theirs in cases:
        kernel = on_kernels(theirs)
        commands = [ours, theirs] + ([kernel] if kernel else [])
        medians, memory = measure(commands, args.runs, pin, at("time.txt"))
        ratio = "%.2f" % (medians[0] / medians[1])
        if with_kernels:
            ratio += " | " + ("%.2f" % (medians[0] / medians[2]) if kernel else "-")
        print("| %s | %s | %.0f / %.0f MiB |" % (name, ratio, memory[0] / 1024.0, memory[1] / 1024.0), flush=True)
    by_row = [c for c in cases if c[0] == "decode --mode rgb --by-row"][0]
    _, memory = measure([by_row[1], by_row[2]], 1, pin, at("time.txt"))
    print()
    print("by-row decode above the codec program's peak: %.1f MiB" % ((memory[0] - memory[1]) / 1024.0))


if __name__ == "__main__":
    main()
