"""What bench/release-check measures: the memory tools/check-release takes
on each row of the hostile releases' table (velmor_harness.hostile_releases,
on PYTHONPATH beside tools/), against the size of the release it checks.
The release is dist/ signed and timestamped with a throwaway authority
and timestamp server of the harness's, in a temporary folder removed
afterwards.

For each row: the release's size (a folder's files added up, a sparse
file by the size it gives), the peak resident memory of the check-release
process (os.wait4: the largest of it and the osslsigncode runs it waits
for), the peak of the Python heap of the same check run in this process
(tracemalloc), and the line the check gives.

    python3 -m velmor_tools.release_bench REPOSITORY"""

import os
import shutil
import subprocess
import sys
import tempfile
import tracemalloc

from .release import check
from .release.runner import ReleaseError


def release_size(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(root, name))
               for root, _, names in os.walk(path) for name in names)


TIME = "/usr/bin/time"


def peak_rss(command, environment):
    """(peak resident memory in bytes, exit code, stdout, stderr) of a run,
    as /usr/bin/time measures it: the largest of the process and the
    tools it ran, started from a process of time's size, not this one's."""
    with tempfile.NamedTemporaryFile() as measured:
        result = subprocess.run([TIME, "-f", "%M", "-o", measured.name] + command,
                                stdin=subprocess.DEVNULL, capture_output=True, env=environment)
        kilobytes = int(read_text(measured.name).split()[-1])
    return kilobytes * 1024, result.returncode, result.stdout.decode(), result.stderr.decode()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def heap_peak(arguments):
    """The Python heap's peak while the check runs in this process."""
    parsed = check.argument_parser().parse_args(arguments)
    tracemalloc.start()
    before, _ = tracemalloc.get_traced_memory()
    try:
        check.run(parsed)
    except ReleaseError:
        pass
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak - before


def the_line(code, out, err, words):
    """The line that says what the row is about."""
    if code == 0:
        return out.strip().splitlines()[-1]
    lines = err.strip().splitlines() + [line.strip()[len("FAILED: "):] for line in
                                        out.splitlines() if line.startswith("  FAILED: ")]
    return next((line for line in lines if words in line), lines[0] if lines else "(no line)")


def mib(count):
    return "%.1f MiB" % (count / 1048576)


def main(argv):
    from velmor_harness import hostile_releases, throwaway_authority
    if not os.path.exists(TIME):
        print("bench/release-check needs %s (apt-get install time)" % TIME, file=sys.stderr)
        return 1
    repository = os.path.abspath(argv[1])
    dist = os.path.join(repository, "dist")
    tool = os.path.join(repository, "tools", "check-release")
    environment = dict(os.environ, PYTHONPATH=os.path.join(repository, "tools"))
    work = tempfile.mkdtemp(prefix="velmor-release-bench-")
    keys = throwaway_authority.authority()
    materials = None
    try:
        release, rebuild = os.path.join(work, "dist"), os.path.join(work, "rebuild")
        for target in (release, rebuild):
            os.mkdir(target)
            for name in os.listdir(dist):
                if os.path.isfile(os.path.join(dist, name)):
                    shutil.copy2(os.path.join(dist, name), target)
        # Timestamped, as the tests' table is made from.
        with throwaway_authority.TimestampServer(keys=keys) as server:
            settings = throwaway_authority.timestamped(throwaway_authority.signer_settings(),
                                                       server.url)
            result = subprocess.run(
                [os.path.join(repository, "tools", "sign-release"), release],
                env=dict(environment, VELMOR_SIGN_CA_FILE=keys.ca, **settings),
                capture_output=True)
        if result.returncode != 0:
            print(result.stderr.decode(), file=sys.stderr)
            return 1
        materials = hostile_releases.Materials(keys, os.path.join(release, "signed"), rebuild,
                                               os.path.join(work, "rows"))
        baseline, _, _, _ = peak_rss([tool, "--help"], environment)
        print("check-release --help, for the interpreter alone: %s peak resident" % mib(baseline))
        print("| row | release | peak resident | Python heap peak | heap / release | exit | "
              "what it says |")
        print("|---|---:|---:|---:|---:|---:|---|")
        for row in hostile_releases.ROWS:
            arguments = row.make(materials)
            size = release_size(arguments[-2])
            rss, code, out, err = peak_rss([tool] + arguments, environment)
            heap = heap_peak(arguments)
            print("| %s | %d bytes | %s | %s | %.1f | %d | %s |" % (
                row.case, size, mib(rss), mib(heap), heap / size, code,
                the_line(code, out, err, row.words).replace("|", "\\|")))
            sys.stdout.flush()
    finally:
        if materials is not None:
            materials.remove()
        throwaway_authority.remove_authority()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
