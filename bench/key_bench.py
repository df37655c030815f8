"""bandkey.key on 3840 x 2160 RGBA frames from Python, against the same trapezoid key written
plainly in NumPy (one thread, as NumPy's element-wise work runs), the module's render alone and a
copy of the frame; then eight frames keyed by one Python thread and by eight at once, beside the
same frames copied by one thread and by eight, which is what the memory lets eight threads gain.

Each iteration times every contender in turn on the same frames, so a change in the machine's load
touches them alike; the figures are medians, and each ratio the median of the ratios within an
iteration. It asserts nothing about speed: it prints what it measured.
"""

import statistics
import sys
import threading
import time

import numpy as np

import bandkey

WIDTH, HEIGHT = 3840, 2160
RUNS = 15
THREAD_RUNS = 7
THREADS = 8
KEY = dict(channel="luminance", black_point=40, white_point=200, black_softness=30,
           white_softness=20)


def frame(dtype, seed):
    """A soft picture with a grain, alpha a gradient: every band of the key has pixels."""
    generator = np.random.default_rng(seed)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    base = 0.5 + 0.5 * np.sin(x / 300.0) * np.cos(y / 200.0)
    rgba = np.empty((HEIGHT, WIDTH, 4), np.float32)
    for c, shift in enumerate((0.0, 0.1, -0.1)):
        rgba[..., c] = np.clip(base + shift + generator.normal(0, 0.05, base.shape), 0, 1)
    rgba[..., 3] = x / (WIDTH - 1)
    if dtype == np.uint8:
        return np.round(rgba * 255).astype(np.uint8)
    return rgba


def numpy_trapezoid(pixels, channel, black_point, white_point, black_softness, white_softness):
    """The key as one writes it in NumPy: the channel on 0-255, the trapezoid, alpha times it."""
    assert channel == "luminance"
    scale = 255.0 if pixels.dtype == np.uint8 else 1.0
    rgb = pixels[..., :3].astype(np.float32) / scale
    # Weighted element by element: a matrix product would hand the sum to BLAS's threads.
    value = (rgb[..., 0] * 9798 + rgb[..., 1] * 19235 + rgb[..., 2] * 3735) * (255.0 / 32768.0)
    rise = np.clip((value - (black_point - black_softness)) / max(black_softness, 1), 0, 1)
    fall = np.clip(((white_point + white_softness) - value) / max(white_softness, 1), 0, 1)
    key = np.minimum(rise, fall)
    keyed = pixels.copy()
    alpha = pixels[..., 3].astype(np.float32) * key
    keyed[..., 3] = np.round(alpha) if pixels.dtype == np.uint8 else alpha
    return keyed


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def single_frames():
    print(f"bandkey.key on one {WIDTH} x {HEIGHT} RGBA frame, medians of {RUNS}")
    for dtype in (np.float32, np.uint8):
        pixels = frame(dtype, 1)
        target = np.empty_like(pixels)
        contenders = {
            "bandkey.key": lambda: bandkey.key(pixels, **KEY),
            "numpy trapezoid": lambda: numpy_trapezoid(pixels, **KEY),
            "module pass": None,
            "memcpy (copyto)": lambda: np.copyto(target, pixels),
            "new copy": lambda: pixels.copy(),
        }
        times = {name: [] for name in contenders}
        bandkey.key(pixels, **KEY)  # the host's images made once, as for any later frame
        for _ in range(RUNS):
            for name, work in contenders.items():
                if work is None:
                    times[name].append(bandkey._pass_seconds(pixels, **KEY))
                else:
                    times[name].append(timed(work))
        name = np.dtype(dtype).name
        for contender, values in times.items():
            print(f"  {name:8} {contender:16} {statistics.median(values) * 1e3:8.2f} ms")

        def ratio(a, b):
            return statistics.median(x / y for x, y in zip(a, b))
        print(f"  {name:8} numpy / bandkey.key: {ratio(times['numpy trapezoid'], times['bandkey.key']):.2f}x")
        floor = [p + c for p, c in zip(times["module pass"], times["memcpy (copyto)"])]
        print(f"  {name:8} bandkey.key / (module pass + memcpy): "
              f"{ratio(times['bandkey.key'], floor):.2f}")


def threads():
    print(f"{THREADS} frames keyed by one Python thread and by {THREADS} at once, "
          f"medians of {THREAD_RUNS}")
    for dtype in (np.uint8, np.float32):
        frames = [frame(dtype, seed) for seed in range(THREADS)]

        def one():
            for pixels in frames:
                bandkey.key(pixels, **KEY)

        def together():
            workers = [threading.Thread(target=bandkey.key, args=(pixels,), kwargs=KEY)
                       for pixels in frames]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()

        # What the memory lets eight threads gain: the same frames copied by one and by eight.
        targets = [np.empty_like(pixels) for pixels in frames]

        def copy_one():
            for pixels, target in zip(frames, targets):
                np.copyto(target, pixels)

        def copy_together():
            workers = [threading.Thread(target=np.copyto, args=(target, pixels))
                       for pixels, target in zip(frames, targets)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()

        together()
        times = {name: [] for name in ("key", "key together", "copy", "copy together")}
        for _ in range(THREAD_RUNS):
            for name, work in (("key", one), ("key together", together), ("copy", copy_one),
                               ("copy together", copy_together)):
                times[name].append(timed(work))
        name = np.dtype(dtype).name
        for what, first, second in (("bandkey.key", "key", "key together"),
                                    ("np.copyto", "copy", "copy together")):
            print(f"  {name:8} {what:12} 1 thread {statistics.median(times[first]) * 1e3:7.1f} ms,"
                  f" {THREADS} threads {statistics.median(times[second]) * 1e3:7.1f} ms: "
                  f"{statistics.median(a / b for a, b in zip(times[first], times[second])):.2f}x")


def main():
    print(f"bandkey {bandkey.__version__}, Python {sys.version.split()[0]}, NumPy {np.__version__}")
    single_frames()
    threads()


if __name__ == "__main__":
    main()
