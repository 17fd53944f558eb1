"""python3 -m mirtel.batch on a local cluster of two processes: the tool's
very files, a broken pair named with the tool's reason, status 1, and a
re-run that skips what is done unless forced."""
import asyncio
import gc
import io
import logging
import os
import shutil
import socket
import subprocess
import sys

import numpy as np

import mirtel
from mirtel.batch import Progress, UnawaitedTimeouts

TOOL = os.environ["MIRTEL_EXECUTABLE"]
SOURCE = os.environ["MIRTEL_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "examples")


def make_pairs(folder):
    """Six pairs, five good (one a TIFF, one with seeds under a .tif name)
    and one whose seeds are cut short; beside them an image without seeds
    and a file that is no image."""
    image = mirtel.load(os.path.join(EXAMPLES, "example.bmp"))
    seeds = mirtel.load(os.path.join(EXAMPLES, "example_seeds.bmp"))
    for name, (top, left) in {"a": (0, 0), "b": (20, 40), "c": (40, 80), "d": (10, 60)}.items():
        crop = np.s_[top:top + 80, left:left + 80]
        marks = seeds[crop][..., 0].copy()
        # A background frame around each crop.
        marks[:2], marks[-2:], marks[:, :2], marks[:, -2:] = 128, 128, 128, 128
        mirtel.save(folder / f"{name}.bmp", image[crop])
        mirtel.save(folder / f"{name}_seeds.bmp", marks)
    # Any format the tool reads, recognised by content.
    shutil.copy(os.path.join(SOURCE, "imagefile", "testdata", "tiff", "lib_rgb_lzw.tif"),
                folder / "e.tif")
    height, width = mirtel.load(folder / "e.tif").shape[:2]
    marks = np.zeros((height, width), np.uint8)
    marks[height // 3:2 * height // 3, width // 3:2 * width // 3] = 255
    marks[:1], marks[-1:] = 128, 128
    mirtel.save(folder / "e_seeds.tif", marks)
    # The broken one.
    mirtel.save(folder / "broken.bmp", image[:40, :40])
    mirtel.save(folder / "broken_seeds.bmp", seeds[:40, :40])
    data = (folder / "broken_seeds.bmp").read_bytes()
    (folder / "broken_seeds.bmp").write_bytes(data[:len(data) // 2])
    mirtel.save(folder / "lonely.bmp", image[:10, :10])
    (folder / "notes.txt").write_text("not an image\n")
    return ["a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.tif"]


def batch(images, out, *options):
    return subprocess.run([sys.executable, "-m", "mirtel.batch", str(images), str(out),
                           "--workers", "2", *options],
                          capture_output=True, text=True, check=False, timeout=300)


def test_batch_writes_the_tools_files_names_the_broken_one_and_resumes(tmp_path):
    images, out, reference = tmp_path / "images", tmp_path / "out", tmp_path / "reference"
    images.mkdir()
    reference.mkdir()
    good = make_pairs(images)

    run = batch(images, out)
    assert run.returncode == 1, run.stderr
    # Not a terminal: no progress bar.
    assert "\r" not in run.stdout + run.stderr
    assert run.stdout == "5 cut, 0 skipped, 1 failed\n"
    assert run.stderr == (f"broken.bmp: Error: {images / 'broken_seeds.bmp'}: "
                          "the file is damaged or ends early\n")

    expected = []
    for name in good:
        stem, extension = os.path.splitext(name)
        tool = subprocess.run([TOOL, str(images / name), str(images / f"{stem}_seeds{extension}"),
                               f"{stem}_mask.bmp"], cwd=reference, capture_output=True, text=True,
                              check=False)
        assert (tool.returncode, tool.stdout, tool.stderr) == (0, "", "")
        expected += [f"{stem}_mask.bmp", f"comb{stem}_mask.bmp"]
    assert sorted(os.listdir(out)) == sorted(expected)
    for file in expected:
        assert (out / file).read_bytes() == (reference / file).read_bytes(), file

    # A re-run cuts only the broken one again: a result that is there stays.
    (out / "a_mask.bmp").write_bytes(b"kept")
    run = batch(images, out)
    assert (run.returncode, run.stdout) == (1, "0 cut, 5 skipped, 1 failed\n"), run.stderr
    assert (out / "a_mask.bmp").read_bytes() == b"kept"

    # --force cuts them all again.
    run = batch(images, out, "--force")
    assert (run.returncode, run.stdout) == (1, "5 cut, 0 skipped, 1 failed\n"), run.stderr
    assert (out / "a_mask.bmp").read_bytes() == (reference / "a_mask.bmp").read_bytes()


def test_batch_cuts_png_pairs_as_the_bmp_pairs(tmp_path, png):
    bmps, pngs, out = tmp_path / "bmps", tmp_path / "pngs", tmp_path / "out"
    bmps.mkdir()
    pngs.mkdir()
    make_pairs(bmps)
    # Pictures as RGB PNG, seeds as palette PNG.
    for stem in ["a", "b"]:
        image = mirtel.load(bmps / f"{stem}.bmp")
        (pngs / f"{stem}.png").write_bytes(png.encode(image, 2))
        indices, palette = png.palette_of(mirtel.load(bmps / f"{stem}_seeds.bmp"))
        (pngs / f"{stem}_seeds.png").write_bytes(png.encode(indices, 3, 8, palette))
    run = batch(pngs, out)
    assert (run.returncode, run.stdout, run.stderr) == (0, "2 cut, 0 skipped, 0 failed\n", "")
    assert sorted(os.listdir(out)) == ["a_mask.bmp", "b_mask.bmp", "comba_mask.bmp",
                                       "combb_mask.bmp"]
    for stem in ["a", "b"]:
        subprocess.run([TOOL, str(bmps / f"{stem}.bmp"), str(bmps / f"{stem}_seeds.bmp"),
                        f"{stem}_mask.bmp"], cwd=tmp_path, check=True)
        for file in [f"{stem}_mask.bmp", f"comb{stem}_mask.bmp"]:
            assert (out / file).read_bytes() == (tmp_path / file).read_bytes(), file


def test_batch_beside_something_on_the_dashboards_port_stays_quiet(tmp_path):
    """Two batches at once, or anything else on Dask's usual port 8787:
    the local cluster takes a free port without a word."""
    images, out = tmp_path / "images", tmp_path / "out"
    images.mkdir()
    make_pairs(images)
    for name in ["broken.bmp", "broken_seeds.bmp", "e.tif", "e_seeds.tif"]:
        (images / name).unlink()
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", 8787))
        holder.listen()
    except OSError:
        pass  # taken already: the case itself
    try:
        run = batch(images, out)
    finally:
        holder.close()
    assert (run.returncode, run.stdout, run.stderr) == (0, "4 cut, 0 skipped, 0 failed\n", "")


def test_batch_on_a_running_scheduler_without_failures_exits_with_zero(tmp_path):
    from dask.distributed import LocalCluster

    images, out = tmp_path / "images", tmp_path / "out"
    images.mkdir()
    make_pairs(images)
    os.remove(images / "broken.bmp")
    # A scheduler the command did not start, as on a cluster of machines.
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                      dashboard_address=None,
                      scheduler_kwargs={"dashboard_address": ":0"}) as cluster:
        run = batch(images, out, "--scheduler", cluster.scheduler_address,
                    "--model", "colour", "--iterations", "3", "--lambda", "2", "--sigma", "0.5")
        assert len(cluster.scheduler.workers) == 1
    assert (run.returncode, run.stdout, run.stderr) == (0, "5 cut, 0 skipped, 0 failed\n", "")
    # The model's options are the tool's.
    for name in ["a.bmp", "e.tif"]:
        stem, extension = os.path.splitext(name)
        subprocess.run([TOOL, "--model=colour", "--iterations=3", str(images / name),
                        str(images / f"{stem}_seeds{extension}"), f"{stem}_mask.bmp", "2", "0.5"],
                       cwd=tmp_path, check=True)
        for file in [f"{stem}_mask.bmp", f"comb{stem}_mask.bmp"]:
            assert (out / file).read_bytes() == (tmp_path / file).read_bytes(), file


def test_batch_refuses_settings_the_tool_refuses(tmp_path):
    for options in [["--model", "blue"], ["--iterations", "2"], ["--workers", "0"]]:
        run = batch(tmp_path, tmp_path / "out", *options)
        assert run.returncode == 2 and "error:" in run.stderr, options

class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_bar_on_a_terminal_only():
    terminal, pipe = Terminal(), io.StringIO()
    for stream in (terminal, pipe):
        progress = Progress(4, stream)
        for failed in (False, True, False, False):
            progress.step(failed)
    assert pipe.getvalue() == ""
    frames = terminal.getvalue().split("\r")[1:]
    assert frames[0] == "[" + "." * 40 + "] 0/4"
    assert frames[2] == "[" + "#" * 20 + "." * 20 + "] 2/4, 1 failed"
    assert frames[-1] == "[" + "#" * 40 + "] 4/4, 1 failed\n"


def test_only_unawaited_timeouts_are_kept_quiet():
    """A timed-out future nobody awaited (a connection attempt Dask gave up)
    is not reported; any other error nobody retrieved still is."""
    reported = []
    handler = logging.Handler()
    handler.emit = lambda record: reported.append(record.exc_info[1])
    logger = logging.getLogger("asyncio")
    quiet = UnawaitedTimeouts()
    logger.addHandler(handler)
    logger.addFilter(quiet)
    loop = asyncio.new_event_loop()
    try:
        for error in (TimeoutError("Timeout"), ValueError("a real fault")):
            future = loop.create_future()
            future.set_exception(error)
            del future
            gc.collect()
    finally:
        loop.close()
        logger.removeFilter(quiet)
        logger.removeHandler(handler)
    assert [type(error) for error in reported] == [ValueError]
