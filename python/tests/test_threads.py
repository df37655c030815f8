"""Keying on several Python threads at once: the GIL is released, each call has its own effect
instance, and one Effect shared by threads keys for one at a time."""

import threading

import numpy as np

import bandkey
import images

THREADS = 8


def run_together(work, count=THREADS):
    """Runs work(i) on `count` threads started together; their results in order, and any
    exception raised again here."""
    results, failures = [None] * count, []
    start = threading.Barrier(count)

    def thread(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as failure:  # noqa: B902 - said again on the main thread
            failures.append(failure)

    threads = [threading.Thread(target=thread, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]
    return results


# Each thread its own picture, type and key, so that a result crossing to another thread shows.
CASES = [(images.picture((64 + 8 * i, 48, 4), dtype, seed=i),
          dict(channel=channel, black_point=10 * i, white_point=255 - 9 * i, black_softness=i))
         for i, (dtype, channel) in enumerate(
             [(np.uint8, "red"), (np.uint16, "green"), (np.float16, "blue"),
              (np.float32, "luminance"), (np.uint8, "alpha"), (np.uint16, "luminance"),
              (np.float16, "red"), (np.float32, "green")])]


def test_threads_keying_at_once_get_what_one_thread_gets():
    alone = [bandkey.key(pixels, **key) for pixels, key in CASES]
    for _ in range(3):
        together = run_together(lambda i: bandkey.key(CASES[i][0], **CASES[i][1]))
        for (keyed, histogram), (expected, expected_histogram) in zip(together, alone):
            np.testing.assert_array_equal(keyed, expected)
            np.testing.assert_array_equal(histogram, expected_histogram)


def test_one_effect_shared_by_threads_keys_each_call_whole():
    key = dict(channel="luminance", black_point=40, white_point=210, white_softness=25)
    frames = [images.picture((50, 40 + i, 4), np.uint16, seed=20 + i) for i in range(THREADS)]
    alone = [bandkey.key(frame, **key) for frame in frames]
    with bandkey.Effect(**key) as effect:
        together = run_together(lambda i: [effect.key(frames[i]) for _ in range(4)])
    for calls, (expected, expected_histogram) in zip(together, alone):
        for keyed, histogram in calls:
            np.testing.assert_array_equal(keyed, expected)
            np.testing.assert_array_equal(histogram, expected_histogram)


def test_effects_of_their_own_key_at_once():
    effects = [bandkey.Effect(**key) for _, key in CASES]
    alone = [bandkey.key(pixels, **key) for pixels, key in CASES]
    together = run_together(lambda i: effects[i].key(CASES[i][0]))
    for effect in effects:
        effect.close()
    for (keyed, histogram), (expected, expected_histogram) in zip(together, alone):
        np.testing.assert_array_equal(keyed, expected)
        np.testing.assert_array_equal(histogram, expected_histogram)


def test_threads_keying_frames_of_one_size_get_what_one_thread_gets():
    # One size for all, so that the host's images kept from call to call go from thread to
    # thread, at either pass; grey and doubles among them.
    shapes_and_types = [((70, 90, 4), np.uint8), ((70, 90), np.uint16), ((70, 90, 2), np.float64),
                        ((70, 90, 3), np.float32), ((70, 90, 1), np.uint8), ((70, 90, 4), np.uint16),
                        ((70, 90, 2), np.float16), ((70, 90), np.float64)]
    cases = [(images.picture(shape, dtype, seed=40 + i), dict(black_point=9 * i, depth=(8, 16)[i % 2]))
             for i, (shape, dtype) in enumerate(shapes_and_types)]
    alone = [bandkey.key(pixels, **key) for pixels, key in cases]
    for _ in range(3):
        together = run_together(lambda i: [bandkey.key(cases[i][0], **cases[i][1])
                                           for _ in range(3)])
        for calls, (expected, expected_histogram) in zip(together, alone):
            for keyed, histogram in calls:
                np.testing.assert_array_equal(keyed, expected)
                np.testing.assert_array_equal(histogram, expected_histogram)


def test_values_set_while_threads_key_go_whole_into_calls():
    frame = images.picture((60, 50, 4), np.uint16, seed=30)
    # Setters move each point between two values; a call keys with the values it found when it
    # began, its alpha and histogram from those alike.
    points = dict(black_point=(20, 120), white_point=(200, 160))
    combinations = [dict(black_point=b, white_point=w) for b in points["black_point"]
                    for w in points["white_point"]]
    allowed = [bandkey.key(frame, **key) for key in combinations]

    def matches(result):
        return any(np.array_equal(result[0], keyed) and np.array_equal(result[1], histogram)
                   for keyed, histogram in allowed)

    with bandkey.Effect(**combinations[0]) as effect:
        def work(i):
            if i % 2:
                name = list(points)[i // 2 % 2]
                for n in range(40):
                    setattr(effect, name, points[name][n % 2])
                return []
            return [effect.key(frame) for _ in range(8)]
        results = run_together(work)
    assert all(matches(result) for calls in results for result in calls)
