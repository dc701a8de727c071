#!/usr/bin/python3
"""A small screen reader for tests: listens on the AT-SPI accessibility bus
to one program (by its process id) and says what a screen reader would get,
one JSON object a line on stdout:

  {"ready": true}                      listening; commands may follow
  {"focus": {"role": r, "name": n, "index": i, "window": w, "top": t,
             "active": a}}             the program moved the focus there; i is
                                       its index in its parent (-1: a screen
                                       reader drops it as dead), w the role of
                                       the object a screen reader takes for its
                                       window (the nearest frame, dialog, window
                                       or alert above it, else the application's
                                       child), t whether that one is a real
                                       window (a child of the application) and
                                       a whether it is active
  {"tree": [{"role", "name", "focusable", "showing", "document", "index",
             "place", "top"}, ...]}   the program's tree, answering "tree":
                                       index as the node says, place where its
                                       parent lists it, top whether it is a
                                       child of the application
  {"missing": reason}                  AT-SPI's client library is not installed

Commands, one a line on stdin: "tree". End of input ends it."""

import json
import sys

try:
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(json.dumps({"missing": str(error)}), flush=True)
    sys.exit(3)

PID = int(sys.argv[1])
MAX_NODES = 5000
MAX_DEPTH = 80


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


# The roles a screen reader stops at, going up, to find a control's window.
WINDOW_ROLES = {Atspi.Role.FRAME, Atspi.Role.DIALOG, Atspi.Role.WINDOW, Atspi.Role.ALERT, Atspi.Role.FILE_CHOOSER}


def window_of(node):
    for _ in range(MAX_DEPTH):
        parent = node.get_parent()
        if node.get_role() in WINDOW_ROLES or parent is None or parent.get_role() == Atspi.Role.APPLICATION:
            return node
        node = parent
    return node


def on_focus(event):
    try:
        # Only gaining the focus is announced.
        if event.detail1 != 1 or event.source.get_process_id() != PID:
            return
        source = event.source
        window = window_of(source)
        parent = window.get_parent()
        say({"focus": {"role": source.get_role_name(), "name": source.get_name() or "",
                       "index": source.get_index_in_parent(), "window": window.get_role_name(),
                       "top": parent is not None and parent.get_role() == Atspi.Role.APPLICATION,
                       "active": window.get_state_set().contains(Atspi.StateType.ACTIVE)}})
    except GLib.Error as error:
        say({"error": str(error)})


def walk(node, depth, in_document, place, top, nodes):
    if node is None or depth > MAX_DEPTH or len(nodes) >= MAX_NODES:
        return
    role = node.get_role_name()
    states = node.get_state_set()
    in_document = in_document or role == "document web"
    nodes.append({"role": role, "name": node.get_name() or "", "document": in_document,
                  "focusable": states.contains(Atspi.StateType.FOCUSABLE),
                  "showing": states.contains(Atspi.StateType.SHOWING),
                  "index": node.get_index_in_parent(), "place": place, "top": top})
    for index in range(node.get_child_count()):
        walk(node.get_child_at_index(index), depth + 1, in_document, index, depth == 0, nodes)


def tree():
    nodes = []
    try:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == PID:
                walk(application, 0, False, -1, False, nodes)
    except GLib.Error as error:
        say({"error": str(error)})
    say({"tree": nodes})


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Atspi.event_quit()
        return False
    if line.strip() == "tree":
        tree()
    return True


listener = Atspi.EventListener.new(on_focus)
listener.register("object:state-changed:focused")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
say({"ready": True})
Atspi.event_main()
