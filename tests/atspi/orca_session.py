"""A desktop of its own for a screen-reader test: a virtual X display with a
window manager, a D-Bus session bus (the accessibility bus and registry start
inside it on first use), a keyring, PulseAudio with a null sink, the speech
server speaking through it, and Orca writing what it says to a debug log.
Everything lives in one temporary folder and ends with the session; every
process is ended by its own id."""

import json
import pty
import threading
import tty
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TOOLS = {
    "Xvfb": "xvfb",
    "dbus-daemon": "dbus",
    "openbox": "openbox",
    "xdotool": "xdotool",
    "orca": "orca",
    "speech-dispatcher": "speech-dispatcher",
    "espeak-ng": "espeak-ng",
    "pulseaudio": "pulseaudio",
    "gnome-keyring-daemon": "gnome-keyring",
}
SPEECHD_MODULE = "/usr/lib/speech-dispatcher-modules/sd_espeak-ng"
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS")
# "SPEECH OUTPUT: 'text'", maybe followed by a voice's name and by the voice's
# settings, a dictionary or a list of them: 'text', 'text' voice=system,
# 'text'{...}, 'text' {...}, 'text'[{...}], 'text' voice=uppercase[{...}].
SPEECH_MARK = "SPEECH OUTPUT: '"
SPEECH_TAIL = re.compile(r"(?: voice=\w+)?\s*(?:\{.*\}|\[.*\])?\s*$", re.S)
# Orca's debug lines after the first of one entry (an utterance with line
# breaks) are indented this far under its time stamp.
CONTINUATION = " " * 18


def spoken_text(entry):
    """The text of one "SPEECH OUTPUT" entry of Orca's log, or None."""
    start = entry.find(SPEECH_MARK)
    if start < 0:
        return None
    rest = entry[start + len(SPEECH_MARK):]
    # The text ends at the last quote whose tail is a voice's name or settings.
    end = rest.rfind("'")
    while end >= 0:
        if SPEECH_TAIL.fullmatch(rest[end + 1:]):
            return rest[:end]
        end = rest.rfind("'", 0, end)
    return None


def spoken_in(log_text):
    """Every utterance of a part of Orca's log, in order."""
    entries = []
    for line in log_text.splitlines():
        if line.startswith(CONTINUATION) and entries:
            entries[-1] += "\n" + line[len(CONTINUATION):]
        else:
            entries.append(line)
    return [text for text in map(spoken_text, entries) if text is not None]


def has_default_route():
    """Whether this machine routes anywhere beyond its own networks: the
    program judges the network down without one (IPv4 or IPv6)."""
    try:
        with open("/proc/net/route") as routes:
            if any(fields[1] == "00000000" for fields in (line.split() for line in routes.readlines()[1:]) if len(fields) > 1):
                return True
    except OSError:
        pass
    try:
        with open("/proc/net/ipv6_route") as routes:
            return any(line.split()[0] == "0" * 32 and line.split()[1] == "00" and line.split()[-1] != "lo"
                       for line in routes if line.strip())
    except OSError:
        return False


class Missing(Exception):
    """A tool the test needs is not installed."""


