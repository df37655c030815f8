"""The frei0r plug-in in ffmpeg against ffmpeg's own lumakey, on a 1920 x 1080 clip.

The clip is 250 frames of testsrc2 in yuv420p, as cameras and deliveries give it, stored as
rawvideo in NUT: reading it is a copy from the page cache, so nearly all of a run's time is its
filters'. It is made in the build folder once per run and removed at the end.

Four pipelines, each ending in `-f null -`, are timed by ffmpeg's own -benchmark (its rtime, the
wall clock, and utime, the CPU time of all its threads):
  (a) no filter, (b) format=rgba, the conversion frei0r's RGBA8888 needs,
  (c) format=rgba and the plug-in, (d) lumakey (ffmpeg adds an alpha plane before it, yuva420p,
  about 0.1 ms a frame on one CPU, which is counted in lumakey's cost).
Per frame, the plug-in's cost is (c) - (b), with the conversion (c) - (a), and lumakey's (d) - (a);
each difference is taken within one round, the figure is the median of the rounds, and a ratio
is the median of the ratios within a round. Within a round the pipelines run in turn, starting one
further on each round, so a change in the machine's load touches them alike. Each run's start
(the plug-in opens the module once, some 15 ms) is spread over its 250 frames.

It is done twice: with ffmpeg's default threads over every CPU the process may use, and held to
one CPU (-threads 1 -filter_threads 1, and the process's affinity set to one CPU, as taskset
would: the plug-in spreads rows over the CPUs it may use, so there it has one).

It asserts nothing about speed: it prints what it measured, and fails only when a pipeline fails
or the plug-in leaves the frames as they came.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

WIDTH, HEIGHT, FRAMES = 1920, 1080, 250
ROUNDS = 9
KEY = "luminance|0.2|0.8|0.2|0.2|n"
# A band of luma about as wide, with a softness: per pixel, about the same work.
LUMAKEY = "lumakey=threshold=0.5:tolerance=0.3:softness=0.2"
PIPELINES = {
    "a": [],
    "b": ["-vf", "format=rgba"],
    "c": ["-vf", f"format=rgba,frei0r=bandkey:{KEY}"],
    "d": ["-vf", LUMAKEY],
}
BENCH_LINE = re.compile(r"bench: utime=([0-9.]+)s stime=[0-9.]+s rtime=([0-9.]+)s")


class PipelineFailed(Exception):
    pass


def run(command, env, cpu=None):
    """Runs ffmpeg, on one CPU when `cpu` is given; returns its log, or raises with its end."""
    preexec = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    try:
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, preexec_fn=preexec, check=False)
    except OSError as error:
        raise PipelineFailed(f"{command[0]}: {error.strerror}") from error
    if done.returncode != 0:
        tail = "\n".join(done.stderr.splitlines()[-8:])
        raise PipelineFailed(f"{' '.join(command)}: exit status {done.returncode}\n{tail}")
    return done


def make_clip(ffmpeg, path, env):
    run([ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", "-frames:v", str(FRAMES), "-pix_fmt",
         "yuv420p", "-c:v", "rawvideo", path], env)


def check_keyed(ffmpeg, clip, env):
    """The first frame converted alone and then keyed: the same hash would mean a plug-in that
    sends frames out as they came (as it does when keying fails), whose timing says nothing."""
    hashes = []
    for name in ("b", "c"):
        done = run([ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-i", clip,
                    "-frames:v", "1", *PIPELINES[name], "-f", "framemd5", "-"], env)
        hashes.append([line for line in done.stdout.splitlines() if not line.startswith("#")])
    if hashes[0] == hashes[1]:
        raise PipelineFailed(f"frei0r=bandkey:{KEY}: the frames came out as they went in")


def timed(ffmpeg, clip, name, threads, env, cpu):
    """One run of a pipeline: (wall, cpu) seconds."""
    done = run([ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-benchmark", *threads, "-i", clip,
                *PIPELINES[name], "-f", "null", "-"], env, cpu)
    found = BENCH_LINE.search(done.stderr)
    if found is None:
        raise PipelineFailed(f"pipeline ({name}): ffmpeg printed no bench line")
    return float(found.group(2)), float(found.group(1))


def measure(ffmpeg, clip, threads, env, cpu):
    """Per round, per frame in ms: each cost and ratio, for the wall clock and the CPU time."""
    rows = {key: ([], []) for key in ("plugin", "with rgba", "lumakey", "ratio", "ratio rgba")}
    names = list(PIPELINES)
    for round_index in range(ROUNDS + 1):
        order = names[round_index % 4:] + names[:round_index % 4]
        times = {name: timed(ffmpeg, clip, name, threads, env, cpu) for name in order}
        if round_index == 0:
            continue  # the first round warms the caches and the plug-in's files
        for clock in (0, 1):
            a, b, c, d = (times[name][clock] * 1000 / FRAMES for name in names)
            costs = {"plugin": c - b, "with rgba": c - a, "lumakey": d - a}
            for key, value in costs.items():
                rows[key][clock].append(value)
            if costs["lumakey"] > 0:
                rows["ratio"][clock].append(costs["plugin"] / costs["lumakey"])
                rows["ratio rgba"][clock].append(costs["with rgba"] / costs["lumakey"])
    return {key: tuple(statistics.median(v) if v else float("nan") for v in clocks)
            for key, clocks in rows.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--plugin-dir", required=True, help="the folder holding bandkey.so")
    parser.add_argument("--work-dir", required=True, help="where the clip is made")
    arguments = parser.parse_args()

    env = dict(os.environ, FREI0R_PATH=arguments.plugin_dir)
    os.makedirs(arguments.work_dir, exist_ok=True)
    clip = os.path.join(arguments.work_dir, "frei0r-clip.nut")
    cpus = sorted(os.sched_getaffinity(0))
    one = cpus[-1]
    settings = [
        (f"all {len(cpus)} CPUs", [], None),
        (f"one CPU (cpu {one})", ["-threads", "1", "-filter_threads", "1"], one),
    ]
    try:
        make_clip(arguments.ffmpeg, clip, env)
        check_keyed(arguments.ffmpeg, clip, env)
        results = [measure(arguments.ffmpeg, clip, threads, env, cpu)
                   for _, threads, cpu in settings]
    except PipelineFailed as failure:
        print(f"frei0r_bench: {failure}", file=sys.stderr)
        return 1
    finally:
        if os.path.exists(clip):
            os.remove(clip)

    print(f"frei0r=bandkey:{KEY} against {LUMAKEY}")
    print(f"{WIDTH} x {HEIGHT} yuv420p rawvideo, {FRAMES} frames, ms per frame, medians of "
          f"{ROUNDS} rounds")
    labels = [
        ("plugin", "plug-in          (c) - (b)"),
        ("with rgba", "plug-in and rgba (c) - (a)"),
        ("lumakey", "lumakey          (d) - (a)"),
        ("ratio", "plug-in / lumakey"),
        ("ratio rgba", "plug-in and rgba / lumakey"),
    ]
    print(f"{'':27}" + "".join(f"{title:>20}" for title, _, _ in settings))
    print(f"{'':27}" + f"{'wall':>10}{'cpu':>10}" * len(settings))
    for key, label in labels:
        print(f"{label:27}" + "".join(f"{r[key][0]:10.2f}{r[key][1]:10.2f}" for r in results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
