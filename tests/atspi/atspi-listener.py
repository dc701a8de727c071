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
  {"text": {"kind": k, "data": d, "role": r, "name": n}}
                                       the text of one of its nodes changed:
                                       k is "insert" or "delete", d the text
                                       the event carries
  {"property": {"kind": k, "role": r, "name": n, "description": s}}
                                       a node's name or description changed
                                       (k: "accessible-name" or
                                       "accessible-description")
  {"texts": [{"role", "name", "description", "count", "ranges", "runs", "wordsAtEnd"}, ...]}
                                       answering "texts": every text field,
                                       with every range its text interface
                                       gives (all of it, at each offset by
                                       character, word and line, the
                                       selection), its attribute run at
                                       each offset ([start, end]) and the word
                                       at its end (by a word's start and end)
  {"missing": reason}                  AT-SPI's client library is not installed

Commands, one a line on stdin: "tree", "texts". End of input ends it."""

import json
import sys
import warnings

# The bindings call some of the text functions used here deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)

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


def from_program(event):
    try:
        return event.source.get_process_id() == PID
    except GLib.Error:
        return False


def on_text(event):
    if not from_program(event):
        return
    try:
        kind = "insert" if event.type.endswith("insert") else "delete"
        data = event.any_data if isinstance(event.any_data, str) else ""
        say({"text": {"kind": kind, "data": data, "role": event.source.get_role_name(),
                      "name": event.source.get_name() or ""}})
    except GLib.Error as error:
        say({"error": str(error)})


def on_property(event):
    if not from_program(event):
        return
    try:
        kind = event.type.split(":")[-1]
        say({"property": {"kind": kind, "role": event.source.get_role_name(), "name": event.source.get_name() or "",
                          "description": event.source.get_description() or ""}})
    except GLib.Error as error:
        say({"error": str(error)})


TEXT_ROLES = {"text", "password text", "entry"}
BOUNDARIES = (Atspi.TextBoundaryType.CHAR, Atspi.TextBoundaryType.WORD_START, Atspi.TextBoundaryType.LINE_START)


def ranges_of(text, count):
    ranges = [Atspi.Text.get_text(text, 0, -1), Atspi.Text.get_text(text, 0, count)]
    for offset in range(count + 1):
        for boundary in BOUNDARIES:
            for read in (Atspi.Text.get_text_at_offset, Atspi.Text.get_text_before_offset,
                         Atspi.Text.get_text_after_offset):
                ranges.append(read(text, offset, boundary).content)
    for index in range(Atspi.Text.get_n_selections(text)):
        selection = Atspi.Text.get_selection(text, index)
        ranges.append(Atspi.Text.get_text(text, selection.start_offset, selection.end_offset))
    return [content for content in ranges if content]


def words_at_end(text, count):
    """The word at the text's end, as a screen reader asks for it (a reader
    that never gets an answer holds the program with it)."""
    return [Atspi.Text.get_text_at_offset(text, count, boundary).content
            for boundary in (Atspi.TextBoundaryType.WORD_START, Atspi.TextBoundaryType.WORD_END)]


def runs_of(text, count):
    """The text's attribute runs, read at each offset as a screen reader
    reads them to find the language of its parts: [start, end] each."""
    runs = []
    for offset in range(count):
        _, start, end = Atspi.Text.get_attribute_run(text, offset, False)
        runs.append([start, end])
    return runs


def texts():
    nodes = []
    found = []
    try:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == PID:
                walk(application, 0, False, -1, False, nodes, found)
        fields = []
        for node, _ in found:
            try:
                text = node.get_text_iface()
                if text is None or not (node.get_role_name() in TEXT_ROLES
                                        or node.get_state_set().contains(Atspi.StateType.EDITABLE)):
                    continue
                count = Atspi.Text.get_character_count(text)
                fields.append({"role": node.get_role_name(), "name": node.get_name() or "",
                               "description": node.get_description() or "", "count": count,
                               "ranges": ranges_of(text, count), "runs": runs_of(text, count),
                               "wordsAtEnd": words_at_end(text, count)})
            except GLib.Error:
                pass  # a node gone meanwhile
        say({"texts": fields})
    except Exception as error:  # a node gone meanwhile, or a text the bus refused
        say({"error": "texts: %s" % error})
        say({"texts": []})


def walk(node, depth, in_document, place, top, nodes, found=None):
    if node is None or depth > MAX_DEPTH or len(nodes) >= MAX_NODES:
        return
    role = node.get_role_name()
    states = node.get_state_set()
    in_document = in_document or role == "document web"
    if found is not None:
        found.append((node, in_document))
    nodes.append({"role": role, "name": node.get_name() or "", "document": in_document,
                  "focusable": states.contains(Atspi.StateType.FOCUSABLE),
                  "showing": states.contains(Atspi.StateType.SHOWING),
                  "index": node.get_index_in_parent(), "place": place, "top": top})
    for index in range(node.get_child_count()):
        walk(node.get_child_at_index(index), depth + 1, in_document, index, depth == 0, nodes, found)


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
    elif line.strip() == "texts":
        texts()
    return True


# A node that does not answer (Qt's bridge leaves some calls unanswered)
# fails soon instead of holding every later command.
Atspi.set_timeout(3000, 15000)
listener = Atspi.EventListener.new(on_focus)
listener.register("object:state-changed:focused")
text_listener = Atspi.EventListener.new(on_text)
text_listener.register("object:text-changed")
property_listener = Atspi.EventListener.new(on_property)
property_listener.register("object:property-change:accessible-name")
property_listener.register("object:property-change:accessible-description")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
say({"ready": True})
Atspi.event_main()
