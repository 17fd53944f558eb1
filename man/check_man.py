"""The manual pages render without a warning, and say the messages and
usage lines as the README says them.

Use: check_man.py README mirtel.1 mirtel-paint.1
"""
import re
import subprocess
import sys

readme_path, tool_page, paint_page = sys.argv[1:]
failures = []


def render(page):
    """The page as plain text on one long line per paragraph, blanks collapsed."""
    run = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-rLL=2000n", "-rHY=0",
                          "-P-cbou", page], capture_output=True, text=True, check=False)
    if run.returncode != 0 or run.stderr:
        failures.append(f"{page}: groff says: {run.stderr.strip()} (status {run.returncode})")
    text = run.stdout.replace("\u2019", "'").replace("\u2018", "'").replace("\u2212", "-")
    return " ".join(text.split())


def says(text, message):
    """Whether the text holds the message; a number of its own may stand as a
    placeholder in capitals (40000 as W)."""
    pattern = re.sub(r"\b\d+\b", r"(?:\\d+|[A-Z]+)", re.escape(" ".join(message.split())))
    return re.search(pattern, text) is not None


readme = open(readme_path, encoding="utf-8").read()
tool = render(tool_page)
paint = render(paint_page)

# Every message the README quotes; for a file's reason, the reason.
messages = set(re.findall(r"`((?:Error|Warning): [^`]+)`", readme))
for message in sorted(messages):
    # "..." stands for the rest of a line the README cuts short.
    reason = re.sub(r"^Error: [\w-]+\.\w+: ", "", message).replace("...", "").strip()
    page, text = (paint_page, paint) if "window" in message else (tool_page, tool)
    if not says(text, reason):
        failures.append(f"{page} lacks: {reason}")

usage = re.search(r"The usage text:\n\n((?:    .*\n)+)", readme).group(1)
for line in usage.splitlines():
    if not says(tool, line.strip()):
        failures.append(f"{tool_page} lacks the usage line: {line.strip()}")
for line in ["mirtel-paint: paint the seeds on the image and watch the cut follow",
             "Use: mirtel-paint [--model=colour] IMAGE [SEEDS] [RESULT] [lambda] [sigma]"]:
    if not says(paint, line):
        failures.append(f"{paint_page} lacks the usage line: {line}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
