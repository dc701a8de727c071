#!/usr/bin/python3
"""A learner's day with the desktop's screen reader (Orca) and the keyboard
alone, against the real program and the demo school, in one language:

  orca-day.py <screens|book> <en|de|fr|es>

The program (TAVRIX_PROGRAM), the demo school (TAVRIX_DEMO_TENANT) and the
string tables (TAVRIX_SOURCE_DIR) come from the environment, as CTest sets
them. In two parts that run side by side. "screens": each screen is walked
with Tab (the school's name, sign-in, reset password, the library, the
filter panel, Details, the archive question, notifications, the user menu,
Help): every control the Tab reaches (as the program announces it over
AT-SPI) must be spoken by Orca with its name, and the screens' main controls
must be among them by their words in the language. "book": signed in and
downloaded by the keys, the book opens with its title spoken, its first page
is read stop by stop with the arrow key (Orca's own reading gets no text
from the web engine), a page turn speaks the new page and the contents'
tool speaks whether its panel is open. No speech and no name may
hold a session token. Exit status 0 when all held, 1 with the failures
listed, 77 when a tool is missing (a failure when TAVRIX_REQUIRE_EVERY_TEST
is set)."""

import json
import os
import re
import struct
import sys
import time
import traceback
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orca_session  # noqa: E402
from orca_session import wait_until  # noqa: E402

SKIP = 77
STEP_S = 20  # generous: CI runs the suite in parallel
FOCUS_S = 8  # a Tab that moves the focus announces it by then

# The demo school's book (tools/demo-tenant/book-101), read by the keys.
BOOK_TITLE = "The Tide Pool"
FIRST_PAGE = [
    "The Tide Pool",
    "Rocks and a pool of sea water at low tide",
    "Twice a day the sea pulls back from the shore.",
    "In this book you will meet the animals that live in a tide pool",
]
SECOND_PAGE_TITLE = "Why the Sea Goes Out"
SECOND_PAGE_TEXT = "The Moon pulls on the Earth"
# The reader page's own words for the page's number.
PAGE_NUMBER = {"en": "Page 2 of", "de": "Seite 2 von", "fr": "Page 2 sur", "es": "P\u00e1gina 2 de"}
# The reader page's tool that opens the book's contents.
CONTENTS = {"en": "Contents", "de": "Inhalt", "fr": "Sommaire", "es": "\u00cdndice"}
# The reader page's own words for its tools and for what they did.
READER_WORDS = {
    "en": {"notes": "Notes", "readAloud": "Read aloud", "stopReading": "Stop reading", "record": "Record",
           "stopRecording": "Stop recording", "readingAloud": "Reading aloud", "stoppedReading": "Stopped reading",
           "recording": "Recording\u2026", "recordingSaved": "Recording saved", "expanded": "{0} expanded",
           "collapsed": "{0} collapsed", "highlight": "Highlight", "highlighted": "Highlighted",
           "player": "Recording 1", "playing": "Playing", "paused": "Paused", "remove": "Delete",
           "recordingDeleted": "Recording deleted.", "noRecordings": "No recordings of this page.",
           "selected": "{0} selected"},
    "de": {"notes": "Notizen", "readAloud": "Vorlesen", "stopReading": "Vorlesen beenden", "record": "Aufnehmen",
           "stopRecording": "Aufnahme beenden", "readingAloud": "Wird vorgelesen", "stoppedReading": "Vorlesen beendet",
           "recording": "Aufnahme l\u00e4uft\u2026", "recordingSaved": "Aufnahme gesichert", "expanded": "{0} ge\u00f6ffnet",
           "collapsed": "{0} geschlossen", "highlight": "Markieren", "highlighted": "Markiert",
           "player": "Aufnahme 1", "playing": "Wiedergabe", "paused": "Angehalten", "remove": "L\u00f6schen",
           "recordingDeleted": "Aufnahme gel\u00f6scht.", "noRecordings": "Keine Aufnahmen dieser Seite.",
           "selected": "{0} ausgew\u00e4hlt"},
}
# Orca's words for a disclosure's state (it runs in the C locale).
COLLAPSED, EXPANDED = "collapsed", "expanded"
# The book's last page, reached from the contents, and the note written there
# on the first word of its first paragraph.
LAST_PAGE_TITLE = "Your Turn"
LAST_PAGE_NUMBER = {"en": "Page 5 of 5", "de": "Seite 5 von 5"}
NOTE_TEXT = "Crabs walk sideways"
NOTE_QUOTE = "Think"
# The reader page's own words (its script's labels).
PAGE_WORDS = {
    "en": {"notes": "Notes", "addNote": "Add note", "noteText": "Note", "noteSaved": "Note saved.",
           "lastPage": "This is the last page.", "removeNote": "Delete note: " + NOTE_TEXT, "noNotes": "No notes yet."},
    "de": {"notes": "Notizen", "addNote": "Notiz", "noteText": "Notiz", "noteSaved": "Notiz gesichert.",
           "lastPage": "Das ist die letzte Seite.", "removeNote": "Notiz l\u00f6schen: " + NOTE_TEXT,
           "noNotes": "Noch keine Notizen."},
}


# The demo school's Homework and Assessments as it serves them.
HOMEWORK_ITEM = "Read pages 1 and 2 of The Tide Pool (due Friday)"
ASSESSMENT_ITEM = "Rock pool animals: ten questions (open)"


def page_heading(source, language, page, tag):
    """The first <tag> of the program's own page in the language."""
    path = os.path.join(source, "resources", "static", language + ".lproj", page)
    if not os.path.exists(path):
        path = os.path.join(source, "resources", "static", page)
    text = open(path, encoding="utf-8").read()
    return re.sub(r"\s+", " ", re.search(r"<%s[^>]*>(.*?)</%s>" % (tag, tag), text, re.S).group(1)).strip()


