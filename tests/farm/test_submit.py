"""bandkey submit on a real Slurm of one node (tests/farm/with-slurm starts it): a shot keyed
as a job array equals the shot keyed on one machine, and what fails is said once."""

import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

BANDKEY = os.environ["BANDKEY_COMMAND"]
PHOTO = pathlib.Path(__file__).resolve().parents[2] / "data" / "coffee.png"
KEY = ["--channel", "red", "--black-point", "60", "--white-point", "200", "--black-softness", "20"]


def bandkey(*arguments, check=True, cwd=None):
    done = subprocess.run([BANDKEY, *map(str, arguments)], capture_output=True, text=True,
                          cwd=cwd, timeout=600)
    if check and done.returncode != 0:
        raise AssertionError(f"bandkey {' '.join(map(str, arguments))} failed "
                             f"({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def make_shot(folder, frames, size):
    """Frames 1001 on of a pan over a photograph, as 8-bit PNGs."""
    folder.mkdir(parents=True)
    w, h = size
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-loop", "1", "-i", str(PHOTO),
                    "-vf", f"scale={max(w, 600)}:-2,crop={w}:{h}:x='n*3':y=0,format=rgba",
                    "-frames:v", str(frames), "-start_number", "1001",
                    str(folder / "plate.%04d.png")], check=True)
    return folder / "plate.####.png"


def outcomes(keyed):
    record = keyed / ".bandkey-farm" / "last"
    return [json.loads(p.read_text()) for p in sorted(record.glob("task-*.json"))]


def squeue(job):
    return subprocess.run(["squeue", "-h", "-r", "-j", job, "-o", "%i %T"], capture_output=True,
                          text=True).stdout.split("\n")


def job_of(keyed):
    return json.loads((keyed / ".bandkey-farm" / "last" / "job.json").read_text())["job"]


def wait_for(what, seconds=120):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if what():
            return
        time.sleep(0.2)
    raise AssertionError("waited in vain")


def test_a_shot_over_eight_tasks_is_the_shot_keyed_on_one_machine(tmp_path):
    shot = make_shot(tmp_path / "plates", 48, (96, 64))
    keyed = tmp_path / "keyed"
    started = time.monotonic()
    bandkey("submit", "--tasks", 8, "--cpus-per-task", 1, "--", "render", shot, "-o", keyed,
            *KEY)
    wait_for(lambda: any(keyed.glob("plate.*.png")))
    first_frame = time.monotonic() - started
    done = bandkey("submit", "--status", keyed, "--wait")
    farm_seconds = time.monotonic() - started
    assert "48 keyed, 0 skipped, 0 failed of 48 frames" in done.stdout, done.stdout
    started = time.monotonic()
    bandkey("render", shot, "-o", tmp_path / "here", *KEY)
    print(f"\n48 frames: the first {first_frame:.1f} s after submitting, all {farm_seconds:.1f} s "
          f"as 8 tasks, {time.monotonic() - started:.1f} s keyed here")
    for frame in range(1001, 1049):
        name = f"plate.{frame}.png"
        assert (tmp_path / "keyed" / name).read_bytes() == (tmp_path / "here" / name).read_bytes()
    tasks = outcomes(tmp_path / "keyed")
    assert len(tasks) == 8
    assert sorted(t["shard"] for t in tasks) == [f"{i}/8" for i in range(1, 9)]
    assert sum(t["keyed"] for t in tasks) == 48
    # Each task ran on the one CPU the scheduler gave it.
    assert all(len(t["cpus"]) == 1 for t in tasks), [t["cpus"] for t in tasks]
    # The script each ran is a render a user could run by hand.
    script = (tmp_path / "keyed" / ".bandkey-farm" / "last" / "task.sh").read_text()
    assert f"{BANDKEY} render" in script and "--shard" in script


def test_a_frame_that_cannot_be_read_fails_the_shot_once_with_its_task(tmp_path):
    shot = make_shot(tmp_path / "plates", 12, (64, 48))
    (tmp_path / "plates" / "plate.1007.png").write_bytes(b"not a picture")
    done = bandkey("submit", "--tasks", 4, "--wait", "--", "render", shot, "-o",
                   tmp_path / "keyed", check=False)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "11 keyed, 0 skipped, 1 failed of 12 frames" in done.stdout
    said = [line for line in done.stderr.splitlines() if "plate.1007.png" in line]
    assert len(said) == 1, done.stderr
    assert "frame 1007, task 2" in said[0]


def test_a_task_killed_mid_frame_and_requeued_completes_the_shot(tmp_path):
    # Frames large enough that a task is caught in the middle of one; one worker a task.
    shot = make_shot(tmp_path / "plates", 8, (960, 540))
    keyed = tmp_path / "keyed"
    bandkey("submit", "--tasks", 2, "--cpus-per-task", 1, "--", "render", shot, "-o", keyed,
            "--jobs", 1, "--compression", "small", *KEY)
    job = job_of(keyed)

    def first_task_renders():
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if b"render" in argv and b"1/2" in argv and str(keyed).encode() in argv:
                return int(pid)
        return None

    # Killed once it has finished a frame of its own (1001-1004) and is keying the next.
    wait_for(lambda: first_task_renders() and any(
        (keyed / f"plate.{frame}.png").exists() for frame in range(1001, 1004)))
    os.kill(first_task_renders(), signal.SIGKILL)
    wait_for(lambda: not any(line.startswith(f"{job}_0 ") for line in squeue(job)))
    subprocess.run(["scontrol", "requeue", f"{job}_0"], check=True)
    # A requeued task waits out a delay first; the test does not.
    subprocess.run(["scontrol", "update", f"JobId={job}_0", "StartTime=now"], check=True)
    done = bandkey("submit", "--status", keyed, "--wait", check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "of 8 frames" in done.stdout and "0 failed" in done.stdout, done.stdout
    first = [t for t in outcomes(keyed) if t["shard"] == "1/2"][0]
    assert first["skipped"] > 0, first  # what it had finished before the kill was kept
    bandkey("render", shot, "-o", tmp_path / "here", "--compression", "small", *KEY)
    for frame in range(1001, 1009):
        name = f"plate.{frame}.png"
        assert (keyed / name).read_bytes() == (tmp_path / "here" / name).read_bytes(), name
    # The killed task's temporary may stay until it is stale (untouched for a while), which no
    # run mistakes for a result; nothing else is there.
    leftovers = [p.name for p in keyed.iterdir()
                 if not p.name.startswith(("plate.", ".bandkey-farm", ".bandkey-"))]
    assert leftovers == []


def test_status_and_cancel(tmp_path):
    shot = make_shot(tmp_path / "plates", 16, (1920, 1080))
    keyed = tmp_path / "keyed"
    bandkey("submit", "--tasks", 4, "--cpus-per-task", 1, "--", "render", shot, "-o", keyed,
            "--jobs", 1, *KEY)
    status = bandkey("submit", "--status", keyed)
    assert "frames" in status.stdout and "tasks:" in status.stdout, status.stdout
    cancelled = bandkey("submit", "--cancel", keyed)
    assert f"cancelled job {job_of(keyed)}" in cancelled.stdout
    job = job_of(keyed)
    wait_for(lambda: squeue(job) == [""])
    after = bandkey("submit", "--status", keyed, check=False)
    assert after.returncode == 1, after.stdout + after.stderr
    assert "cancelled" in after.stderr, after.stderr
    assert bandkey("submit", "--status", tmp_path / "nothing", check=False).returncode == 1