def missing_tools():
    lacking = [package for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if not os.access(SPEECHD_MODULE, os.X_OK):
        lacking.append("speech-dispatcher-espeak-ng")
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import speechd, pyatspi"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        lacking.append("python3-speechd")
    return lacking


def wait_until(reached, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = reached()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Desktop:
    def __init__(self, language):
        self.language = language
        self.dir = tempfile.mkdtemp(prefix="tavrix-orca-")
        self.processes = []  # (name, Popen) in start order
        self.env = {}
        self.log = os.path.join(self.dir, "orca.log")
        open(self.log, "w").close()
        self.read_at = 0
        self.spoken = []  # every utterance so far

    # ---- start and stop ----

    def _spawn(self, name, args, **kwargs):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        process = subprocess.Popen(args, env=self.env, stdout=kwargs.pop("stdout", out), stderr=out,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def start(self):
        lacking = missing_tools()
        if lacking:
            raise Missing("install " + " ".join(lacking) + " (scripts/install-deps)")
        self.start_desktop()
        self._start_keyring()
        self._start_sound()
        self._start_speech_server()
        self._start_orca()

    def start_desktop(self):
        """The display, the session bus and the window manager."""
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.dir,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.dir, ".config"),
            "XDG_DATA_HOME": os.path.join(self.dir, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.dir, ".cache"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        self._start_display()
        self._start_bus()
        self._start_window_manager()

    def _failed(self, step, name, why):
        """Ends the start: which step failed, why, and what its program printed."""
        process = dict(self.processes).get(name)
        if process is not None and process.poll() is not None:
            why += "; it ended with status %d" % process.returncode
        try:
            with open(os.path.join(self.dir, name + ".out"), "rb") as out:
                printed = out.read().decode("utf-8", "replace").strip()
        except OSError:
            printed = ""
        raise RuntimeError("%s did not start: %s; it printed: %s" % (step, why, printed or "nothing"))

    def _start_display(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets whenever its last client
        # leaves, closing every connection not yet set up; a probe for the
        # window manager that left as openbox connected left openbox without
        # a display.
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    self._failed("Xvfb", "xvfb", "no display number after 30 s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    self._failed("Xvfb", "xvfb", "no display number")
                number += chunk
        finally:
            os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_bus(self):
        address = "unix:path=" + os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        process = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--address=" + address,
                                       "--print-address=1"], stdout=subprocess.PIPE)
        line = process.stdout.readline().decode().strip()
        if not line:
            process.wait(timeout=10)
            self._failed("dbus-daemon", "dbus", "no bus address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def _start_window_manager(self):
        openbox = self._spawn("openbox", ["openbox", "--sm-disable"])
        self._probe_said = ""
        # A window manager takes the root's selection: wait for it, or for openbox to end.
        state = wait_until(lambda: "ended" if openbox.poll() is not None else self._window_manager_running(), 20)
        if state == "ended":
            self._failed("openbox", "openbox", "it could not use " + self.env["DISPLAY"])
        if not state:
            self._failed("openbox", "openbox", "no window manager on %s after 20 s; xdotool said: %s"
                         % (self.env["DISPLAY"], self._probe_said))

    def _window_manager_running(self):
        result = subprocess.run(["xdotool", "getactivewindow"], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self._probe_said = result.stderr.decode("utf-8", "replace").strip()
        # Without a window manager xdotool says none supports _NET_ACTIVE_WINDOW;
        # one that could not open the display saw none either.
        return b"claims not to support" not in result.stderr and b"open display" not in result.stderr

    def _start_keyring(self):
        # The program keeps the password in the Secret Service.
        process = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                                   env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        out, _ = process.communicate(b"keyring-pass", timeout=30)
        for line in out.decode().splitlines():
            if line.startswith("GNOME_KEYRING_CONTROL="):
                self.env["GNOME_KEYRING_CONTROL"] = line.split("=", 1)[1]
        pid_line = re.search(r"^GNOME_KEYRING_PID=(\d+)", out.decode(), re.M)
        if pid_line:
            self.keyring_pid = int(pid_line.group(1))

    def _start_sound(self):
        self._spawn("pulseaudio", ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                   "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=nullsink",
                                   # A microphone that hears silence, for the recordings.
                                   "--load=module-null-source source_name=nullmic"])
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "native")
        if not wait_until(lambda: os.path.exists(socket_path), 20):
            self._failed("pulseaudio", "pulseaudio", "no socket after 20 s")

    def _start_speech_server(self):
        config = os.path.join(self.dir, "speechd")
        os.makedirs(os.path.join(config, "modules"))
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write('AudioOutputMethod "pulse"\n'
                       'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                       'DefaultModule espeak-ng\n'
                       'DefaultLanguage "%s"\n'
                       'Timeout 0\n' % self.language)
        open(os.path.join(config, "modules", "espeak-ng.conf"), "w").close()
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        os.makedirs(os.path.dirname(socket_path), exist_ok=True)
        self.env["SPEECHD_ADDRESS"] = "unix_socket:" + socket_path
        self._spawn("speechd", ["speech-dispatcher", "--run-single", "--config-dir", config, "--socket-path", socket_path,
                                "--communication-method", "unix_socket", "--timeout", "0",
                                "--pid-file", os.path.join(self.dir, "speechd.pid"), "--log-dir", self.dir])
        if not wait_until(lambda: os.path.exists(socket_path), 20):
            self._failed("speech-dispatcher", "speechd", "no socket after 20 s")

    def _start_orca(self):
        prefs = os.path.join(self.dir, "orca-prefs")
        os.makedirs(prefs)
        general = {
            "enableSpeech": True,
            "speechServerFactory": "speechdispatcherfactory",
            "speechServerInfo": ["Default Synthesizer", "default"],
            "enableKeyEcho": False,
            "enableEchoByCharacter": False,
            "enableEchoByWord": False,
            "enableBraille": False,
            "enableSound": False,
            "enableTutorialMessages": False,
            "enableMnemonicSpeaking": False,
            "firstStart": False,
            "profile": ["Default", "default"],
            "activeProfile": ["Default", "default"],
            "startingProfile": ["Default", "default"],
        }
        # With a debug file Orca logs everything it sees, slow enough that the
        # program's keys wait on it: what it speaks is all the test reads.
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as custom:
            custom.write("import orca.debug\norca.debug.debugLevel = orca.debug.LEVEL_INFO\n")
        with open(os.path.join(prefs, "user-settings.conf"), "w") as out:
            json.dump({"general": general, "pronunciations": {}, "keybindings": {},
                       "profiles": {"default": dict(general)}}, out)
        # Orca writes its log through a buffered file unless the file is a
        # terminal: a pseudo-terminal makes it write each line as it comes.
        master, slave = pty.openpty()
        tty.setraw(slave)
        self._pty = (master, slave)
        threading.Thread(target=self._copy_log, args=(master,), daemon=True).start()
        # Orca refuses to start while any process of this user is named orca
        # (pgrep -x orca), though each test's session is its own: its pgrep
        # finds none.
        tools = os.path.join(self.dir, "bin")
        os.makedirs(tools)
        with open(os.path.join(tools, "pgrep"), "w") as pgrep:
            pgrep.write('#!/bin/sh\ncase " $* " in *" -x orca "*) exit 1;; esac\nexec /usr/bin/pgrep "$@"\n')
        os.chmod(os.path.join(tools, "pgrep"), 0o755)
        self.env["PATH"] = tools + ":" + self.env["PATH"]
        self._spawn("orca", ["/usr/bin/python3", shutil.which("orca"), "-u", prefs,
                             "--debug-file=" + os.ttyname(slave)])
        if not self.wait_for_speech(lambda text: True, 60):
            raise RuntimeError("Orca said nothing at its start")

    def _copy_log(self, master):
        with open(self.log, "ab") as log:
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                log.write(chunk.replace(b"\r\n", b"\n"))
                log.flush()

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL if name == "orca" else signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for name, process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)
        if getattr(self, "keyring_pid", None):
            try:
                os.kill(self.keyring_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def clean(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_program(self, name, args, env):
        full = dict(self.env)
        # A sanitizer build's programs keep the options the test run gave them.
        full.update({key: value for key, value in os.environ.items() if key in SANITIZER_OPTIONS})
        full.update(env)
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        process = subprocess.Popen(args, env=full, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append((name, process))
        return process

    # ---- what Orca says ----

    def read_speech(self):
        """New utterances since the last read."""
        with open(self.log, "rb") as log:
            log.seek(self.read_at)
            data = log.read()
        end = data.rfind(b"\n")
        if end < 0:
            return []
        self.read_at += end + 1
        heard = spoken_in(data[:end].decode("utf-8", "replace"))
        self.spoken.extend(heard)
        return heard

    def wait_for_speech(self, wanted, timeout):
        """Waits until an utterance satisfies `wanted`; returns every utterance read meanwhile, or None."""
        heard = []
        deadline = time.monotonic() + timeout
        while True:
            heard.extend(self.read_speech())
            if any(wanted(text) for text in heard):
                return heard
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def quiet(self, seconds=0.6, longest=5):
        """Reads speech until none came for `seconds`; returns it."""
        heard = []
        last = time.monotonic()
        deadline = last + longest
        while time.monotonic() < deadline:
            new = self.read_speech()
            if new:
                heard.extend(new)
                last = time.monotonic()
            elif time.monotonic() - last >= seconds:
                break
            time.sleep(0.05)
        return heard

    # ---- keys ----

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], env=self.env, check=True)

    def free_port(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            return probe.getsockname()[1]
