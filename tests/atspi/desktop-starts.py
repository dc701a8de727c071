"""Starts the screen-reader tests' desktop (display, session bus, window
manager) again and again, several side by side, each in a process of its
own, and lists every start that failed with what it said. For hunting a
start that fails once in a while, e.g. on two busy cores:

  taskset -c 4 sh -c 'while :; do :; done' &   (one busy loop per core)
  taskset -c 4,5 /usr/bin/python3 tests/atspi/desktop-starts.py 200 4
"""

import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orca_session  # noqa: E402


def start_once(_):
    desktop = orca_session.Desktop("en")
    began = time.monotonic()
    failure = None
    try:
        desktop.start_desktop()
    except Exception as error:
        failure = str(error)
    finally:
        desktop.stop()
        desktop.clean()
    return failure, time.monotonic() - began


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    runs, width = int(sys.argv[1]), int(sys.argv[2])
    lacking = orca_session.missing_tools()
    if lacking:
        print("install " + " ".join(lacking))
        return 2
    with ProcessPoolExecutor(width) as pool:
        results = list(pool.map(start_once, range(runs)))
    failures = [failure for failure, _ in results if failure]
    seconds = sorted(took for _, took in results)
    print("%d of %d started; seconds each: least %.1f, median %.1f, most %.1f"
          % (runs - len(failures), runs, seconds[0], seconds[len(seconds) // 2], seconds[-1]))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
