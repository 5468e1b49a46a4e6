"""Drives the demo through the accessibility bus, as a screen reader would.

Run by run.sh inside an X server and a D-Bus session. Starts the demo, finds its search
window in the AT-SPI tree, types a keyword into the box named "关键词", presses "搜索",
waits for the hits in "搜索结果" and reads the first row and the run status back. Then
closes the window as a window manager would and expects the program to end cleanly.
Exits 0 on success; on failure says what it was waiting for.
"""

import os
import signal
import subprocess
import sys

import pyatspi

from atspi_driver import (STEP_SECONDS, Failure, application_of, close_window, dump, find,
                          search, wait_for)

CAPTION = "Vardelle小说下载阅读工具BYKobrith"
KEYWORD = "雾港"
FIRST_HIT = ("1", "雾港夜航")


def main(demo):
    # The accessibility bus first: a program that starts before it never joins the tree.
    pyatspi.Registry.getDesktop(0)
    process = subprocess.Popen([demo], start_new_session=True)
    app = None
    try:
        app = wait_for("the demo on the accessibility bus", lambda: application_of(process))
        window = wait_for("the search window",
                          lambda: find(app, pyatspi.ROLE_FRAME, CAPTION))
        table = search(window, KEYWORD).queryTable()
        row = tuple(table.getAccessibleAt(0, column).name for column in range(2))
        if row != FIRST_HIT:
            raise Failure(f"the first row reads {row}, not {FIRST_HIT}")
        print(f"first row read over the bus: {' '.join(row)}")

        if not wait_for("the search window on the X server", lambda: close_window(CAPTION)):
            raise Failure("could not close the search window")
        try:
            status = process.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the demo did not end after its window closed")
        if status != 0:
            raise Failure(f"the demo ended with status {status}")
        return 0
    except Failure as failure:
        print(f"accessibility bus test: {failure}", file=sys.stderr)
        dump(app)
        return 1
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} DEMO", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