# Typed into the password field and deleted again; no word or name of the
# screens holds two of its characters in a row, or one alone.
TYPED_PASSWORD = "Q7ZJ9X"


def holds_typed_password(text):
    if any(TYPED_PASSWORD[i:i + 2].lower() in text.lower() for i in range(len(TYPED_PASSWORD) - 1)):
        return True
    return any(word.strip(".,") in TYPED_PASSWORD.lower() for word in text.lower().split() if len(word.strip(".,")) == 1)


def write_picture(path, side=200):
    """A small picture (a blue square, PNG) to choose as the profile's."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\x00" + b"\x30\x70\xc0" * side for _ in range(side))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def strings_table(source, language):
    path = os.path.join(source, "resources", "static", language + ".lproj", "Localizable.strings")
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    table = {}
    for key, value in re.findall(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;', text):
        table[key] = value.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
    return table


class Failed(Exception):
    """A step the rest of the day depends on did not work."""


class Day:
    def __init__(self, language):
        self.language = language
        self.source = os.environ["TAVRIX_SOURCE_DIR"]
        self.program = os.environ["TAVRIX_PROGRAM"]
        self.tenant = os.environ["TAVRIX_DEMO_TENANT"]
        self.words = strings_table(self.source, language)
        self.desktop = orca_session.Desktop(language)
        self.failures = []
        self.focus_events = []  # (role, name) the program announced, oldest first
        self.names_seen = []
        self.descriptions = []  # of each focus event
        self.indexes = []  # of each focus event's node in its parent
        self.pid = None
        self.running = None

    def word(self, key):
        if key not in self.words:
            raise Failed("no string %s in the %s table" % (key, self.language))
        return self.words[key]

    def fail(self, what):
        self.failures.append(what)
        print("FAIL: " + what, flush=True)

    # ---- the program's side, over AT-SPI ----

    def listen(self):
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"):
            os.environ[name] = self.desktop.env[name]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi = Atspi
        self.context = GLib.MainContext.default()

        def on_focus(event):
            try:
                if event.detail1 != 1 or event.source.get_process_id() != self.pid:
                    return
                name = event.source.get_name() or ""
                self.focus_events.append((event.source.get_role_name(), name))
                self.descriptions.append(event.source.get_description() or "")
                self.indexes.append(event.source.get_index_in_parent())
                self.names_seen.append(name)
            except Exception as error:  # a node gone meanwhile
                print("focus event: %s" % error, flush=True)

        self.listener = Atspi.EventListener.new(on_focus)
        self.listener.register("object:state-changed:focused")

    def pump(self):
        while self.context.iteration(False):
            pass

    def focus_after(self, count, timeout):
        """The first focus event after the `count` seen before, or None."""
        def arrived():
            self.pump()
            return len(self.focus_events) > count
        return self.focus_events[count] if wait_until(arrived, timeout) else None

    # ---- keys and speech ----

    def press(self, *keys, timeout=STEP_S):
        """Presses keys; returns (the control that took the focus or None, what Orca said)."""
        self.desktop.quiet(0.3, 3)
        before = len(self.focus_events)
        self.desktop.key(*keys)
        focus = self.focus_after(before, timeout)
        heard = self.desktop.quiet(0.8, 8)
        self.pump()
        if len(self.focus_events) > before + 1:
            focus = self.focus_events[-1]  # the control it settled on
        return focus, heard

    def spoken(self, heard, *texts):
        """Whether every text was said in `heard`, or is said soon after: Orca
        can fall behind a slow program (a loaded machine, a sanitizer's
        build), and a key pressed before it spoke makes it skip the control.
        What comes late is added to `heard`."""
        deadline = time.monotonic() + STEP_S
        while not all(text in " ".join(heard) for text in texts):
            if time.monotonic() >= deadline:
                return False
            heard.extend(self.desktop.wait_for_speech(lambda said: True, deadline - time.monotonic()) or [])
        return True

    def spoken_with_name(self, focus, heard):
        role, name = focus
        return bool(name.strip()) and self.spoken(heard, name.strip())

    def tab_through(self, screen, wanted, limit=30, key="Tab", since=None):
        """Tabs once around a screen; every stop must be spoken with its name,
        and every word in `wanted` must be spoken at some stop (or, given
        `since`, anywhere in the speech from that utterance on)."""
        self.desktop.quiet(0.3, 3)
        stops = []
        first = self.focus_events[-1] if self.focus_events else None
        spoken = list(self.desktop.spoken[since:]) if since is not None else []
        for _ in range(limit):
            focus, heard = self.press(key, timeout=FOCUS_S)
            spoken.extend(heard)
            if focus is None:
                # The focus stayed: the screen has this one stop.
                if not self.focus_events:
                    self.fail("%s: Tab moved the focus nowhere the program announced; Orca said %s" % (screen, heard))
                break
            if focus == first or focus in stops:
                break
            stops.append(focus)
            on_time = len(heard)
            if not self.spoken_with_name(focus, heard):
                self.fail("%s: Tab reached %s \"%s\"; Orca said %s" % (screen, focus[0], focus[1], heard))
            spoken.extend(heard[on_time:])
        heard = list(self.desktop.spoken[since:]) if since is not None else spoken
        self.spoken(heard, *wanted)  # what the last stop said may come late
        said = " ".join(heard)
        for text in wanted:
            if text not in said:
                self.fail("%s: \"%s\" never spoken; the stops: %s" % (screen, text, stops))
        return stops

    def tab_to(self, screen, name, limit=30, key="Tab", role=None):
        """Tabs until the control named `name` (with that role, if given) has the focus."""
        def wanted(focus):
            return focus and focus[1] == name and (role is None or focus[0] == role)
        for _ in range(limit):
            if self.focus_events and wanted(self.focus_events[-1]):
                return
            focus, heard = self.press(key, timeout=FOCUS_S)
            if wanted(focus):
                if not self.spoken_with_name(focus, heard):
                    self.fail("%s: Tab reached %s \"%s\"; Orca said %s" % (screen, focus[0], name, heard))
                return
        raise Failed("%s: Tab never reached \"%s\"; the focus went to %s" % (screen, name, self.focus_events[-limit:]))

    def answered(self, action, since, words):
        """After the key of an action, Orca says each word (a string-table
        key, or the page's own text), in order, from the utterance `since` on."""
        for word in words:
            wanted = self.word(word) if word.startswith("ID_") else word
            if not self.hear(action, wanted, since=since):
                return
            since = next(i for i in range(since, len(self.desktop.spoken)) if wanted in self.desktop.spoken[i])

    def hear(self, screen, wanted, timeout=STEP_S, since=None):
        """Waits for Orca to say `wanted` (a text it contains), or finds it
        said from the utterance `since` on."""
        if since is not None and any(wanted in text for text in self.desktop.spoken[since:]):
            return True
        heard = self.desktop.wait_for_speech(lambda text: wanted in text, timeout)
        if heard is None:
            self.fail("%s: \"%s\" never spoken; Orca said lately %s" % (screen, wanted, self.desktop.spoken[-12:]))
            return False
        return True

    # ---- the day ----

    def start(self):
        self.desktop.start()
        self.listen()
        port = self.desktop.free_port()
        tenant = self.desktop.start_program("tenant", [self.tenant], {"TAVRIX_DEMO_PORT": str(port)})
        out = os.path.join(self.desktop.dir, "tenant.out")
        endpoint = wait_until(lambda: re.search(r"TAVRIX_CONFIG_ENDPOINT=(\S+)", open(out).read()), 60)
        if not endpoint or tenant.poll() is not None:
            raise Failed("the demo school did not start: " + open(out).read())
        data = os.path.join(self.desktop.env["XDG_DATA_HOME"], "Tavrix", "Downloaded_Data")
        os.makedirs(data, mode=0o700)
        # The program's language is a stored setting.
        with open(os.path.join(data, ".Settings.plist"), "w") as settings:
            settings.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                           '<key>AppleLanguage</key><string>%s</string></dict></plist>\n' % self.language)
        os.chmod(os.path.join(data, ".Settings.plist"), 0o600)
        program = self.desktop.start_program("tavrix", [self.program], {
            "TAVRIX_CONFIG_ENDPOINT": endpoint.group(1),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QT_LOGGING_RULES": "qt.webenginecontext.info=false",
        })
        self.pid = program.pid
        self.running = program

    def wait_for_name(self, name, timeout=60):
        """Waits until a showing control of the program is named `name`."""
        def shown():
            self.pump()
            return self.find_named(name)
        return wait_until(shown, timeout, 0.5)

    def find_named(self, name):
        """Whether a showing control of the program (outside web pages) is named `name`."""
        return name in self.shown_names()

    def shown_names(self):
        """The names and descriptions of the program's showing nodes, web pages left out."""
        names = []
        try:
            desktop = self.Atspi.get_desktop(0)
            for index in range(desktop.get_child_count()):
                application = desktop.get_child_at_index(index)
                if application is not None and application.get_process_id() == self.pid:
                    self._names(application, names, 0)
        except Exception as error:  # a node gone meanwhile
            print("tree: %s" % error, flush=True)
        self.names_seen.extend(name for name in names if "token=" in name)
        return names

    def _names(self, node, names, depth):
        if node is None or depth > 40:
            return
        if depth > 1 and not node.get_state_set().contains(self.Atspi.StateType.SHOWING):
            return
        names.append(node.get_name() or "")
        names.append(node.get_description() or "")
        if node.get_role_name() == "document web":
            return
        for index in range(node.get_child_count()):
            self._names(node.get_child_at_index(index), names, depth + 1)

    def school_and_sign_in(self, walk):
        """Signs in by the keys; with `walk`, each screen is walked with Tab on the way."""
        company = self.word("ID_COMPANYNAME_LABEL")
        if not self.wait_for_name(company, 120):
            raise Failed("the school's name was never asked")
        if walk:
            self.tab_through("school name", [company], since=0)
        self.tab_to("school name", company)
        self.desktop.type("Demo School")
        self.tab_to("school name", self.word("ID_BUTTON_NEXT"))
        self.desktop.key("Return")
        user = self.word("ID_PLACEHOLDER_USERNAME")
        password = self.word("ID_PLACEHOLDER_PASSWORD")
        forgot = self.word("ID_BTN_LABEL_FORGOT_PASSWORD")
        if not self.wait_for_name(user):
            raise Failed("the sign-in form never came")
        if walk:
            self.tab_through("sign-in", [user, password, forgot])
            self.tab_to("sign-in", forgot)
            self.press("Return")
            self.tab_through("reset password", [user, self.word("ID_BUTTON_CANCEL")])
            # Submit takes the Tab once a name is typed; Escape leaves, sending nothing.
            self.tab_to("reset password", user)
            self.desktop.type("learner")
            self.tab_to("reset password", self.word("ID_BUTTON_SUBMIT"))
            self.press("Escape")
        self.tab_to("sign-in", user)
        self.desktop.type("learner")
        self.tab_to("sign-in", password)
        self.password_unspoken()
        self.desktop.type("learner")
        self.tab_to("sign-in", self.word("ID_BTN_LABEL_LOGIN"))
        self.desktop.key("Return")

    def password_unspoken(self):
        """Types a password into the focused field, deletes two characters by
        BackSpace and the rest by Ctrl+A BackSpace: Orca may say that a
        character went, never which."""
        since = len(self.desktop.spoken)
        self.desktop.type(TYPED_PASSWORD)
        self.desktop.quiet(0.8, 8)
        for keys in (["BackSpace"], ["BackSpace"], ["ctrl+a", "BackSpace"]):
            self.desktop.key(*keys)
            self.desktop.quiet(0.8, 8)
        leaked = [text for text in self.desktop.spoken[since:] if holds_typed_password(text)]
        if leaked:
            self.fail("sign-in: Orca spoke the typed password: %s" % leaked)

    def library(self, walk):
        search = self.word("ID_SEARCH_PLACEHOLDER")
        if not self.wait_for_name(search, 120):
            raise Failed("the library never came")
        self.desktop.quiet(2, 30)  # the first sync's loader comes and goes
        if walk:
            self.library_and_filters(search)
        self.book_tile(search)

    def library_and_filters(self, search):
        self.tab_through("library", [search, self.word("ID_LABEL_OPTIONS_MENU_SORT_BY"), self.word("ID_LABEL_OPTIONS_MENU_FILTER"),
                                     self.word("ID_CLASS_FILES_FILTER_TEXT"), self.word("ID_SHARED_FILES_FILTER_TEXT"),
                                     self.word("ID_LABEL_LIBRARY"), self.word("ID_LABEL_NOTIFICATION_TEXT")], limit=60)
        # The filter panel, opened and closed with the keys.
        filters = self.word("ID_LABEL_OPTIONS_MENU_FILTER")
        self.tab_to("library", filters, limit=60, role="push button")
        self.press("Return")
        self.tab_through("filter panel", [self.word("ID_DISPLAY_BOOK_AND_AUTHOR_INFO")], limit=40)
        self.tab_to("filter panel", filters, limit=60, role="push button")
        self.press("Return")

    def book_tile(self, search):
        """Tab to the grid, then the arrows to the book's tile: it speaks its title and state."""
        focus, heard = None, []
        for _ in range(60):
            focus, heard = self.press("Tab", timeout=FOCUS_S)
            if focus and (focus[1] == BOOK_TITLE or focus[0] in ("list", "list item")):
                break
        else:
            raise Failed("library: Tab never reached the grid; the focus went to %s" % self.focus_events[-20:])
        # The grid speaks its current tile as Tab reaches it, not only itself.
        if focus[0] == "list" or not self.spoken_with_name(focus, heard):
            self.fail("library: Tab reached the grid at %s, its current tile unspoken; Orca said %s" % (focus, heard))
        for arrow in ("Right", "Left"):
            for _ in range(12):
                if focus and focus[1] == BOOK_TITLE:
                    break
                focus, heard = self.press(arrow, timeout=FOCUS_S)
                if focus is None:
                    break  # the grid's end
        if not focus or focus[1] != BOOK_TITLE:
            raise Failed("library: the arrows never framed the book; the focus went to %s" % self.focus_events[-20:])
        if not self.spoken(heard, BOOK_TITLE, self.word("ID_A11Y_TILE_NOT_DOWNLOADED")):
            self.fail("library: the book's tile said %s, not its title and \"%s\"" % (heard, self.word("ID_A11Y_TILE_NOT_DOWNLOADED")))

    def details(self, walk):
        download = self.word("ID_DOWNLOAD")
        focus, heard = self.press("Return")
        if not self.wait_for_name(download):
            raise Failed("details: never opened from the tile")
        if walk:
            self.tab_through("details", [download, self.word("ID_LABEL_BACK_TO_LIBRARY")], limit=30)
        self.tab_to("details", download)
        since = len(self.desktop.spoken)
        self.press("Return")
        archive = self.word("ID_ARCHIVE")
        if not self.wait_for_name(archive, 180):
            raise Failed("details: the book was never downloaded")
        self.desktop.quiet(1, 10)
        self.answered("details: Download", since, ["ID_A11Y_DOWNLOAD_STARTED", "ID_A11Y_DOWNLOAD_DONE"])
        if walk:
            self.tab_to("details", archive)
            since = len(self.desktop.spoken)
            self.press("Return")
            self.hear("archive question", self.word("ID_ARCHIVE_CONTENT"), since=since)
            self.tab_through("archive question", [self.word("ID_ALERT_BUTTON_TITLE_OK"),
                                                  self.word("ID_ALERT_BUTTON_TITLE_CANCEL")], limit=6)
            self.press("Escape")
            self.press("Escape")  # back to the library

    def book(self):
        opened = self.word("ID_START_READING")
        self.tab_to("details", opened)
        self.desktop.quiet(0.3, 3)
        self.desktop.key("Return")
        # While the book loads its view is named: never by its address.
        wait_until(lambda: BOOK_TITLE in self.shown_names(), 30, 0.2)
        self.hear("the book opening", BOOK_TITLE, 60)
        self.desktop.quiet(1.5, 20)
        # The first page in reading order, one stop a key.
        for text in FIRST_PAGE:
            focus, heard = self.press("Down")
            if not self.spoken(heard, text):
                self.fail("the book: ↓ should read \"%s\"; Orca said %s" % (text, heard))
        focus, heard = self.press("Next")
        if not self.spoken(heard, SECOND_PAGE_TITLE, PAGE_NUMBER[self.language]):
            self.fail("the book: Page Down should speak \"%s\" and \"%s\"; Orca said %s"
                      % (SECOND_PAGE_TITLE, PAGE_NUMBER[self.language], heard))
        # The contents' tool says whether its panel shows. Enter opens it;
        # the engine reports no state change, so the state is heard when the
        # focus comes back to the tool.
        since = len(self.desktop.spoken)
        self.tab_to("the book", CONTENTS[self.language], key="shift+Tab", limit=12)
        self.hear("the book's contents tool", COLLAPSED, since=since)
        self.desktop.quiet(0.3, 3)
        self.desktop.key("Return")
        self.press("Tab", timeout=FOCUS_S)
        since = len(self.desktop.spoken)
        self.tab_to("the book", CONTENTS[self.language], key="shift+Tab", limit=2)
        self.hear("the book's contents tool after Enter", EXPANDED, since=since)
        self.press("Escape")
        self.desktop.quiet(1, 10)

    def book_tools(self):
        """Each tool of the book, pressed by Return, is answered in speech with
        what it did (its button changes in place, the focus stays)."""
        if self.language not in READER_WORDS:
            return
        words = READER_WORDS[self.language]
        contents = CONTENTS[self.language]
        # (the tool to go to, or None to press the one that has the focus
        # again, and what Orca must say after Return). The tools stand in this
        # order: after the first, each is one Tab on, with the panels closed.
        rows = [
            (contents, words["expanded"].format(contents)),
            (None, words["collapsed"].format(contents)),
            (words["notes"], words["expanded"].format(words["notes"])),
            (None, words["collapsed"].format(words["notes"])),
            (words["readAloud"], words["readingAloud"]),
            (None, words["stoppedReading"]),
            (words["record"], words["recording"]),
            (None, words["recordingSaved"]),
        ]
        for index, (tool, said) in enumerate(rows):
            try:
                if tool:
                    self.tab_to("the book", tool, key="shift+Tab" if index == 0 else "Tab", limit=12)
            except Failed as failure:
                self.fail(str(failure))
                continue
            since = len(self.desktop.spoken)
            self.desktop.quiet(0.3, 3)
            self.desktop.key("Return")
            self.answered("the book: Return on %s" % (tool or "the same tool"), since, [said])
        # The recording just made, played and paused in the Notes panel.
        try:
            self.tab_to("the book", words["notes"], key="shift+Tab", limit=6)
            self.desktop.key("Return")
            self.desktop.quiet(0.5, 5)
            for _ in range(8):
                focus, heard = self.press("Tab", timeout=FOCUS_S)
                if focus and (words["player"] in focus[1] or any(words["player"] in text for text in heard)):
                    break
            else:
                raise Failed("the book: Tab never reached the recording's player; the focus went to %s" % self.focus_events[-8:])
        except Failed as failure:
            self.fail(str(failure))
        else:
            for said in (words["playing"], words["paused"]):
                since = len(self.desktop.spoken)
                self.desktop.quiet(0.3, 3)
                self.desktop.key("space")
                self.answered("the book: Space on the recording's player", since, [said])
            # Its Delete leaves the keyboard on the list's word that no
            # recording is left, and the deletion is said once.
            try:
                self.tab_to("the recordings", words["remove"], limit=8)
            except Failed as failure:
                self.fail(str(failure))
            else:
                since = len(self.desktop.spoken)
                focus, heard = self.press("Return")
                self.expect_focus("the recording deleted", focus, heard, words["noRecordings"])
                self.said_once("the recording deleted", since, words["recordingDeleted"])
            self.tab_to("the book", words["notes"], key="shift+Tab", limit=8)
            self.desktop.key("Return")
            self.desktop.quiet(0.5, 5)
        # Highlight: the first words of the page's text selected by the keys,
        # then the selection bar's Highlight.
        try:
            self.tab_to("the book", SECOND_PAGE_TITLE, limit=12)
            self.press("Down")
            since = len(self.desktop.spoken)
            for _ in range(5):
                self.desktop.key("shift+Right")
            # What the keys selected is said.
            self.answered("the book: Shift+\u2192 five times", since, [words["selected"].format(SECOND_PAGE_TEXT[:5])])
            self.desktop.quiet(0.5, 5)
            self.tab_to("the book", words["highlight"], limit=4)
        except Failed as failure:
            self.fail(str(failure))
            return
        since = len(self.desktop.spoken)
        self.desktop.quiet(0.3, 3)
        self.desktop.key("Return")
        self.answered("the book: Return on %s" % words["highlight"], since, [words["highlighted"]])

    def header_screens(self):
        notifications = self.word("ID_LABEL_NOTIFICATION_TEXT")
        self.tab_to("library", notifications, limit=60)
        focus, heard = self.press("Return")
        if not focus or not focus[1] or not self.spoken_with_name(focus, heard):
            self.fail("notifications: the list's first row %s; Orca said %s" % (focus, heard))
        focus, heard = self.press("Down")
        if not focus or not self.spoken_with_name(focus, heard):
            self.fail("notifications: ↓ reached %s; Orca said %s" % (focus, heard))
        self.press("Escape")
        # The user's menu is the button named by the user, described as the menu.
        menu = self.word("ID_A11Y_USER_MENU")
        for _ in range(60):
            focus, heard = self.press("Tab", timeout=FOCUS_S)
            if focus and self.descriptions[-1] == menu:
                if not self.spoken_with_name(focus, heard):
                    self.fail("library: Tab reached the user menu \"%s\"; Orca said %s" % (focus[1], heard))
                break
        else:
            raise Failed("library: Tab never reached the user menu; the focus went to %s" % self.focus_events[-20:])
        focus, heard = self.press("Return")
        # The menu speaks its current item as it opens, and ↓ goes on to the next.
        about, privacy = self.word("ID_OPTION_ABOUT"), self.word("ID_OPTION_PRIVACY_POLICY")
        if not focus or focus[1] != about or not self.spoken(heard, about):
            self.fail("user menu: opening should speak its first item \"%s\"; the focus %s, Orca said %s" % (about, focus, heard))
        focus, heard = self.press("Down")
        if not focus or focus[1] != privacy or not self.spoken(heard, privacy):
            self.fail("user menu: ↓ after opening should reach \"%s\"; the focus %s, Orca said %s" % (privacy, focus, heard))
        help_word = self.word("ID_OPTION_HELP")
        for _ in range(12):
            focus, heard = self.press("Down")
            if focus and focus[1] == help_word:
                if not self.spoken_with_name(focus, heard):
                    self.fail("user menu: ↓ reached \"%s\"; Orca said %s" % (help_word, heard))
                break
        else:
            raise Failed("user menu: ↓ never reached Help; the focus went to %s" % self.focus_events[-12:])
        self.press("Return")
        self.tab_through("help", [self.word("ID_BTN_CLOSE")], limit=20)
        self.press("Escape")

    def explain_network(self):
        """A failed day on a machine where the program judged the network down
        (it needs a default route) says so first: nothing else can work."""
        if not self.failures:
            return
        alert = self.words.get("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG", "")
        shown = alert and any(alert in text for text in self.desktop.spoken + self.names_seen)
        routed = orca_session.has_default_route()
        if shown or not routed:
            self.failures.insert(0, "the program judged the network down%s%s: the day needs a machine with a default route"
                                 % (" (it said \"%s\")" % alert if shown else "",
                                    "; this machine has no default route" if not routed else ""))

    # ---- the menus' current item ----

    def open_user_menu(self):
        menu = self.word("ID_A11Y_USER_MENU")
        for _ in range(60):
            focus, heard = self.press("Tab", timeout=FOCUS_S)
            if focus and self.descriptions[-1] == menu:
                return self.press("Return")
        raise Failed("library: Tab never reached the user menu; the focus went to %s" % self.focus_events[-20:])

    def menus_current_item(self):
        """The Language list and the profile picture's chooser speak their
        current item as they open; the Language list says which is in use."""
        self.open_user_menu()
        language = self.word("ID_OPTION_CHANGE_LANGUAGE")
        for _ in range(12):
            focus, heard = self.press("Down")
            if focus and focus[1] == language:
                break
        else:
            raise Failed("user menu: ↓ never reached \"%s\"; the focus went to %s" % (language, self.focus_events[-12:]))
        focus, heard = self.press("Return")
        own = self.word("ID_LANGUAGE_OWN_NAME")
        if not focus or focus[1] != own or not self.spoken(heard, own, self.word("ID_A11Y_LANGUAGE_IN_USE")):
            self.fail("Language list: opening should speak \"%s\" in use; the focus %s, Orca said %s" % (own, focus, heard))
        self.press("Escape")
        self.tab_to("library", self.word("ID_A11Y_PROFILE_PICTURE"), limit=60, role="push button")
        focus, heard = self.press("Return")
        photo = self.word("ID_TAKE_PHOTO_LABEL")
        if not focus or focus[1] != photo or not self.spoken(heard, photo):
            self.fail("profile picture: opening should speak \"%s\"; the focus %s, Orca said %s" % (photo, focus, heard))
        self.press("Escape")

    # ---- a new profile picture ----

    def profile_picture_upload(self):
        """The picture chooser's "Choose a picture", a picture picked in the
        file panel by the keys and cropped, Upload: Orca says the picture
        changed once the school took it."""
        picture = os.path.join(self.desktop.dir, "Pictures", "shore.png")
        os.makedirs(os.path.dirname(picture), exist_ok=True)
        write_picture(picture)
        self.tab_to("library", self.word("ID_A11Y_PROFILE_PICTURE"), limit=60, role="push button")
        focus, heard = self.press("Return")
        choose = self.word("ID_CHOOSE_PHOTO_LABEL")
        for _ in range(4):
            if focus and focus[1] == choose:
                break
            focus, heard = self.press("Down")
        else:
            raise Failed("picture chooser: \u2193 never reached \"%s\"; the focus went to %s" % (choose, self.focus_events[-4:]))
        # The file panel opens with the keyboard in its file name.
        focus, heard = self.press("Return")
        if not focus or focus[0] != "text":
            raise Failed("file panel: the keyboard should be in the file name; the focus %s, Orca said %s" % (focus, heard))
        self.desktop.type(picture)
        self.desktop.quiet(0.5, 5)
        self.desktop.key("Return")
        upload = self.word("ID_UPLOAD_TEXT")
        if not self.wait_for_name(upload, 30):
            raise Failed("file panel: the picture was never shown to crop; Orca said lately %s" % self.desktop.spoken[-12:])
        self.desktop.quiet(0.5, 5)
        self.tab_to("the crop window", upload, limit=6, role="push button")
        since = len(self.desktop.spoken)
        self.desktop.quiet(0.3, 3)
        self.desktop.key("Return")
        self.answered("the crop window: Upload", since, ["ID_A11Y_PROFILE_PICTURE_CHANGED"])
        self.desktop.quiet(1, 10)

    # ---- the web screens' text and About, read by ↓ ----

    def choose_from_user_menu(self, key):
        focus, heard = self.open_user_menu()
        word = self.word(key)
        for _ in range(12):
            if focus and focus[1] == word:
                return self.press("Return")
            focus, heard = self.press("Down")
        raise Failed("user menu: ↓ never reached \"%s\"; the focus went to %s" % (word, self.focus_events[-12:]))

    def read_by_down(self, where, wanted, limit=10):
        """Presses ↓ until every text of `wanted` was spoken."""
        said = []
        for _ in range(limit):
            focus, heard = self.press("Down", timeout=1.5)
            said.extend(heard)
            if all(text in " ".join(said) for text in wanted):
                return
        self.fail("%s: ↓ should read %s; Orca said %s" % (where, wanted, said))

    def into_page(self, where, title):
        """Tabs until the keyboard is in the screen's page: on the page itself
        (named by its title) or a link of it."""
        self.tab_until(where, lambda focus: focus[0] == "link" or (title in focus[1] and focus[0] != "push button"), limit=12)

    def screens_read_by_down(self):
        for key, title, line in (("ID_LABEL_HOMEWORK_TEXT", "Homework", HOMEWORK_ITEM),
                                 ("ID_LABEL_ASSESSMENT_TEXT", "Assessments", ASSESSMENT_ITEM)):
            word = self.word(key)
            self.tab_to("library", word, limit=60, role="push button")
            self.press("Return")
            self.desktop.quiet(1.5, 30)  # the school's sign-in and page
            self.into_page(word, title)
            self.read_by_down(word, [title, line])
            self.press("Escape")
        privacy = self.word("ID_OPTION_PRIVACY_POLICY")
        self.choose_from_user_menu("ID_OPTION_PRIVACY_POLICY")
        self.desktop.quiet(1, 10)
        self.into_page(privacy, page_heading(self.source, self.language, "privacy-policy.html", "title"))
        self.read_by_down(privacy, [page_heading(self.source, self.language, "privacy-policy.html", "h2")])
        self.press("Escape")
        help_word = self.word("ID_OPTION_HELP")
        self.choose_from_user_menu("ID_OPTION_HELP")
        self.desktop.quiet(1, 10)
        self.into_page(help_word, page_heading(self.source, self.language, "support-page.html", "title"))
        self.read_by_down(help_word, [page_heading(self.source, self.language, "support-page.html", "h1")])
        self.press("Escape")
        # About's version lines.
        self.choose_from_user_menu("ID_OPTION_ABOUT")
        self.desktop.quiet(1, 10)
        self.read_by_down(self.word("ID_OPTION_ABOUT"), ["2.0", "Reader"])
        self.press("Escape")

    # ---- the book by ear: where each key leaves the focus ----

    def expect_focus(self, where, focus, heard, name, *texts, role=None):
        """The key left the focus on `name` (with that role, if given) and
        Orca said it and every one of `texts`."""
        if not focus or focus[1] != name or (role and focus[0] != role) or not self.spoken(heard, name, *texts):
            self.fail("%s: the focus should land on %s \"%s\" and Orca say %s; the focus %s, Orca said %s"
                      % (where, role or "", name, list(texts), focus, heard))

    def tab_until(self, where, wanted, limit=20, key="Tab"):
        for _ in range(limit):
            focus, heard = self.press(key, timeout=FOCUS_S)
            if focus and wanted(focus):
                return focus, heard
        raise Failed("%s: %s never reached; the focus went to %s" % (where, key, self.focus_events[-limit:]))

    def tab_round(self, where, limit=40):
        """Tabs once round the page: each Tab moves the focus to a control
        the program announces, spoken with its name."""
        start = self.focus_events[-1] if self.focus_events else None
        seen = []
        for _ in range(limit):
            focus, heard = self.press("Tab", timeout=FOCUS_S)
            if focus is None:
                self.fail("%s: the Tab after %s announced no focus; Orca said %s" % (where, seen[-1] if seen else start, heard))
                continue
            if not self.spoken_with_name(focus, heard):
                self.fail("%s: Tab reached %s \"%s\"; Orca said %s" % (where, focus[0], focus[1], heard))
            if focus == start or focus in seen:
                return
            seen.append(focus)
        self.fail("%s: Tab never came round; the stops: %s" % (where, seen))

    def said_once(self, where, since, text):
        """Orca said `text` once, no more, from the utterance `since` on."""
        self.hear(where, text, since=since)
        self.desktop.quiet(1, 8)  # a second saying would have come by then
        times = sum(text in said for said in self.desktop.spoken[since:])
        if times != 1:
            self.fail("%s: Orca should say \"%s\" once; it said it %d times: %s"
                      % (where, text, times, self.desktop.spoken[since:]))

    def orca_log_since(self, offset):
        with open(self.desktop.log, "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", "replace")

    def book_by_ear(self):
        words = PAGE_WORDS[self.language]
        contents = CONTENTS[self.language]
        # A chapter chosen in the contents: the keyboard lands on its heading.
        self.tab_to("the book", contents, key="shift+Tab", limit=12)
        self.press("Return")
        self.tab_to("the contents", LAST_PAGE_TITLE, role="link", limit=12)
        focus, heard = self.press("Return")
        self.expect_focus("a chapter chosen in the contents", focus, heard, LAST_PAGE_TITLE,
                          LAST_PAGE_NUMBER[self.language], role="heading")
        # The Tab after it goes on from the heading to the page's next stop,
        # a node the reader can place (not one its parent lists nowhere),
        # spoken with its name; Shift+Tab comes back to the heading.
        log_at = os.path.getsize(self.desktop.log)
        focus, heard = self.press("Tab", timeout=FOCUS_S)
        if not focus or focus[0] == "heading" or self.indexes[-1] < 0 or not self.spoken_with_name(focus, heard):
            self.fail("the Tab after a chapter: the focus %s (its index %s); Orca said %s"
                      % (focus, self.indexes[-1] if self.indexes else None, heard))
        zombies = [line for line in self.orca_log_since(log_at).splitlines() if "ZOMBIE" in line]
        if zombies:
            self.fail("the Tab after a chapter: Orca lost the focus: %s" % zombies[:3])
        focus, heard = self.press("shift+Tab")
        self.expect_focus("Shift+Tab back to the chapter", focus, heard, LAST_PAGE_TITLE, role="heading")
        # → on the last page says so, once.
        since = len(self.desktop.spoken)
        self.press("Right")
        self.said_once("→ on the last page", since, words["lastPage"])
        # Escape inside the panel: the focus goes back to its tool, spoken.
        self.tab_to("the contents", LAST_PAGE_TITLE, key="shift+Tab", role="link", limit=6)
        focus, heard = self.press("Escape")
        self.expect_focus("Escape in the contents", focus, heard, contents, COLLAPSED)

        # A note on the first word of the page: the editor speaks its field
        # and the quote, Tab goes round it, Save says the note is saved.
        self.tab_until("the book", lambda focus: focus[0] in ("heading", "paragraph"), limit=12)
        self.tab_until("the book", lambda focus: focus[0] == "heading", limit=8, key="Up")
        self.press("Down")
        since = len(self.desktop.spoken)
        self.desktop.key(*["shift+Right"] * len(NOTE_QUOTE))
        self.answered("the quote selected by Shift+\u2192", since, [READER_WORDS[self.language]["selected"].format(NOTE_QUOTE)])
        self.tab_to("the selection bar", words["addNote"], limit=4)
        focus, heard = self.press("Return")
        self.expect_focus("the note editor opening", focus, heard, words["noteText"], NOTE_QUOTE)
        self.desktop.type(NOTE_TEXT)
        self.press("Tab")
        self.press("Tab")
        focus, heard = self.press("Tab")
        # Back in the field, the typed note is read whole.
        self.expect_focus("Tab after Save in the note editor", focus, heard, words["noteText"], NOTE_TEXT)
        self.press("shift+Tab")
        since = len(self.desktop.spoken)
        self.press("Return")
        self.said_once("the note saved", since, words["noteSaved"])
        # No silent stop in a whole round of the page.
        self.tab_round("a round of the book")

        # The notes' entry speaks its note and quote; Delete names its note,
        # and pressed, leaves the keyboard on what is left of the list (here
        # its word that no note is left); Escape goes back to the panel's tool.
        self.tab_to("the book", words["notes"], limit=20)
        self.press("Return")
        focus, heard = self.tab_until("the notes", lambda focus: focus[0] == "link" and NOTE_TEXT in focus[1])
        if not self.spoken(heard, NOTE_TEXT, NOTE_QUOTE):
            self.fail("the notes: the entry should speak \"%s\" and its quote \"%s\"; Orca said %s" % (NOTE_TEXT, NOTE_QUOTE, heard))
        focus, heard = self.press("Tab")
        self.expect_focus("the note's Delete", focus, heard, words["removeNote"])
        focus, heard = self.press("Return")
        self.expect_focus("the note deleted", focus, heard, words["noNotes"])
        focus, heard = self.press("Escape")
        self.expect_focus("Escape in the notes", focus, heard, words["notes"], COLLAPSED)
        # The book closed by Escape: the keyboard is back on Details' button
        # that opened it, and Orca says the name it has now that the book was
        # read (it is renamed as the reading's progress comes back).
        start, resume = self.word("ID_START_READING"), self.word("ID_RESUME_READING")
        since = len(self.desktop.spoken)
        focus, heard = self.press("Escape")
        if not focus or focus[0] != "push button" or focus[1] not in (start, resume):
            self.fail("the book closed by Escape: the focus should land on Details' \"%s\"; it landed on %s; Orca said %s"
                      % (resume, focus, heard))
        elif not self.hear("the book closed by Escape", resume, since=since):
            pass
        else:
            self.desktop.quiet(1, 8)
            names = [said for said in self.desktop.spoken[since:] if start in said or resume in said]
            if start in names[-1]:
                self.fail("the book closed by Escape: Orca said \"%s\" last, a name the button no longer has: %s"
                          % (start, self.desktop.spoken[since:]))

    def run(self, part):
        try:
            self.start()
            walk = part == "screens"
            self.school_and_sign_in(walk)
            self.library(walk)
            self.details(walk)
            if walk:
                self.header_screens()
                self.menus_current_item()
                self.profile_picture_upload()
                self.screens_read_by_down()
            else:
                self.book()
                self.book_tools()
                self.book_by_ear()
        except Failed as failure:
            self.fail(str(failure))
        except orca_session.Missing:
            raise
        except Exception:
            self.fail(traceback.format_exc())
        finally:
            # A program that ended (a crash, a sanitizer's report) explains every failure after it.
            if self.running is not None and self.running.poll() is not None:
                self.fail("the program ended with status %s; its output: %s"
                          % (self.running.returncode, os.path.join(self.desktop.dir, "tavrix.out")))
            self.desktop.stop()
        for text in self.desktop.spoken + self.names_seen:
            if "token=" in text:
                self.fail("a session token was spoken or named: " + text)
        self.explain_network()
        print("---- Orca said ----")
        for text in self.desktop.spoken:
            print("  " + text)
        if self.failures:
            print("---- %d failures (the folder %s is kept) ----" % (len(self.failures), self.desktop.dir))
            for failure in self.failures:
                print(failure)
            return 1
        self.desktop.clean()
        return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("screens", "book") or sys.argv[2] not in ("en", "de", "fr", "es"):
        print(__doc__)
        return 2
    day = Day(sys.argv[2])
    try:
        return day.run(sys.argv[1])
    except orca_session.Missing as missing:
        print(str(missing))
        return 1 if os.environ.get("TAVRIX_REQUIRE_EVERY_TEST") == "1" else SKIP


if __name__ == "__main__":
    sys.exit(main())
