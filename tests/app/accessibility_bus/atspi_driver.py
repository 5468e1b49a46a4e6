"""What the scripts that drive the demo from outside share: waiting on the accessibility
tree, finding a node by role and name, reading the tree back when a wait gives up, and the
X server's own input (XTest) and window closing, as a user and a window manager give them.
"""

import sys
import time

import pyatspi
from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

STEP_SECONDS = 60


class Failure(Exception):
    pass


def wait_for(what, probe, seconds=STEP_SECONDS):
    """Polls `probe` until it answers something true; AT-SPI has no waits of its own."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = probe()
        except Exception:  # the tree changes while it is read
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(0.1)


def find(root, role, name):
    return pyatspi.findDescendant(
        root, lambda node: node is not None and node.getRole() == role and node.name == name)


def dump(node, depth=0, limit=4):
    """The tree under `node`, to say what was there when a wait gave up."""
    if node is None or depth > limit:
        return
    try:
        print(f"{'  ' * depth}{node.getRoleName()} {node.name!r}", file=sys.stderr)
        for index in range(min(node.childCount, 20)):
            dump(node.getChildAtIndex(index), depth + 1, limit)
    except Exception as error:
        print(f"{'  ' * depth}<{error}>", file=sys.stderr)


def application_of(process):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == process.pid:
            return app
    return None


def press(node):
    """The node's press (or click) action, as a screen reader gives it."""
    actions = node.queryAction()
    index = next((i for i in range(actions.nActions)
                  if actions.getName(i).lower() in ("press", "click")), 0)
    actions.doAction(index)


def search(window, keyword):
    """Types `keyword` into the box named 关键词, presses 搜索 and waits for the run to end
    with hits; answers the list named 搜索结果."""
    box = wait_for("the edit box named 关键词",
                   lambda: find(window, pyatspi.ROLE_TEXT, "关键词")
                   or find(window, pyatspi.ROLE_ENTRY, "关键词"))
    if not box.queryEditableText().setTextContents(keyword):
        raise Failure("the keyword box took no text")
    wait_for("the keyword in the box", lambda: box.queryText().getText(0, -1) == keyword)
    button = find(window, pyatspi.ROLE_PUSH_BUTTON, "搜索")
    if button is None:
        raise Failure("no button named 搜索")
    press(button)
    results = wait_for("the list named 搜索结果",
                       lambda: find(window, pyatspi.ROLE_TABLE, "搜索结果"))
    wait_for("a row of hits", lambda: results.queryTable().nRows > 0)
    wait_for("the status part 搜索完成", lambda: find(window, pyatspi.ROLE_LABEL, "搜索完成"))
    return results


def centre_of(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


class Input:
    """The X server's test input: the pointer and keys as a person uses them."""

    def __init__(self):
        self.x = display.Display()

    def close(self):
        self.x.close()

    def _sync(self):
        self.x.sync()
        time.sleep(0.05)

    def click(self, at, count=1, button=1):
        xtest.fake_input(self.x, X.MotionNotify, x=at[0], y=at[1])
        self._sync()
        for _ in range(count):
            xtest.fake_input(self.x, X.ButtonPress, button)
            xtest.fake_input(self.x, X.ButtonRelease, button)
            self.x.sync()
            time.sleep(0.08)
        self._sync()

    def key(self, name, modifiers=()):
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(m)) for m in modifiers]
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        for modifier in codes:
            xtest.fake_input(self.x, X.KeyPress, modifier)
        xtest.fake_input(self.x, X.KeyPress, code)
        xtest.fake_input(self.x, X.KeyRelease, code)
        for modifier in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, modifier)
        self._sync()


def close_window(caption):
    """Sends WM_DELETE_WINDOW to the mapped top-level window with `caption`: there is no
    window manager to do it."""
    x = display.Display()
    try:
        root = x.screen().root
        net_wm_name = x.intern_atom("_NET_WM_NAME")
        utf8 = x.intern_atom("UTF8_STRING")
        protocols = x.intern_atom("WM_PROTOCOLS")
        delete = x.intern_atom("WM_DELETE_WINDOW")
        for window in root.query_tree().children:
            if window.get_attributes().map_state != X.IsViewable:
                continue  # Qt's hidden leader window carries no caption worth closing
            name = window.get_full_property(net_wm_name, utf8)
            if name is None or name.value.decode("utf-8", "replace") != caption:
                continue
            event = protocol.event.ClientMessage(
                window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            # A round trip, so that the server has taken the event before the connection
            # goes: with only a flush, a loaded machine now and then lost it, and the demo
            # never saw the close.
            x.sync()
            return True
        return False
    finally:
        x.close()
