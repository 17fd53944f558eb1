"""Cut every image of a folder, on a Dask cluster.

    python3 -m mirtel.batch IMAGES OUT [--scheduler ADDRESS] [--workers N] [--force]

Every ``NAME.EXT`` in IMAGES that has ``NAME_seeds.EXT`` beside it, in any
format the tool reads, is cut into the very files that
``mirtel NAME.EXT NAME_seeds.EXT NAME_mask.bmp`` writes when run inside OUT:
``OUT/NAME_mask.bmp`` and ``OUT/combNAME_mask.bmp``. The work runs on a local
cluster of N worker processes, or on the Dask scheduler at ADDRESS, whose
workers (on any machine) must see IMAGES and OUT under the same paths.

A progress bar is drawn on a terminal. At the end one line per failed image
gives its name and the tool's reason; the status is 1 when any image failed,
0 otherwise, and a failure never stops the rest. Images whose two outputs
exist are skipped unless --force is given, so a re-run resumes.
"""
from __future__ import annotations

import argparse
import logging
import os
import sys
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, TextIO, Tuple


class UnawaitedTimeouts(logging.Filter):
    """Drops asyncio's report of a timed-out future nobody awaited.

    Dask's comms give up a slow connection attempt and try again; under load
    the abandoned attempt's timeout is reported when it is collected, as a
    traceback after the summary line of a batch whose every cut was fine.
    The cuts' own failures are reported by the command itself."""

    def filter(self, record: logging.LogRecord) -> bool:
        error = record.exc_info[1] if record.exc_info else None
        return not (record.getMessage().startswith("Future exception was never retrieved")
                    and isinstance(error, TimeoutError))


def model_name(text: str) -> str:
    if text not in ("grey", "colour"):
        raise argparse.ArgumentTypeError(f"the model is grey or colour, not {text}")
    return text


def positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"at least 1, not {value}")
    return value


# The tool's settings the command passes on to each cut: option, keyword of
# _mirtel.run_tool, type, help. A setting the tool gains is one more line
# here, once run_tool takes it.
SETTINGS: List[Tuple[str, str, Callable[[str], Any], str]] = [
    ("--lambda", "lam", float, "weight of the region term (the model's default)"),
    ("--sigma", "sigma", float, "image noise (the model's default)"),
    ("--model", "model", model_name, "the region model, grey (the tool's default) or colour"),
    ("--iterations", "iterations", positive, "most cuts of the colour model (its default)"),
]


@dataclass(frozen=True)
class Job:
    """One image to cut: its name in IMAGES and the absolute paths involved."""

    name: str
    image: str
    seeds: str
    mask: str
    composite: str


@dataclass(frozen=True)
class Outcome:
    """How a cut went: the tool's status and the lines it printed."""

    name: str
    status: int
    out: str
    err: str

    def reason(self) -> str:
        """The tool's error lines, or whatever else it said."""
        lines = (self.out + self.err).splitlines()
        errors = [line for line in lines if line.startswith("Error: ")
                  and line != "Error: image not found"]
        return "; ".join(errors or lines or ["failed without a message"])


def find_jobs(images: str, out: str) -> List[Job]:
    """Every NAME.EXT in `images` with NAME_seeds.EXT beside it, by name."""
    images, out = os.path.abspath(images), os.path.abspath(out)
    names = sorted(os.listdir(images))
    present = set(names)
    jobs = []
    for name in names:
        stem, extension = os.path.splitext(name)
        seeds = f"{stem}_seeds{extension}"
        if seeds in present and os.path.isfile(os.path.join(images, name)):
            jobs.append(Job(name, os.path.join(images, name), os.path.join(images, seeds),
                            os.path.join(out, f"{stem}_mask.bmp"),
                            os.path.join(out, f"comb{stem}_mask.bmp")))
    return jobs


