"""Reads chapters in the real program on X, dressed in its skin, as a person does, and sees
the place kept and found again.

Run by ../accessibility_bus/run.sh inside an X server and a D-Bus session, with
XDG_DATA_HOME pointed at a folder of the test's own. Everything the reader does here is X
input (XTest), not a call into the program:
  - online: searches, opens the first hit and a chapter with double-clicks, picks the
    largest type, clicks into the text and scrolls it with Page Down, then the wheel;
  - a book file (a long text from another writer, named on the demo's command line): a
    chapter opened with a double-click in its book window, scrolled the same way.
After each scroll the shelf's file must hold a place further into the chapter. Then the
demo is closed as a window manager closes it, started again, the shelf opened with Ctrl+B
and the book file continued with Enter: its text must look on screen as it did when the
demo was closed (the reader's text area, read from the X server, pixel for pixel but for a
caret). Last the demo is started with the site down and the online book continued: the
chapter read first comes from what the program kept, the status line gives the age of the
kept list, and the kept place stays. Exits 0 on success; on failure says what it waited for.
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pyatspi
from Xlib import X, display

from atspi_driver import (STEP_SECONDS, Failure, Input, application_of, centre_of,
                          close_window, dump, find, search, wait_for)

CAPTION = "Vardelle小说下载阅读工具BYKobrith"
KEYWORD = "雾港"
CHAPTER_ROW = 1
# A site nobody answers at: the demo pointed at a closed loopback port.
SITE_DOWN = ("--search-host", "127.0.0.1:9", "--engine-id", "down",
             "--site-base", "http://127.0.0.1:9")
# The place is kept half a second after the reader stops scrolling; this leaves room.
SETTLE_SECONDS = 1.5


def kept_place(data_home, kind):
    """(chapter number, offset) of the online (0) or file (1) book on the demo's shelf."""
    path = os.path.join(data_home, "vardelle-reader", "demo", "shelf.sqlite3")
    if not os.path.exists(path):
        return None
    connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return connection.execute(
            "SELECT chapter_number, place_offset FROM books WHERE kind = ?", (kind,)).fetchone()
    finally:
        connection.close()


def write_long_book(folder):
    """A text from another writer whose chapters run over many screens."""
    path = os.path.join(folder, "长夜行.txt")
    lines = []
    for chapter in range(1, 5):
        lines.append(f"第{chapter}章 夜行")
        for paragraph in range(1, 121):
            lines.append(f"    第{chapter}章第{paragraph}段，车灯照着前面的路，雪一直下到天亮。")
        lines.append("")
    with open(path, "w", encoding="utf-8") as book:
        book.write("\r\n".join(lines))
    return path


def text_on_screen(text_area):
    """The pixels of the text area as the X server shows them, with its width."""
    extents = text_area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x = display.Display()
    try:
        image = x.screen().root.get_image(extents.x, extents.y, extents.width, extents.height,
                                          X.ZPixmap, 0xFFFFFFFF)
        return extents.width, bytes(image.data)
    finally:
        x.close()


def looks_the_same(before, after):
    """Whether the text in two pictures of the text area is the same: the frame (drawn when
    the area has the focus) and the scroll bar left out, and no more pixels apart than a
    caret covers."""
    (width, first), (other_width, second) = before, after
    if width != other_width or len(first) != len(second) or not first:
        return False
    height = len(first) // (4 * width)
    differing = 0
    for y in range(3, height - 3):
        row = y * width * 4
        for x in range(3, width - 24):
            at = row + 4 * x
            if first[at:at + 3] != second[at:at + 3]:
                differing += 1
    return differing <= 100


def reader_text(app):
    return wait_for("the reader's text named 正文",
                    lambda: pyatspi.findDescendant(
                        app, lambda node: node is not None and node.name == "正文"
                        and node.queryText().characterCount > 0))


def start(demo, *files):
    process = subprocess.Popen([demo, *files], start_new_session=True)
    app = wait_for("the demo on the accessibility bus", lambda: application_of(process))
    window = wait_for("the search window", lambda: find(app, pyatspi.ROLE_FRAME, CAPTION))
    return process, app, window


def continue_from_shelf(pointer, app, window, row):
    """Opens the shelf with Ctrl+B once it lists both books, continues `row` with Enter and
    answers the reader's text."""
    pointer.click(centre_of(window))
    pointer.key("b", modifiers=("Control_L",))
    books = wait_for("the shelf named 书架", lambda: find(app, pyatspi.ROLE_TABLE, "书架"))
    wait_for("both books on the shelf", lambda: books.queryTable().nRows == 2)
    pointer.click(centre_of(books.queryTable().getAccessibleAt(row, 0)))
    pointer.key("Return")
    return reader_text(app)


