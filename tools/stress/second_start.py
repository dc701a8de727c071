"""scripts/stress second-start [count] [seed]: a second start on a data folder
where a first program works.

`count` trials (20 unless given) of a product folder of the older layout (five
recordings under its "UserData") unpacked by a first program while a second
start runs the upgrade and the sweep of leftovers beside it, started at a
random moment after the unpacking began; then count/2 trials (at least one)
of two starts upgrading the same old recordings database at once, the second
started once the first has opened its working copy, which it holds for a
random time; then `count` trials of each with the first program stopped
(SIGSTOP) at the making of its unpacking folder or of its first working
copy, before it locks it, while the second start runs (its sweep; the
upgrade waits for the first's), and let go on (SIGCONT) after it. Each trial
starts from an empty data folder made by a first start. Checks after each trial: no recording lost (each of the five, by its
bytes, at its place), the new content in place and nothing set aside left;
every session ends on the application's schema version; the recordings
database keeps every row and passes its integrity check, and no working
copy is left. Prints how many trials had the two programs' work overlap and
the failures by kind; exits non-zero on any failure.
"""
import collections
import glob
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import zipfile

SCHEMA = 2000
PRODUCT = "79"
RECORDINGS = [f"r{i}.m4a" for i in range(1, 6)]
ROWS = 20000
LINE = re.compile(r"^second-start: (\S+) (began|ended|open) (\d+)$", re.M)
VERSIONS = re.compile(r"^second-start: versions (-?\d+) (-?\d+) (-?\d+)$", re.M)


def driver(build):
    return os.path.join(build, "tavrix-second-start-driver")


def times(text):
    """{(what, when): ms} from a driver's log."""
    return {(m.group(1), m.group(2)): int(m.group(3)) for m in LINE.finditer(text)}


def versions(text):
    m = VERSIONS.search(text)
    return tuple(int(v) for v in m.groups()) if m else None