def cut(job: Job, settings: Dict[str, Any]) -> Outcome:
    """Run the tool's whole run on one image, on a worker."""
    from mirtel import _mirtel

    try:
        status, out, err = _mirtel.run_tool(job.image, job.seeds, job.mask, job.composite,
                                            **settings)
    except Exception as error:  # what the run could not even start on
        return Outcome(job.name, 1, "", f"Error: {error}")
    return Outcome(job.name, status, out, err)


class Progress:
    """A one-line bar on a terminal; nothing elsewhere."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total, self.done, self.failed = total, 0, 0
        self.stream = stream if stream.isatty() and total > 0 else None
        self.draw()

    def step(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        self.draw()

    def draw(self) -> None:
        if self.stream is None:
            return
        width = 40
        filled = width * self.done // self.total
        failed = f", {self.failed} failed" if self.failed else ""
        self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] "
                          f"{self.done}/{self.total}{failed}")
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m mirtel.batch",
        description="Cut every NAME.EXT in IMAGES that has NAME_seeds.EXT beside it into "
                    "OUT/NAME_mask.bmp and OUT/combNAME_mask.bmp, as the mirtel tool does, "
                    "on a Dask cluster.")
    parser.add_argument("images", metavar="IMAGES", help="folder of the images and their seeds")
    parser.add_argument("out", metavar="OUT", help="folder of the results (made when missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://host:8786); default: a local cluster")
    parser.add_argument("--workers", metavar="N", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: the cores, %(default)s)")
    parser.add_argument("--force", action="store_true",
                        help="cut again images whose results exist")
    for option, name, kind, text in SETTINGS:
        parser.add_argument(option, dest=name, type=kind, help=text)
    arguments = parser.parse_args(argv)
    if arguments.workers < 1:
        parser.error("--workers must be at least 1")
    if arguments.iterations is not None and arguments.model != "colour":
        parser.error("--iterations needs --model colour")
    if not os.path.isdir(arguments.images):
        parser.error(f"{arguments.images} is not a folder")
    return arguments


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command; returns its exit status."""
    arguments = parse_arguments(argv)
    settings = {name: getattr(arguments, name) for _, name, _, _ in SETTINGS
                if getattr(arguments, name) is not None}
    os.makedirs(arguments.out, exist_ok=True)
    jobs = find_jobs(arguments.images, arguments.out)
    todo = [job for job in jobs if arguments.force
            or not (os.path.exists(job.mask) and os.path.exists(job.composite))]

    failures: List[Outcome] = []
    if todo:
        from dask.distributed import Client, LocalCluster, as_completed

        logging.getLogger("asyncio").addFilter(UnawaitedTimeouts())

        if arguments.scheduler:
            client = Client(arguments.scheduler)
            cluster = None
        else:
            # The command reports every cut's failure and every lost worker
            # itself. Dask's own errors are then teardown noise: a worker
            # that heartbeats after the scheduler let it go logs "Scheduler
            # was unaware of this worker" as it shuts down. The scheduler
            # serves HTTP even without a dashboard, on 8787 unless told: a
            # free port instead, so that a second batch (or anything else
            # on 8787) draws no warning.
            cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                                   processes=True, dashboard_address=None,
                                   scheduler_kwargs={"dashboard_address": ":0"},
                                   silence_logs=logging.CRITICAL)
            client = Client(cluster)
        try:
            progress = Progress(len(todo), sys.stderr)
            futures = {client.submit(cut, job, settings, pure=False): job for job in todo}
            for future in as_completed(futures):
                try:
                    outcome = future.result()
                except Exception as error:  # the worker itself was lost
                    outcome = Outcome(futures[future].name, 1, "", f"Error: {error}")
                if outcome.status != 0:
                    failures.append(outcome)
                progress.step(outcome.status != 0)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()

    print(f"{len(todo) - len(failures)} cut, {len(jobs) - len(todo)} skipped, "
          f"{len(failures)} failed")
    for outcome in sorted(failures, key=lambda outcome: outcome.name):
        print(f"{outcome.name}: {outcome.reason()}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    # The cut is submitted as mirtel.batch.cut, which every worker imports.
    from mirtel.batch import main as batch_main

    sys.exit(batch_main())