def end(process, app):
    """Closes the demo's windows as a person does, the search window last."""
    others = [app.getChildAtIndex(i).name for i in range(app.childCount)]
    for caption in others:
        if caption and caption != CAPTION:
            close_window(caption)
    if not wait_for("the search window on the X server", lambda: close_window(CAPTION)):
        raise Failure("could not close the search window")
    try:
        status = process.wait(timeout=STEP_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure("the demo did not end after its windows closed")
    if status != 0:
        raise Failure(f"the demo ended with status {status}")


def expect_kept(data_home, kind, kept_before, what):
    """The place the shelf keeps after `what`: in the chapter, and further in than before."""
    time.sleep(SETTLE_SECONDS)
    place = kept_place(data_home, kind)
    if place is None or place[0] != CHAPTER_ROW + 1 or place[1] <= kept_before:
        raise Failure(f"after {what} the shelf keeps {place}, where the reader moved on "
                      f"in chapter {CHAPTER_ROW + 1} from offset {kept_before}")
    print(f"after {what}: chapter {place[0]}, offset {place[1]} kept")
    return place[1]


def scroll_and_expect_kept(pointer, data_home, kind, text_area, where):
    pointer.click(centre_of(text_area))
    pointer.key("Next")
    by_keys = expect_kept(data_home, kind, 0, f"Page Down in {where}")
    for _ in range(2):
        pointer.click(centre_of(text_area), button=5)
    expect_kept(data_home, kind, by_keys, f"the wheel in {where}")


def main(demo):
    data_home = os.environ["XDG_DATA_HOME"]
    # A shelf of this run's own: an earlier run's would already hold the book.
    shutil.rmtree(os.path.join(data_home, "vardelle-reader"), ignore_errors=True)
    shutil.rmtree(os.path.join(os.environ["XDG_CACHE_HOME"], "vardelle-reader"),
                  ignore_errors=True)
    # The accessibility bus first: a program that starts before it never joins the tree.
    pyatspi.Registry.getDesktop(0)
    pointer = Input()
    process = None
    app = None
    try:
        process, app, window = start(demo)
        results = search(window, KEYWORD)
        pointer.click(centre_of(results.queryTable().getAccessibleAt(0, 1)), count=2)

        chapters = wait_for("the list named 章节列表",
                            lambda: find(app, pyatspi.ROLE_TABLE, "章节列表"))
        wait_for("the whole chapter list", lambda: find(app, pyatspi.ROLE_LABEL, "章节获取完成"))
        pointer.click(centre_of(chapters.queryTable().getAccessibleAt(CHAPTER_ROW, 1)), count=2)
        text_area = reader_text(app)
        # The largest type, so that the site's short chapter runs over several screens.
        sizes = find(app, pyatspi.ROLE_COMBO_BOX, "字体")
        pointer.click(centre_of(sizes))
        pointer.key("Home")
        pointer.key("Return")
        time.sleep(SETTLE_SECONDS)
        scroll_and_expect_kept(pointer, data_home, 0, text_area, "the online reader")
        online_text = text_area.queryText().getText(0, -1)
        end(process, app)

        # A book file, read in its book window's reader.
        book = write_long_book(data_home)
        process, app, window = start(demo, book)
        chapters = wait_for("the book's chapter list",
                            lambda: find(app, pyatspi.ROLE_TABLE, "章节列表"))
        wait_for("its chapters", lambda: chapters.queryTable().nRows >= 4)
        pointer.click(centre_of(chapters.queryTable().getAccessibleAt(CHAPTER_ROW, 1)), count=2)
        text_area = reader_text(app)
        time.sleep(SETTLE_SECONDS)
        scroll_and_expect_kept(pointer, data_home, 1, text_area, "the book window's reader")
        last_seen = text_on_screen(text_area)
        end(process, app)

        # The next run continues there. The book file, read last, comes first.
        process, app, window = start(demo)
        text_area = continue_from_shelf(pointer, app, window, 0)
        wait_for("the reader showing the text as it was left",
                 lambda: looks_the_same(last_seen, text_on_screen(text_area)))
        print("continued where the reader was")
        end(process, app)

        # The site down: the online book continues from what the program kept of it.
        online_place = kept_place(data_home, 0)
        process, app, window = start(demo, *SITE_DOWN)
        text_area = continue_from_shelf(pointer, app, window, 1)
        if text_area.queryText().getText(0, -1) != online_text:
            raise Failure("the kept chapter is not the text the online reader showed")
        wait_for("the status line giving the kept list's age",
                 lambda: pyatspi.findDescendant(
                     app, lambda node: node is not None and node.getRole() == pyatspi.ROLE_LABEL
                     and node.name.startswith("目录为")))
        time.sleep(SETTLE_SECONDS)
        if kept_place(data_home, 0) != online_place:
            raise Failure(f"continuing offline moved the kept place from {online_place} to "
                          f"{kept_place(data_home, 0)}")
        print("continued the online book with the site down")
        end(process, app)
        return 0
    except Failure as failure:
        print(f"reading test on X: {failure}", file=sys.stderr)
        dump(app)
        return 1
    finally:
        pointer.close()
        if process is not None and process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} DEMO", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