class Trial:
    def __init__(self, build, work, env_for, name):
        self.build = build
        self.folder = os.path.join(work, name)
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.env = env_for(self.home)
        self.data = os.path.join(self.home, ".local", "share", "Tavrix", "Downloaded_Data")
        self.content = os.path.join(self.data, "content", "en")
        self.logs = []

    def spawn(self, name, *args):
        log_path = os.path.join(self.folder, f"{name}.log")
        log = open(log_path, "wb")
        child = subprocess.Popen([driver(self.build), *args], env=self.env, stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        self.logs.append(log_path)
        return child, log_path

    @staticmethod
    def read(log_path):
        with open(log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def wait_for_line(self, child, log_path, fragment, limit=120.0):
        began = time.monotonic()
        while fragment not in self.read(log_path):
            if child.poll() is not None or time.monotonic() - began > limit:
                return False
            time.sleep(0.001)
        return True

    @staticmethod
    def wait_until_stopped(child, limit=120.0):
        """Whether the child stopped itself (SIGSTOP) within `limit` seconds."""
        began = time.monotonic()
        while time.monotonic() - began < limit and child.poll() is None:
            try:
                with open(f"/proc/{child.pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                        return True
            except OSError:
                return False
            time.sleep(0.001)
        return False

    def stop_at_making(self, child, log_path, what):
        """Waits for the child to stop itself at the making of `what`."""
        return self.wait_for_line(child, log_path, f"second-start: {what} made") and self.wait_until_stopped(child)

    def run(self, name, *args):
        child, log_path = self.spawn(name, *args)
        child.wait(timeout=300)
        return child.returncode, self.read(log_path)


def write_old_layout(trial, rng):
    folder = os.path.join(trial.content, PRODUCT)
    os.makedirs(os.path.join(folder, "OPS"), exist_ok=True)
    with open(os.path.join(folder, "OPS", "old.html"), "wb") as f:
        f.write(b"old")
    kept = {}
    voice = os.path.join(folder, "UserData", PRODUCT, "AudioRecordings")
    os.makedirs(voice, exist_ok=True)
    for name in RECORDINGS:
        data = rng.randbytes(4096)
        with open(os.path.join(voice, name), "wb") as f:
            f.write(data)
        kept[name] = data
    return folder, kept


def write_package(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(entries):
            z.writestr(f"{PRODUCT}/OPS/page-{i:03}.html", f"<p>page {i}</p>")


def recordings_lost(trial, folder, kept):
    """The recordings not at their place with their bytes, and of those the
    ones found nowhere in the home folder."""
    misplaced, gone = [], []
    everywhere = None
    for name, data in kept.items():
        path = os.path.join(folder, "UserData", PRODUCT, "AudioRecordings", name)
        if os.path.isfile(path) and open(path, "rb").read() == data:
            continue
        misplaced.append(name)
        if everywhere is None:
            everywhere = [p for p in glob.glob(os.path.join(trial.home, "**", name), recursive=True)]
        if not any(open(p, "rb").read() == data for p in everywhere if os.path.isfile(p)):
            gone.append(name)
    return misplaced, gone


def overlapped(first, first_what, second, second_what):
    a0, a1 = first.get((first_what, "began")), first.get((first_what, "ended"))
    b0, b1 = second.get((second_what, "began")), second.get((second_what, "ended"))
    return None not in (a0, a1, b0, b1) and b0 <= a1 and a0 <= b1


def unpack_trial(trial, rng, failures, fail, stop=False):
    """With `stop`, the first program stops itself at the making of its
    unpacking folder, before it locks it, until the second start has run;
    the last value returned then says whether the sweep took that folder."""
    code, text = trial.run("first-start", "start")
    if code != 0 or versions(text) != (SCHEMA,) * 3:
        fail(failures, "a first start did not upgrade", f"{trial.folder}: {versions(text)}")
        return False, 0, False
    folder, kept = write_old_layout(trial, rng)
    package = os.path.join(trial.folder, f"{PRODUCT}.zip")
    write_package(package, 200)
    first, first_log = trial.spawn("unpack", "unpack", package, PRODUCT, "2", *(["stop-at-making"] if stop else []))
    if stop:
        if not trial.stop_at_making(first, first_log, "unpacking-folder"):
            first.kill()
            fail(failures, "the unpacking did not stop at the making of its folder", trial.folder)
            return False, 0, False
    elif not trial.wait_for_line(first, first_log, "second-start: unpack began"):
        first.kill()
        fail(failures, "the unpacking did not begin", trial.folder)
        return False, 0, False
    else:
        time.sleep(rng.uniform(0.0, 0.15))
    code, second_text = trial.run("second-start", "start")
    taken = False
    if stop:
        taken = not any(n.startswith(f".{PRODUCT}.unpacking-") for n in os.listdir(trial.content))
        first.send_signal(signal.SIGCONT)
    first.wait(timeout=300)
    first_text = trial.read(first_log)
    ok = True
    if first.returncode != 0:
        ok = fail(failures, "the unpacking failed", f"{trial.folder}: {first_text[-300:]}")
    if code != 0 or versions(second_text) != (SCHEMA,) * 3:
        ok = fail(failures, "a session not on the new schema", f"{trial.folder}: {versions(second_text)}")
    misplaced, gone = recordings_lost(trial, folder, kept)
    if gone:
        ok = fail(failures, "recordings lost", f"{trial.folder}: {len(gone)} of {len(kept)}")
    elif misplaced:
        ok = fail(failures, "recordings not put back", f"{trial.folder}: {len(misplaced)} of {len(kept)}")
    if not os.path.isfile(os.path.join(folder, "OPS", "page-199.html")) or os.path.exists(os.path.join(folder, "OPS", "old.html")):
        ok = fail(failures, "the new content is not in place", trial.folder)
    left = [n for n in os.listdir(trial.content) if n.startswith(f".{PRODUCT}.")]
    if left:
        ok = fail(failures, "work left aside", f"{trial.folder}: {left}")
    if stop:
        return ok, len(gone), taken
    return ok, len(gone), overlapped(times(first_text), "unpack", times(second_text), "sweep")


def old_recordings_database(path, rng):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE AnnotationFilesData (userID TEXT, productID TEXT, objectID TEXT, transactionID TEXT, "
               "pageTitle TEXT, fileDownloadPath TEXT, fileLocalPath TEXT, fileChecksum TEXT, actionType TEXT, "
               "resourceType TEXT, isDirty TEXT)")
    db.executemany("INSERT INTO AnnotationFilesData (userID, productID, objectID, fileLocalPath) VALUES (?, ?, ?, ?)",
                   ((f"user{i % 7}", PRODUCT, f"object-{i}", rng.randbytes(400).hex()) for i in range(ROWS)))
    db.execute("PRAGMA user_version = 0")
    db.commit()
    db.close()
    os.chmod(path, 0o600)


def upgrade_trial(trial, rng, failures, fail, stop=False):
    """With `stop`, the first start stops itself at the making of its first
    working copy, before it locks it, until the second start's sweep has run
    (its upgrade waits for the first's); the last value returned then says
    whether the sweep took that copy."""
    code, text = trial.run("first-start", "start")
    if code != 0 or versions(text) != (SCHEMA,) * 3:
        fail(failures, "a first start did not upgrade", f"{trial.folder}: {versions(text)}")
        return False, False
    recordings = os.path.join(trial.data, "AnnotationFilesData.db")
    old_recordings_database(recordings, rng)
    if stop:
        first, first_log = trial.spawn("start-one", "start", "0", "stop-at-making")
        began = trial.stop_at_making(first, first_log, "working-copy")
    else:
        first, first_log = trial.spawn("start-one", "start", str(rng.randint(0, 600)))
        began = trial.wait_for_line(first, first_log, "second-start: working-copy open")
    if not began:
        first.kill()
        fail(failures, "the first upgrade did not begin", trial.folder)
        return False, False
    second, second_log = trial.spawn("start-two", "start")
    taken = False
    if stop:
        if not trial.wait_for_line(second, second_log, "second-start: sweep ended"):
            fail(failures, "the second start's sweep did not end", trial.folder)
        taken = not glob.glob(os.path.join(trial.data, "*_copy.*"))
        first.send_signal(signal.SIGCONT)
    second.wait(timeout=300)
    code, second_text = second.returncode, trial.read(second_log)
    first.wait(timeout=300)
    first_text = trial.read(first_log)
    ok = True
    for name, rc, text in (("first", first.returncode, first_text), ("second", code, second_text)):
        if rc != 0 or versions(text) != (SCHEMA,) * 3:
            ok = fail(failures, "a session not on the new schema", f"{trial.folder}: the {name}: {versions(text)}")
    db = sqlite3.connect(recordings)
    try:
        rows = db.execute("SELECT count(*) FROM AnnotationFilesData").fetchone()[0]
        check = db.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        db.close()
    if rows != ROWS:
        ok = fail(failures, "recording rows lost", f"{trial.folder}: {rows} of {ROWS}")
    if check != "ok":
        ok = fail(failures, "a damaged database", f"{trial.folder}: {check}")
    copies = glob.glob(os.path.join(trial.data, "*_copy*"))
    if copies:
        ok = fail(failures, "a working copy left", f"{trial.folder}: {copies}")
    if stop:
        return ok, taken
    return ok, overlapped(times(first_text), "upgrade", times(second_text), "upgrade")


def run(build, env_for, count, seed, report):
    def fail(failures, kind, detail):
        report(failures, kind, detail)
        return False

    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="tavrix-stress-second-")
    print(f"scripts/stress second-start {count} {seed}  (data in {work})", flush=True)
    failures = collections.Counter()
    unpacks = unpack_overlaps = lost = 0
    upgrades = upgrade_overlaps = 0
    for i in range(count):
        trial = Trial(build, work, env_for, f"unpack-{i}")
        ok, gone, overlap = unpack_trial(trial, rng, failures, fail)
        unpacks += 1
        lost += gone
        unpack_overlaps += bool(overlap)
        if ok:
            shutil.rmtree(trial.folder, ignore_errors=True)
    for i in range(max(1, count // 2)):
        trial = Trial(build, work, env_for, f"upgrade-{i}")
        ok, overlap = upgrade_trial(trial, rng, failures, fail)
        upgrades += 1
        upgrade_overlaps += bool(overlap)
        if ok:
            shutil.rmtree(trial.folder, ignore_errors=True)
    stopped_unpacks = folders_taken = 0
    for i in range(count):
        trial = Trial(build, work, env_for, f"unpack-stopped-{i}")
        ok, gone, taken = unpack_trial(trial, rng, failures, fail, stop=True)
        stopped_unpacks += 1
        lost += gone
        folders_taken += bool(taken)
        if ok:
            shutil.rmtree(trial.folder, ignore_errors=True)
    stopped_upgrades = copies_taken = 0
    for i in range(count):
        trial = Trial(build, work, env_for, f"upgrade-stopped-{i}")
        ok, taken = upgrade_trial(trial, rng, failures, fail, stop=True)
        stopped_upgrades += 1
        copies_taken += bool(taken)
        if ok:
            shutil.rmtree(trial.folder, ignore_errors=True)
    print(f"unpackings with a second start: {unpacks}; its sweep inside the unpacking: {unpack_overlaps}; "
          f"recordings lost: {lost} of {(unpacks + stopped_unpacks) * len(RECORDINGS)}")
    print(f"overlapping upgrades: {upgrades}; the second's begun before the first's ended: {upgrade_overlaps}")
    print(f"unpackings stopped at the making of their folder while a second start ran: {stopped_unpacks}; "
          f"the folder taken by its sweep: {folders_taken}")
    print(f"upgrades stopped at the making of their working copy while a second start's sweep ran: {stopped_upgrades}; "
          f"the copy taken by it: {copies_taken}")
    if failures:
        print("failures:")
        for kind, n in sorted(failures.items()):
            print(f"  {kind}: {n}")
        print(f"kept for inspection: {work}")
        return 1
    print("failures: none")
    shutil.rmtree(work, ignore_errors=True)
    return 0
