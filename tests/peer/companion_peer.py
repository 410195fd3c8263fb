#!/usr/bin/env python3
"""Plays the companion program (the hub of the link) against the plug-in's end of the link.

It knows the wire formats on its own, written out here with struct, so that a mistake shared
with the plug-in's readers and writers cannot pass. It finds the client's line in the registry
file, opens the client's named pipe, greets it, sends heartbeats and messages, and checks every
reply byte by byte.

The target is either tests/link/link_fixture, a program that owns a real link whose handler
slots print each call as one JSON line, or the built plug-in running in real time in the
headless host (the scenarios named plugin_...), where the effects show in the replies, the
link files and the audio the host records. Each scenario starts its own target with its own
HOME:

    companion_peer.py --fixture <path to link_fixture> <scenario>
    companion_peer.py --host <path to quillmoss-host> --plugin <bundle> plugin_<scenario>
"""

import argparse
import contextlib
import fcntl
import json
import math
import os
import queue
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree

MAGIC = 0xF2B49E2C

# Transport message types
HELLO, HELLO_ACK, GOODBYE, HEARTBEAT, IDENTIFY, IDENTIFY_REPLY, VANTOR_PAYLOAD = range(7)

# Sender modes
QUILLMOSS_CLIENT = 2
HUB = 3

# Application message kinds
(MODULATOR_UPDATE, STATE_REQUEST, STATE_REPLY, MIDI, REVERSE, SLIDE, SCALE, PLAYBACK,
 PLAYBACK_SYNC, PARAMETER_REQUEST, PARAMETER_REPLY, PRESET) = range(12)

# What link_fixture answers
FIXTURE_STATE = [(3, bytes([1, 2, 3])), (2, bytes([0xAA])), (0, b""), (7, bytes([0x10, 0x20, 0x30, 0x40])), (0, b"")]
FIXTURE_LOOPER_COUNT = 5
FIXTURE_PARAMETER_XML = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<TLAQuillmoss name="Dérive"/>\r\n'

HEARTBEAT_INTERVAL = 1.0
HEARTBEAT_TIMEOUT = 2.5
GRACE = 5.0
# How much later than its time a busy machine may let the peer see something happen: a thread
# waking late, a pipe read late. Bounds on events are widened by it; a link that never drops
# still fails every time-out check.
LATENESS = 1.5
# How long the peer waits for a reply, a record or a file before it calls it missing.
EVENT_WAIT = 30.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_time_out(silence, after):
    """The link fell `silence` seconds after the peer sent `after`. The clock starts before the
    send, so a late peer only makes the silence look longer, never shorter than the link's."""
    check(HEARTBEAT_TIMEOUT - 0.3 <= silence <= HEARTBEAT_TIMEOUT + LATENESS,
          "link fell %.2f s after %s" % (silence, after))


def check_heartbeat_pace(heartbeats, greeted=None):
    """The client beats once a second. Each beat is timed when the peer reads it, which a busy
    machine may do late: the pace is judged over the whole run of beats, a single gap only as
    far as it would show a beat missed or doubled."""
    check(len(heartbeats) >= 5, "only %d heartbeats" % len(heartbeats))
    if greeted is not None:
        first_delay = heartbeats[0] - greeted
        check(0.7 <= first_delay <= HEARTBEAT_INTERVAL + LATENESS, "first heartbeat after %.2f s" % first_delay)
    gaps = [later - earlier for earlier, later in zip(heartbeats, heartbeats[1:])]
    check(all(0.3 <= gap <= 1.9 for gap in gaps), "heartbeats apart by %s s" % ["%.2f" % gap for gap in gaps])
    pace = (heartbeats[-1] - heartbeats[0]) / len(gaps)
    check(0.85 <= pace <= 1.2, "a heartbeat every %.2f s" % pace)


def wait_until(condition, timeout, what):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.01)


# ---- wire formats ------------------------------------------------------------------------------

def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def frame(body):
    return struct.pack("<II", MAGIC, len(body)) + body


def ipc(kind, sender_id=0, sender_mode=0, token=0, payload=b""):
    return i32(kind, sender_id, sender_mode, token, len(payload)) + payload


def block(data):
    return i32(len(data)) + data


def text(value):
    return value.encode("utf-8") + b"\0"


def progression(style=2, synced=True, division=9, seconds=0.5, filters=(0,) * 7, aux1=True, aux2=True):
    return i32(style) + struct.pack("<?", synced) + i32(division) + struct.pack("<d", seconds) \
        + i32(*filters) + struct.pack("<??", aux1, aux2)


def modulator_update(address, linked_type, state_type, progression_bytes, data):
    return i32(MODULATOR_UPDATE, address, linked_type, state_type) + progression_bytes + block(data)


def midi_record(position, message):
    return i32(position) + struct.pack("<H", len(message)) + bytes(message)


def midi(raw, declared=None):
    count = len(raw) if declared is None else declared
    return i32(MIDI, count, *raw)


def reverse(*modes):
    return i32(REVERSE, *modes)


def slide(flag, seconds):
    return i32(SLIDE) + struct.pack("<?d", flag, seconds)


def scale(pitches, declared=None):
    count = len(pitches) if declared is None else declared
    return i32(SCALE) + struct.pack("<?", True) + i32(count, *pitches)


def preset(name_bytes, xml_bytes):
    return i32(PRESET) + name_bytes + b"\0" + xml_bytes + b"\0"


def expected_state_reply():
    body = i32(STATE_REPLY)
    for module_type, data in FIXTURE_STATE:
        body += i32(module_type) + block(data)
    return body + i32(FIXTURE_LOOPER_COUNT)


def expected_parameter_reply(size=0):
    """The fixture's parameter reply; after "replySize <size>" its text is padded to size bytes."""
    xml = FIXTURE_PARAMETER_XML
    padding = size - len(xml.encode()) - 7
    if padding >= 0:
        xml += "<!--" + "x" * padding + "-->"
    return i32(PARAMETER_REPLY) + text(xml)


# ---- the program under test --------------------------------------------------------------------

class Target:
    """A process that owns a link, with a HOME of its own where the link files live."""

    def link_folder(self):
        return os.path.join(self.home, ".config", "TorvenLakeAudio", "Brightel")

    def registry(self):
        return os.path.join(self.link_folder(), ".connections.registry")

    def lock_file(self):
        return os.path.join(self.link_folder(), ".connections.lock")

    def memory_kb(self, field):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise Failure("no %s for the target" % field)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class Fixture(Target):
    """The link's owner in a process of its own, with its own HOME."""

    def __init__(self, path, link_id, *arguments):
        self.home = tempfile.mkdtemp(prefix="quillmoss-peer-")
        environment = dict(os.environ, HOME=self.home)
        self.process = subprocess.Popen([path, str(link_id), *arguments], env=environment,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.records = queue.Queue()
        threading.Thread(target=self._read_records, daemon=True).start()

    def _read_records(self):
        for line in self.process.stdout:
            self.records.put(json.loads(line))
        self.records.put(None)

    def next_record(self, timeout=EVENT_WAIT):
        try:
            record = self.records.get(timeout=timeout)
        except queue.Empty:
            raise Failure("the target printed nothing within %.1f s" % timeout)
        check(record is not None, "the target ended (exit code %s)" % self.process.poll())
        return record

    def expect(self, expected, timeout=EVENT_WAIT):
        record = self.next_record(timeout)
        check(record == expected, "expected %s, got %s" % (expected, record))
        return record

    def expect_event(self, name, timeout=EVENT_WAIT):
        return self.expect({"event": name}, timeout)

    def expect_quiet(self, seconds):
        try:
            record = self.records.get(timeout=seconds)
        except queue.Empty:
            return
        raise Failure("expected nothing, got %s" % record)

    def command(self, line):
        """Runs a stdin command and returns the records it printed before its "done"."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        printed = []
        while True:
            record = self.next_record()
            if record.get("slot") == "done":
                return printed
            printed.append(record)

    def is_linked(self):
        printed = self.command("linked")
        check(len(printed) == 1 and printed[0].get("slot") == "linked", "unexpected records %s" % printed)
        return printed[0]["value"]

    def quit(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        self.expect_event("stopped")
        check(self.process.wait(timeout=10) == 0, "the target failed on quitting")


class CompanionPeer:
    """The hub's side of one client pipe."""

    def __init__(self, fixture):
        self.fixture = fixture
        self.buffer = b""
        self.heartbeats = []
        self.read_fd = self.write_fd = None
        self.send_lock = threading.Lock()
        self.beating = None
        # A slow companion program takes read_size bytes at a time with a pause between.
        self.read_size = 1 << 16
        self.read_pause = 0.0

    def registry_lines(self):
        try:
            with open(self.fixture.registry(), "rb") as registry:
                return registry.read().decode("utf-8").splitlines()
        except FileNotFoundError:
            return []

    def find_pipe(self, link_id, timeout=EVENT_WAIT, other_than=None):
        """Waits for the client's registry line (for a pipe other than other_than) and returns
        its pipe name and time."""
        pattern = re.compile(r"^(torvenlakeaudio_quillmoss_%d_2_(\d+)) (\d+)$" % link_id)

        def matching():
            for line in self.registry_lines():
                match = pattern.match(line)
                if match and match.group(1) != other_than:
                    return match
            return None

        match = wait_until(matching, timeout, "the registry line of link id %d" % link_id)
        return match.group(1), int(match.group(3))

    def open(self, pipe_name):
        self.close()
        self.buffer = b""
        # The client writes "_out" and reads "_in". Holding "_out" open for writing as well keeps
        # select from reporting an end of file while the client has not opened its side yet.
        self.read_fd = os.open("/tmp/%s_out" % pipe_name, os.O_RDWR | os.O_NONBLOCK)
        self.write_fd = os.open("/tmp/%s_in" % pipe_name, os.O_WRONLY)
        # A roomier pipe hands large frames over in fewer turns, each of which waits for the
        # client's reader to be scheduled on a busy machine.
        with contextlib.suppress(OSError):
            fcntl.fcntl(self.write_fd, fcntl.F_SETPIPE_SZ, 1 << 20)

    def start_heartbeats(self, interval=HEARTBEAT_INTERVAL):
        """Keeps the link up the way the hub does, with a heartbeat every second, or every
        `interval` seconds for a hub in a hurry."""
        self.beating = threading.Event()

        def beat(stop):
            try:
                while not stop.wait(interval):
                    self.send_raw(frame(ipc(HEARTBEAT, sender_mode=HUB)), unless=stop)
            except OSError:
                pass  # the client has gone

        threading.Thread(target=beat, args=(self.beating,), daemon=True).start()

    def stop_heartbeats(self):
        if self.beating is not None:
            self.beating.set()
            self.beating = None

    def close(self):
        self.stop_heartbeats()
        with self.send_lock:
            for fd in (self.read_fd, self.write_fd):
                if fd is not None:
                    os.close(fd)
            self.read_fd = self.write_fd = None

    def send_raw(self, data, unless=None):
        """Writes data whole; with `unless` set by then, writes nothing (a beat that woke as its
        pipe was being replaced must not land on the next one)."""
        with self.send_lock:
            if unless is not None and unless.is_set():
                return
            if self.write_fd is None:
                raise BrokenPipeError("the peer has closed its side")
            view = memoryview(data)
            while view:
                written = os.write(self.write_fd, view)
                view = view[written:]

    def send(self, kind, sender_id=0, sender_mode=HUB, token=0, payload=b""):
        self.send_raw(frame(ipc(kind, sender_id, sender_mode, token, payload)))

    def send_application(self, payload):
        self.send(VANTOR_PAYLOAD, payload=payload)

    def read_frame(self, timeout):
        """The next whole frame, header included, as it came off the pipe."""
        end = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 8:
                magic, size = struct.unpack_from("<II", self.buffer)
                check(magic == MAGIC, "frame with magic %#x" % magic)
                if len(self.buffer) >= 8 + size:
                    whole, self.buffer = self.buffer[:8 + size], self.buffer[8 + size:]
                    return whole
            remaining = end - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.read_fd], [], [], remaining)
            if ready:
                try:
                    self.buffer += os.read(self.read_fd, self.read_size)
                except BlockingIOError:
                    pass
                time.sleep(self.read_pause)

    def next_frame(self, timeout=EVENT_WAIT):
        """The next frame that is not a heartbeat; heartbeats are checked and timed on the way."""
        end = time.monotonic() + timeout
        while True:
            whole = self.read_frame(max(0.0, end - time.monotonic()))
            if whole is None:
                return None
            if struct.unpack_from("<i", whole, 8)[0] == HEARTBEAT:
                check(whole == frame(ipc(HEARTBEAT)), "heartbeat bytes %s" % whole.hex())
                self.heartbeats.append(time.monotonic())
                continue
            return whole

    def expect_frame(self, expected_body, timeout=EVENT_WAIT):
        whole = self.next_frame(timeout)
        check(whole is not None, "no reply within %.1f s" % timeout)
        check(whole == frame(expected_body), "expected %s, got %s" % (frame(expected_body).hex(), whole.hex()))

    def expect_no_frame(self, seconds):
        whole = self.next_frame(seconds)
        check(whole is None, "expected no reply, got %s" % (whole.hex() if whole else None))

    def greet(self, link_id):
        self.send(HELLO)
        self.expect_frame(ipc(HELLO_ACK, link_id, QUILLMOSS_CLIENT))


@contextlib.contextmanager
def session(arguments, link_id, *fixture_arguments):
    """A target of its own and a peer that has not opened its pipe yet."""
    fixture = Fixture(arguments.fixture, link_id, *fixture_arguments)
    peer = CompanionPeer(fixture)
    try:
        fixture.expect_event("ready")
        yield fixture, peer
    finally:
        peer.close()
        fixture.close()


@contextlib.contextmanager
def linked_session(arguments, link_id, *fixture_arguments, heartbeats=False):
    """A target whose pipe the peer has found, opened and greeted."""
    with session(arguments, link_id, *fixture_arguments) as (fixture, peer):
        name, _ = peer.find_pipe(link_id)
        peer.open(name)
        peer.greet(link_id)
        fixture.expect_event("connect")
        if heartbeats:
            peer.start_heartbeats()
        yield fixture, peer


# ---- scenarios ---------------------------------------------------------------------------------

def scenario_greeting(arguments):
    """Discovery, identify, greeting, heartbeats, goodbye and teardown."""
    started = int(time.time() * 1000)
    with session(arguments, 4711) as (fixture, peer):
        name, announced = peer.find_pipe(4711)
        with open(fixture.registry(), "rb") as registry:
            check(registry.read() == ("%s %d" % (name, announced)).encode(), "registry is not exactly one line")
        check(started <= announced <= int(time.time() * 1000), "registry time %d is not now" % announced)

        # The hub lists the pipes it is connected to; the client removes its own line when it goes.
        with open(fixture.lock_file(), "w") as lock:
            lock.write("%s\ntorvenlakeaudio_other_1_2_5\n%s\n" % (name, name))

        peer.open(name)

        peer.send(IDENTIFY, token=99)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 4711, QUILLMOSS_CLIENT, 99))
        peer.send(IDENTIFY, sender_mode=7, token=55)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 4711, QUILLMOSS_CLIENT, 0))
        check(not fixture.is_linked(), "linked before the greeting")

        greeted = time.monotonic()
        peer.greet(4711)
        fixture.expect_event("connect")
        check(fixture.is_linked(), "not linked after the greeting")

        # The client's heartbeats: one a second, the first a second after the greeting.
        wait_until(lambda: peer.next_frame(0.1) is None and len(peer.heartbeats) >= 5, 20.0, "five heartbeats")
        check_heartbeat_pace(peer.heartbeats, greeted)

        peer.send(GOODBYE)
        fixture.expect_event("disconnect")
        check(not fixture.is_linked(), "still linked after goodbye")
        with open(fixture.lock_file(), "rb") as lock:
            check(lock.read() == b"torvenlakeaudio_other_1_2_5", "lock file keeps the client's line")
        fixture.expect_quiet(0.3)

        # The pipe stays open after a goodbye: the client still answers.
        peer.send(IDENTIFY, token=7)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 4711, QUILLMOSS_CLIENT, 7))

        fixture.quit()
        check(not os.path.exists("/tmp/%s_in" % name) and not os.path.exists("/tmp/%s_out" % name),
              "the pipe outlived its owner")
        check(peer.registry_lines() == ["%s %d" % (name, announced)], "teardown changed the registry")


def scenario_heartbeats(arguments):
    """The link stays up on heartbeats and goes down 2.5 s after the last one."""
    with linked_session(arguments, 7) as (fixture, peer):
        # Past the grace period on heartbeats alone, sent twice as often as the hub does, so that
        # a peer woken late never lets the time-out pass between two of them.
        beats_until = time.monotonic() + GRACE + 2 * HEARTBEAT_INTERVAL
        while time.monotonic() < beats_until:
            time.sleep(HEARTBEAT_INTERVAL / 2)
            last = time.monotonic()
            peer.send(HEARTBEAT)
        check(fixture.is_linked(), "the link fell with heartbeats arriving")

        fixture.expect_event("disconnect", timeout=HEARTBEAT_TIMEOUT + LATENESS + 1)
        check_time_out(time.monotonic() - last, "the last heartbeat")
        check(not fixture.is_linked(), "still linked after the time-out")

        # A heartbeat on a link that is down brings it up, watched at once with no grace period.
        last = time.monotonic()
        peer.send(HEARTBEAT)
        fixture.expect_event("connect")
        fixture.expect_event("disconnect", timeout=HEARTBEAT_TIMEOUT + LATENESS + 1)
        check_time_out(time.monotonic() - last, "the heartbeat")
        fixture.expect_quiet(0.5)

        fixture.quit()


def modulator_record(address, linked_type, state_type, progression_bytes, data):
    return {"slot": "onModulatorUpdate", "address": address, "linkedModuleType": linked_type,
            "stateType": state_type, "progression": progression_bytes.hex(), "stateData": data.hex()}


def scenario_dispatch(arguments):
    """Every application message kind reaches its slot; requests are answered byte by byte."""
    with linked_session(arguments, 321, heartbeats=True) as (fixture, peer):
        step_progression = progression(3, False, 14, 2.25, (1, 2, 3, 4, 5, 6, 16), False, True)
        modulator_block = bytes(range(152))
        note_on, controller = [0x90, 0x3C, 0x64], [0xB1, 0x07, 0x7F]

        cases = [
            (modulator_update(0, 0, 3, step_progression, b"abcd"),
             modulator_record(0, 0, 3, step_progression, b"abcd")),
            (modulator_update(3, 11, 4, progression(), modulator_block),
             modulator_record(3, 11, 4, progression(), modulator_block)),
            (b"", modulator_record(0, 0, 0, bytes(47), b"")),
            # Out-of-range progression fields are clamped, or the whole progression falls back to
            # its defaults; the data block is found at its own offset either way.
            (modulator_update(0, 0, 5, progression(seconds=75.0, filters=(17, 1, 0, 0, 0, 0, -1)), b"ok"),
             modulator_record(0, 0, 5, progression(seconds=60.0, filters=(0, 1, 0, 0, 0, 0, 0)), b"ok")),
            (modulator_update(0, 0, 5, progression(style=4, synced=False), b"st"),
             modulator_record(0, 0, 5, progression(), b"st")),
            (modulator_update(2, 1, 2, progression(division=23, seconds=3.0), b"dv"),
             modulator_record(2, 1, 2, progression(), b"dv")),
            (midi(midi_record(64, note_on) + midi_record(0, controller)),
             {"slot": "onMidi", "events": [[0, "b1077f"], [64, "903c64"]]}),
            (reverse(1, 2, 0, 0, 2, 1, 0), {"slot": "onReverse", "modes": [1, 2, 0, 0, 2, 1, 0]}),
            (reverse(1, 2, 5, 1, 0, 0, 2), {"slot": "onReverse", "modes": [1, 2, 0, 0, 0, 0, 0]}),
            (slide(True, 0.25), {"slot": "onSlideTime", "seconds": struct.pack("<d", 0.25).hex()}),
            (scale([11, 3, 3, 12, -1]), {"slot": "onScale", "count": 5, "first": [11, 3, 3, 12, -1]}),
            (i32(PLAYBACK, 1), {"slot": "onPlayback", "status": 1}),
            (i32(PLAYBACK, -1), {"slot": "onPlayback", "status": 0}),
            (i32(PLAYBACK_SYNC, 3), {"slot": "onPlaybackSync", "syncType": 2}),
            (i32(PLAYBACK_SYNC, 0), {"slot": "onPlaybackSync", "syncType": 0}),
            (i32(PLAYBACK_SYNC, 1), {"slot": "onPlaybackSync", "syncType": 1}),
            (preset("Dérive".encode(), b"<TLAQuillmoss/>"), {"slot": "onPreset", "name": "Dérive", "xml": "<TLAQuillmoss/>"}),
        ]

        for payload, expected in cases:
            peer.send_application(payload)
            fixture.expect(expected)

        # Kinds this client only sends, unknown kinds and rejected messages reach no slot: the
        # next message's record comes straight after.
        ignored = [
            expected_state_reply(),
            i32(PARAMETER_REPLY) + text("<x/>"),
            i32(12),
            i32(-1),
            modulator_update(5, 0, 3, progression(), b""),
            slide(True, math.nan),
        ]
        for payload in ignored:
            peer.send_application(payload)
        peer.send_application(i32(PLAYBACK, 2))
        fixture.expect({"slot": "onPlayback", "status": 2})

        peer.send_application(i32(STATE_REQUEST))
        fixture.expect({"slot": "onStateRequest"})
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=expected_state_reply()))

        peer.send_application(i32(PARAMETER_REQUEST))
        fixture.expect({"slot": "onParameterRequest"})
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=expected_parameter_reply()))

        # Messages are obeyed whatever the link state.
        peer.stop_heartbeats()
        peer.send(GOODBYE)
        fixture.expect_event("disconnect")
        peer.send_application(i32(PLAYBACK, 0))
        fixture.expect({"slot": "onPlayback", "status": 0})

        fixture.quit()


def scenario_unset_role(arguments):
    """Before the role is set every application message is dropped, not queued."""
    with linked_session(arguments, 55, "--role-later") as (fixture, peer):
        peer.send_application(preset(b"Early", b"<TLAQuillmoss/>"))
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_no_frame(0.5)
        check(fixture.command("role 3") == [], "a message reached a slot before the role was set")

        peer.send_application(preset(b"Late", b"<TLAQuillmoss/>"))
        fixture.expect({"slot": "onPreset", "name": "Late", "xml": "<TLAQuillmoss/>"})
        fixture.quit()


def scenario_hostile(arguments):
    """Huge counts, short frames, unknown kinds, bad MIDI, NaN: the link still answers, memory stays bounded."""
    with session(arguments, 666) as (fixture, peer):
        name, _ = peer.find_pipe(666)
        peer.open(name)

        # The large frames come before the greeting. No heartbeat can overtake one on the pipe,
        # and on a busy machine reading one may take longer than the link's time-out, which
        # would rightly end a link that was up. Messages are read whatever the link's state.
        #
        # A frame larger than any message is passed over without being kept, and the frames
        # after it are read as usual; an empty frame is no message at all.
        peak_before = fixture.memory_kb("VmHWM")
        oversized = 48 << 20
        peer.send_raw(struct.pack("<II", MAGIC, oversized) + bytes(oversized) + frame(b""))
        peer.send(IDENTIFY, token=31)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 666, QUILLMOSS_CLIENT, 31), timeout=2 * EVENT_WAIT)
        peak_growth = fixture.memory_kb("VmHWM") - peak_before
        print("peak memory grew by %d kB over a %d MB frame" % (peak_growth, oversized >> 20))
        check(peak_growth < 16 * 1024, "a %d MB frame raised the peak memory by %d kB" % (oversized >> 20, peak_growth))

        # Large messages whose counts match their data: memory comes back after each.
        resident_before = fixture.memory_kb("VmRSS")
        million = 1 << 20
        large_scale, large_midi = scale([3] * million), midi(bytes(million))
        for _ in range(10):
            peer.send_application(large_scale)
            fixture.expect({"slot": "onScale", "count": million, "first": [3] * 16})
            peer.send_application(large_midi)
            fixture.expect({"slot": "onMidi", "events": []})

        peer.greet(666)
        fixture.expect_event("connect")
        peer.start_heartbeats()

        huge = 0x7FFFFFFF
        bad_midi = midi(midi_record(0, [0x3C, 0x64])             # running status
                        + midi_record(1, [0x90, 0x3C])           # too short for its status
                        + midi_record(-3, [0x90, 0x3C, 0x64])    # before the block
                        + midi_record(2, [0xF0, 0x01])           # unterminated system exclusive
                        + midi_record(3, [])                     # empty
                        + midi_record(5, [0x90, 0x3C, 0x64])     # the one good event
                        + i32(9) + struct.pack("<H", 60000) + b"\x90")  # longer than the data

        hostile = [
            # (raw frame, record it leaves, reply it draws)
            (frame(b"\x04"), {"event": "connect"}, ipc(HELLO_ACK, 666, QUILLMOSS_CLIENT)),
            (frame(i32(HEARTBEAT, 0) + b"\x01\x02"), None, None),
            (frame(ipc(7)), None, None),
            (frame(ipc(99)), None, None),
            (frame(ipc(-1)), None, None),
            (frame(ipc(IDENTIFY, 1, 9, 5)), None, ipc(IDENTIFY_REPLY, 666, QUILLMOSS_CLIENT, 0)),
            # A payload that declares 2 GB and brings 4 bytes: a state request.
            (frame(i32(VANTOR_PAYLOAD, 0, 0, 0, huge) + i32(STATE_REQUEST)), {"slot": "onStateRequest"},
             ipc(VANTOR_PAYLOAD, payload=expected_state_reply())),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(12))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(-5))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(huge))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=modulator_update(9, 0, 3, progression(), b""))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(MODULATOR_UPDATE, 0, 0, 3) + progression() + i32(huge) + b"xyz")),
             modulator_record(0, 0, 3, progression(), b"xyz"), None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(MODULATOR_UPDATE, 1, 0, 3, 2))), modulator_record(1, 0, 3, i32(2) + bytes(43), b""), None),
            (frame(ipc(VANTOR_PAYLOAD, payload=midi([1, 2], declared=huge))), {"slot": "onMidi", "events": []}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=bad_midi)), {"slot": "onMidi", "events": [[5, "903c64"]]}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=scale([4, 7], declared=huge))), {"slot": "onScale", "count": 2, "first": [4, 7]}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=scale([4], declared=-1))), {"slot": "onScale", "count": 0, "first": []}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(STATE_REPLY, 3, huge) + b"ab")), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=slide(True, math.nan))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=slide(True, math.inf))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=slide(False, -math.inf))), None, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=slide(True, 1e308))), {"slot": "onSlideTime", "seconds": struct.pack("<d", 1e308).hex()}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=reverse(2, 2))), {"slot": "onReverse", "modes": [2, 2, 0, 0, 0, 0, 0]}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=preset(b"\xff\xfe", b"<TLAQuillmoss/>"))),
             {"slot": "onPreset", "name": "", "xml": "<TLAQuillmoss/>"}, None),
            (frame(ipc(VANTOR_PAYLOAD, payload=i32(PARAMETER_REQUEST)[:3])), modulator_record(0, 0, 0, bytes(47), b""), None),
        ]

        for raw, record, reply in hostile:
            peer.send_raw(raw)
            if record is not None:
                fixture.expect(record)
            if reply is not None:
                peer.expect_frame(reply)

        resident_after = fixture.memory_kb("VmRSS")
        peak = fixture.memory_kb("VmHWM")
        print("resident %d kB -> %d kB, peak %d kB" % (resident_before, resident_after, peak))
        check(resident_after - resident_before < 64 * 1024, "resident memory grew by %d kB" % (resident_after - resident_before))
        check(peak - resident_before < 256 * 1024, "peak memory %d kB above the start" % (peak - resident_before))

        # Still answering, still linked, still sending heartbeats.
        peer.send(IDENTIFY, token=1234)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 666, QUILLMOSS_CLIENT, 1234))
        peer.send_application(i32(STATE_REQUEST))
        fixture.expect({"slot": "onStateRequest"})
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=expected_state_reply()))
        check(fixture.is_linked(), "the link fell")
        heartbeats = len(peer.heartbeats)
        wait_until(lambda: peer.next_frame(0.1) is None and len(peer.heartbeats) > heartbeats, EVENT_WAIT, "a heartbeat")

        # A frame with another magic number leaves the stream unreadable: the link ends at once.
        peer.stop_heartbeats()
        peer.send_raw(struct.pack("<II", 0x12345678, 20) + ipc(IDENTIFY, token=5))
        fixture.expect_event("disconnect")
        check(not fixture.is_linked(), "still linked after a wrong magic number")

        fixture.quit()


def scenario_relink(arguments):
    """A restored link id re-registers under a new pipe; the same id changes nothing."""
    with session(arguments, 10) as (fixture, peer):
        old_name, _ = peer.find_pipe(10)
        with open(fixture.registry(), "a") as registry:
            registry.write("\r\ntorvenlakeaudio_marblecourt_99_2_1 1")
        peer.open(old_name)
        peer.greet(10)
        fixture.expect_event("connect")

        check(fixture.command("setLinkId 10") == [], "the same id changed something")
        peer.send(IDENTIFY, token=3)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 10, QUILLMOSS_CLIENT, 3))

        check(fixture.command("setLinkId 11") == [{"event": "disconnect"}], "re-registration did not end the link once")
        new_name, _ = peer.find_pipe(11)
        lines = peer.registry_lines()
        check(len(lines) == 2 and lines[0] == "torvenlakeaudio_marblecourt_99_2_1 1" and lines[1].startswith(new_name + " "),
              "registry after re-registration: %s" % lines)
        check(not os.path.exists("/tmp/%s_in" % old_name), "the old pipe is still there")

        peer.open(new_name)
        peer.greet(11)
        fixture.expect_event("connect")
        peer.send(IDENTIFY, token=4)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 11, QUILLMOSS_CLIENT, 4))
        fixture.quit()


def scenario_hub_role(arguments):
    """In the hub role replies go to the reply slots, the parameter reply slot only once."""
    with linked_session(arguments, 77) as (fixture, peer):
        check(fixture.command("role 1") == [], "setting the role printed something")
        check(not fixture.is_linked(), "the hub role reports the client's link")

        peer.send_application(preset(b"P", b"<x/>"))
        peer.send_application(i32(STATE_REQUEST))
        peer.send_application(expected_state_reply())
        fixture.expect({"slot": "onStateReply", "moduleType": 3, "moduleState": "010203", "modulator4Type": 0,
                        "looperCount": FIXTURE_LOOPER_COUNT})

        peer.send_application(i32(PARAMETER_REPLY) + text("<first/>"))
        fixture.expect({"slot": "onParameterReply", "xml": "<first/>"})
        peer.send_application(i32(PARAMETER_REPLY) + text("<second/>"))
        check(fixture.command("linked") == [{"slot": "linked", "value": False}], "a second parameter reply reached the slot")
        peer.expect_no_frame(0.2)
        fixture.quit()


def scenario_teardown(arguments):
    """Stopping the link under a stream of messages ends every handler call before it returns."""
    with linked_session(arguments, 88, heartbeats=True) as (fixture, peer):
        flooding = threading.Event()

        def flood():
            try:
                while not flooding.is_set():
                    peer.send_application(i32(PLAYBACK, 1))
                    peer.send_application(i32(STATE_REQUEST))
            except OSError:
                pass  # the client has gone

        threading.Thread(target=flood, daemon=True).start()
        fixture.expect({"slot": "onPlayback", "status": 1})
        time.sleep(0.3)

        asked = time.monotonic()
        fixture.process.stdin.write("quit\n")
        fixture.process.stdin.flush()
        while True:
            record = fixture.next_record()
            if record == {"event": "stopped"}:
                break
            check(record.get("slot") in ("onPlayback", "onStateRequest"), "unexpected record %s" % record)
        took = time.monotonic() - asked
        print("stopping took %.2f s" % took)
        check(took < 3.0, "stopping took %.2f s" % took)

        try:
            leftover = fixture.records.get(timeout=5)
        except queue.Empty:
            raise Failure("the target did not end")
        check(leftover is None, "a handler ran after the link stopped: %s" % leftover)
        check(fixture.process.wait(timeout=5) == 0, "the target failed on quitting")
        flooding.set()


def scenario_greetings(arguments):
    """Greeting again and again holds the watchdog back by one grace period, not one per greeting."""
    with linked_session(arguments, 5) as (fixture, peer):
        first = time.monotonic()
        for _ in range(19):
            peer.greet(5)
            fixture.expect_event("connect")

        # Without heartbeats the link ends one grace period and one time-out after the first
        # greeting; the bound is generous, a queue of greetings would take minutes.
        fixture.expect_event("disconnect", timeout=GRACE + HEARTBEAT_TIMEOUT + 12)
        print("the link fell %.2f s after the greetings began" % (time.monotonic() - first))
        fixture.expect_quiet(0.5)

        # The link comes back on a greeting and is watched as before.
        peer.greet(5)
        fixture.expect_event("connect")
        fixture.expect_event("disconnect", timeout=GRACE + HEARTBEAT_TIMEOUT + 12)
        fixture.quit()


def expect_relinkable(fixture, peer, link_id, old_name):
    """A fresh pipe under link_id has replaced old_name in the registry and answers."""
    new_name, _ = peer.find_pipe(link_id, timeout=15.0, other_than=old_name)
    wait_until(lambda: len(peer.registry_lines()) == 1, 5.0, "the old registry line to go: %s" % peer.registry_lines())
    check(peer.registry_lines()[0].startswith(new_name + " "), "registry %s" % peer.registry_lines())
    wait_until(lambda: not os.path.exists("/tmp/%s_in" % old_name), 5.0, "the old pipe to go")

    peer.open(new_name)
    peer.greet(link_id)
    fixture.expect_event("connect")
    peer.start_heartbeats()
    peer.send(IDENTIFY, token=6)
    peer.expect_frame(ipc(IDENTIFY_REPLY, link_id, QUILLMOSS_CLIENT, 6))
    peer.send_application(i32(STATE_REQUEST))
    fixture.expect({"slot": "onStateRequest"})
    peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=expected_state_reply()))
    return new_name


def scenario_bad_magic(arguments):
    """A frame with another magic number ends the link and its pipe; a fresh pipe is registered,
    and the companion program links again and gets answers."""
    with linked_session(arguments, 808, heartbeats=True) as (fixture, peer):
        old_name, _ = peer.find_pipe(808)
        peer.stop_heartbeats()
        peer.send_raw(struct.pack("<II", 0x12345678, 20) + ipc(IDENTIFY, token=5))
        fixture.expect_event("disconnect")

        expect_relinkable(fixture, peer, 808, old_name)

        # A restored link id still re-registers.
        check(fixture.command("setLinkId 809") == [{"event": "disconnect"}], "re-registration did not end the link once")
        peer.find_pipe(809)
        fixture.quit()


BIG_REPLY = 36000
REQUESTS = 50


def request_big_replies(fixture, peer):
    """Fifty parameter requests at once, each answered with a 36 KB reply; returns once the client
    has handled all of them."""
    check(fixture.command("replySize %d" % BIG_REPLY) == [], "replySize printed something")
    peer.send_raw(frame(ipc(VANTOR_PAYLOAD, payload=i32(PARAMETER_REQUEST))) * REQUESTS)
    for _ in range(REQUESTS):
        fixture.expect({"slot": "onParameterRequest"})


def scenario_stalled_reader(arguments):
    """A companion program that stops reading for a while and then drains slowly gets every reply
    whole and in order, heartbeats included, and the link stays up."""
    with linked_session(arguments, 404, heartbeats=True) as (fixture, peer):
        request_big_replies(fixture, peer)
        time.sleep(1.0)

        peer.read_size, peer.read_pause = 8192, 0.01
        for index in range(REQUESTS):
            peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=expected_parameter_reply(BIG_REPLY)), timeout=20.0)
        peer.read_size, peer.read_pause = 1 << 16, 0.0

        check(fixture.is_linked(), "the link fell")
        heartbeats = len(peer.heartbeats)
        wait_until(lambda: peer.next_frame(0.1) is None and len(peer.heartbeats) > heartbeats, 5.0, "a heartbeat")
        peer.send(IDENTIFY, token=12)
        peer.expect_frame(ipc(IDENTIFY_REPLY, 404, QUILLMOSS_CLIENT, 12))
        fixture.quit()


def scenario_stopped_reader(arguments):
    """A companion program that stops reading for longer than the time-out ends the link: what it
    finds on the old pipe is whole frames, and a fresh pipe is registered. Its heartbeats, which
    go on reaching the old pipe until it is gone, do not bring that link back."""
    with linked_session(arguments, 405) as (fixture, peer):
        # Beating fast keeps a heartbeat arriving while the broken pipe waits to be replaced.
        peer.start_heartbeats(0.01)
        old_name, _ = peer.find_pipe(405)
        asked = time.monotonic()
        request_big_replies(fixture, peer)
        fixture.expect_event("disconnect", timeout=HEARTBEAT_TIMEOUT + 15)
        waited = time.monotonic() - asked
        check(waited >= HEARTBEAT_TIMEOUT - 0.3, "the link fell %.2f s after the requests" % waited)

        # The old stream ends at a frame boundary: every frame on it is whole.
        replies = 0
        while True:
            whole = peer.next_frame(1.0)
            if whole is None:
                break
            check(whole == frame(ipc(VANTOR_PAYLOAD, payload=expected_parameter_reply(BIG_REPLY))), "a cut reply: %s" % whole[:40].hex())
            replies += 1
        check(peer.buffer == b"", "the old stream ends inside a frame (%d bytes left)" % len(peer.buffer))
        check(replies < REQUESTS, "every reply got through")
        print("%d whole replies on the old pipe" % replies)
        wait_until(lambda: not os.path.exists("/tmp/%s_in" % old_name), 15.0, "the old pipe to go")
        fixture.expect_quiet(0.5)

        expect_relinkable(fixture, peer, 405, old_name)
        fixture.quit()


# ---- the plug-in in the headless host -----------------------------------------------------------

RATE = 48000
BLOCK = 512
PARAMETER_COUNT = 35  # the parameters less the layer and the three host triggers


class HostedPlugin(Target):
    """The built plug-in running in real time in the headless host, with its own HOME. The host
    plays `hold_input` over and over and records what the plug-in puts out."""

    def __init__(self, arguments, hold_input=None, sets=(), seconds=120):
        self.home = tempfile.mkdtemp(prefix="quillmoss-plugin-")
        self.recording = os.path.join(self.home, "held.wav")
        command = [arguments.host, "--plugin", arguments.plugin, "--rate", str(RATE), "--block", str(BLOCK),
                   "--hold-seconds", str(seconds), "--hold-output", self.recording]
        if hold_input is not None:
            path = os.path.join(self.home, "input.wav")
            write_wav(path, hold_input)
            command += ["--hold-input", path]
        for assignment in sets:
            command += ["--set", assignment]
        # No screen, no update check: the host and the plug-in stay off the desktop and the network.
        environment = dict(os.environ, HOME=self.home, DISPLAY=":headless", QUILLMOSS_UPDATE_URL="")
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read_lines, daemon=True).start()
        self.output = []
        wait_until(lambda: self._take_lines() and any(line.startswith("holding for") for line in self.output),
                   2 * EVENT_WAIT, "the host to start holding")

    def _read_lines(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _take_lines(self):
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return True
            if line is None:
                raise Failure("the host ended (exit code %s): %s" % (self.process.poll(), "\n".join(self.output)))
            self.output.append(line)

    def finish(self):
        """Ends the hold; returns the host's report on the pace of its blocks and the recording."""
        self.process.terminate()
        try:
            code = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the host did not end within 20 s of SIGTERM")
        while True:
            line = self.lines.get(timeout=5)
            if line is None:
                break
            self.output.append(line)
        check(code == 0, "the host failed with %s: %s" % (code, "\n".join(self.output)))
        report = None
        for line in self.output:
            match = re.match(r"held (\d+) blocks of (\d+) samples: longest ([\d.]+) ms of a ([\d.]+) ms period, (\d+) late", line)
            if match:
                report = {"blocks": int(match.group(1)), "longest": float(match.group(3)),
                          "period": float(match.group(4)), "late": int(match.group(5))}
        check(report is not None, "no report of the hold in %s" % self.output)
        return report, read_wav(self.recording)


def write_wav(path, channels):
    """16-bit PCM from lists of samples in -1..1, one list per channel."""
    frames = bytearray()
    for samples in zip(*channels):
        for value in samples:
            frames += struct.pack("<h", max(-32767, min(32767, int(round(value * 32767)))))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE" \
        + b"fmt " + struct.pack("<IHHIIHH", 16, 1, len(channels), RATE, RATE * 2 * len(channels), 2 * len(channels), 16) \
        + b"data" + struct.pack("<I", len(frames))
    with open(path, "wb") as out:
        out.write(header + bytes(frames))


def read_wav(path):
    """The channels of a 32-bit float WAV file, as the host writes them."""
    with open(path, "rb") as wav:
        data = wav.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file")
    position, channels, samples = 12, 0, b""
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            audio_format, channels = struct.unpack_from("<HH", body)
            check(audio_format in (3, 0xFFFE), "recording is not in floating point")
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    return [list(values[channel::channels]) for channel in range(channels)]


def rms(samples):
    return math.sqrt(sum(value * value for value in samples) / max(1, len(samples)))


def sine(frequency, seconds, level):
    count = int(RATE * seconds)
    wave = [level * math.sin(2 * math.pi * frequency * i / RATE) for i in range(count)]
    return [wave, wave]


def find_client_pipe(target, timeout=EVENT_WAIT):
    """The plug-in's registry line: its pipe name, its link id and the time it wrote."""
    pattern = re.compile(r"^(torvenlakeaudio_quillmoss_(-?\d+)_2_\d+) (\d+)$")

    def matching():
        try:
            with open(target.registry(), "rb") as registry:
                lines = registry.read().decode("utf-8").splitlines()
        except FileNotFoundError:
            return None
        for line in lines:
            match = pattern.match(line)
            if match:
                return match
        return None

    match = wait_until(matching, timeout, "the plug-in's registry line")
    return match.group(1), int(match.group(2)), int(match.group(3))


def lock_file_lines(target):
    try:
        with open(target.lock_file(), "rb") as lock:
            return lock.read().decode("utf-8").splitlines()
    except FileNotFoundError:
        return []


def state_reply(module=(0, b""), modulators=((0, b""),) * 4, looper_count=3):
    body = i32(STATE_REPLY, module[0]) + block(module[1])
    for kind, data in modulators:
        body += i32(kind) + block(data)
    return body + i32(looper_count)


def parameter_reply_values(peer):
    """Asks for the parameters and checks the reply's form; returns the values by ID."""
    peer.send_application(i32(PARAMETER_REQUEST))
    whole = peer.next_frame()
    check(whole is not None, "no parameter reply")
    header = struct.unpack_from("<6i", whole, 8)
    check(header[:5] == (VANTOR_PAYLOAD, 0, 0, 0, len(whole) - 28) and header[5] == PARAMETER_REPLY,
          "parameter reply header %s" % (header,))
    check(whole.endswith(b"\0") and whole.count(b"\0", 32) == 1, "parameter reply is not one zero-terminated text")
    text = whole[32:-1].decode("utf-8")
    check(text.startswith('<?xml version="1.0" encoding="UTF-8"?>\r\n'), "no XML declaration: %r" % text[:60])
    check("\n" not in text.replace("\r\n", ""), "line ends other than CR LF")
    root = xml.etree.ElementTree.fromstring(text.split("?>", 1)[1])
    check(root.tag == "TLAQuillmoss", "root %s" % root.tag)
    check("vantorId" not in root.attrib and "maximumBufferCount" not in root.attrib, "session attributes in %s" % root.attrib)
    values = {param.get("id"): float(param.get("value")) for param in root.findall("PARAM")}
    check(len(values) == PARAMETER_COUNT, "%d parameters" % len(values))
    return values


@contextlib.contextmanager
def plugin_session(arguments, **host_options):
    target = HostedPlugin(arguments, **host_options)
    peer = CompanionPeer(target)
    try:
        yield target, peer
    finally:
        peer.close()
        target.close()


def scenario_plugin_link(arguments):
    """Discovery, identify, greeting, heartbeats, the 2.5 s time-out and goodbye, seen in the
    plug-in's answers and in the lock file, which the client cleans when its link ends."""
    started = int(time.time() * 1000)
    with plugin_session(arguments) as (target, peer):
        name, link_id, announced = find_client_pipe(target)
        with open(target.registry(), "rb") as registry:
            check(registry.read() == ("%s %d" % (name, announced)).encode(), "registry is not exactly one line")
        check(started <= announced <= int(time.time() * 1000), "registry time %d is not now" % announced)
        check(0 <= link_id < (1 << 24), "link id %d" % link_id)

        peer.open(name)
        peer.send(IDENTIFY, token=99)
        peer.expect_frame(ipc(IDENTIFY_REPLY, link_id, QUILLMOSS_CLIENT, 99))
        peer.expect_no_frame(1.5)  # no heartbeats before the link is up

        # The hub lists its links; the client removes its own line when its link ends.
        def list_link():
            with open(target.lock_file(), "w") as lock:
                lock.write("%s\ntorvenlakeaudio_other_1_2_5\n" % name)

        def link_listed():
            return name in lock_file_lines(target)

        # A heartbeat brings the link up and is watched at once: without the next one the link
        # ends 2.5 s later.
        list_link()
        last = time.monotonic()
        peer.send(HEARTBEAT)
        wait_until(lambda: not link_listed(), HEARTBEAT_TIMEOUT + LATENESS + 1, "the link to time out")
        check_time_out(time.monotonic() - last, "the heartbeat")
        check(lock_file_lines(target) == ["torvenlakeaudio_other_1_2_5"], "lock file %s" % lock_file_lines(target))

        # A greeting brings it up again; the client answers and beats once a second.
        list_link()
        check(peer.next_frame(0.2) is None, "unexpected reply")  # the beats sent so far are old
        peer.heartbeats.clear()
        peer.greet(link_id)
        peer.start_heartbeats()
        wait_until(lambda: peer.next_frame(0.1) is None and len(peer.heartbeats) >= 5, 20.0, "five heartbeats")
        check_heartbeat_pace(peer.heartbeats)
        check(link_listed(), "the link fell with heartbeats arriving")

        peer.stop_heartbeats()
        peer.send(GOODBYE)
        wait_until(lambda: not link_listed(), EVENT_WAIT, "the lock file line to go on goodbye")

        # The pipe stays open after a goodbye: the client still answers.
        peer.send(IDENTIFY, token=7)
        peer.expect_frame(ipc(IDENTIFY_REPLY, link_id, QUILLMOSS_CLIENT, 7))

        report, _ = target.finish()
        check(not os.path.exists("/tmp/%s_in" % name) and not os.path.exists("/tmp/%s_out" % name), "the pipe outlived the plug-in")
        check(os.path.exists(target.registry()), "the registry went")
        print("hold: %s" % report)


INPUT_LEVEL = 0.25  # -12 dBFS: far below the output limiter's threshold


def preset_text(values, root_attributes='startRecordingOnTransportStart="1" playPauseOnTransport="1" instantPlayback="1"'):
    params = "".join('<PARAM id="%s" value="%r"/>' % (key, value) for key, value in sorted(values.items()))
    return '<TLAQuillmoss %s>%s</TLAQuillmoss>' % (root_attributes, params)


def windows_rms(channel, seconds=0.1):
    size = int(RATE * seconds)
    return [rms(channel[i:i + size]) for i in range(0, len(channel) - size + 1, size)]


def linked_plugin(target, peer):
    """Finds the plug-in's pipe, greets it and keeps the link up; returns the plug-in's link id."""
    name, link_id, _ = find_client_pipe(target)
    peer.open(name)
    peer.greet(link_id)
    peer.start_heartbeats()
    return link_id


def scenario_plugin_messages(arguments):
    """Every application message reaches the plug-in; the requests are answered byte by byte and
    the effects show in the state and parameter replies and in the audio."""
    # "File import": nothing records by itself, so the output is the input at the dry volume.
    with plugin_session(arguments, hold_input=sine(441.0, 1.0, INPUT_LEVEL), sets=["recordingMode=File import"]) as (target, peer):
        linked_plugin(target, peer)

        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply()))
        values = parameter_reply_values(peer)
        check(values["dryVolume"] == 100.0 and values["recordingMode"] == 2.0, "parameters %s" % values)

        # The first module: a pitch shifter, then reconfigured, then replaced by a MIDI controller.
        octave_up = i32(*[12] * 7)
        peer.send_application(modulator_update(0, 0, 1, progression(style=0), octave_up))
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply((1, octave_up))))

        spread = i32(0, 2, 4, 5, 7, 9, 11)
        peer.send_application(modulator_update(0, 0, 1, progression(style=0), spread))
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply((1, spread))))

        peer.send_application(modulator_update(0, 0, 2, progression(style=3), i32(*[0] * 7, 48)))
        controller = (2, i32(*[0] * 7, 48))
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply(controller)))

        # Out-of-range types and a wrong-sized modulator block change nothing.
        for payload in (modulator_update(0, 0, 0, progression(), b""), modulator_update(0, 0, 14, progression(), b""),
                        modulator_update(2, 1, 8, progression(), bytes(24)), modulator_update(3, 4, 4, progression(), bytes(151))):
            peer.send_application(payload)
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply(controller)))

        # Modulator slots keep blocks of their kind's size and report them.
        slot3, slot1 = bytes(range(152)), bytes(range(100, 124))
        peer.send_application(modulator_update(3, 11, 4, progression(), slot3))
        peer.send_application(modulator_update(1, 2, 7, progression(), slot1))
        modulators = ((7, slot1), (0, b""), (4, slot3), (0, b""))
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply(controller, modulators)))

        # The messages with no reply of their own are taken without a word.
        for payload in (reverse(1, 2, 0, 0, 2, 1, 0), slide(True, 0.05), scale([0, 4, 7]), i32(PLAYBACK, 0),
                        i32(PLAYBACK_SYNC, 0), i32(PLAYBACK, 1), i32(PLAYBACK, 2), i32(PLAYBACK_SYNC, 2)):
            peer.send_application(payload)
        peer.send(IDENTIFY, token=11)
        peer.expect_frame(ipc(IDENTIFY_REPLY, *peer_identity(target), 11))

        # A preset: the parameters change, and so does the audio. A preset cut short changes nothing.
        time.sleep(1.0)
        changed = dict(values, dryVolume=40.0)
        peer.send_application(preset("From the companion".encode(), preset_text(changed).encode()))
        check(parameter_reply_values(peer) == changed, "the preset did not load")
        peer.send_application(preset(b"Cut short", preset_text(dict(values, dryVolume=10.0))[:-20].encode()))
        peer.send_application(preset(b"Cut in the root", b'<TLAQuillmoss instantPlayback="1"'))
        check(parameter_reply_values(peer) == changed, "a damaged preset changed the parameters")
        # The last half second heard must come after the preset, however late the hold runs.
        time.sleep(2.0)

        # Still answering after all of it, and the state is where the messages left it.
        peer.send_application(i32(STATE_REQUEST))
        peer.expect_frame(ipc(VANTOR_PAYLOAD, payload=state_reply(controller, modulators)))

        peer.stop_heartbeats()
        report, recording = target.finish()
        print("hold: %s" % report)
        levels = windows_rms(recording[0])
        check(len(levels) >= 20, "only %d windows recorded" % len(levels))
        expected = INPUT_LEVEL / math.sqrt(2)
        check(all(abs(level / expected - 1.0) < 0.05 for level in levels[:5]), "before the preset: %s" % levels[:5])
        check(all(abs(level / expected - 0.4) < 0.02 for level in levels[-5:]), "after the preset: %s" % levels[-5:])


def frequencies(channel, start_seconds, end_seconds, window=0.1):
    """The frequency of each window between two times, from its rising zero crossings."""
    found = []
    position = int(start_seconds * RATE)
    size = int(window * RATE)
    while position + size <= min(len(channel), int(end_seconds * RATE)):
        part = channel[position:position + size]
        crossings = [i for i in range(1, len(part)) if part[i - 1] < 0.0 <= part[i]]
        found.append((crossings[-1] - crossings[0]) and RATE * (len(crossings) - 1) / (crossings[-1] - crossings[0])
                     if len(crossings) > 2 else 0.0)
        position += size
    return found


def scenario_plugin_pitch(arguments):
    """While linked with a first module, the loopers play at the module's pitch, quantised to the
    link's scale and gliding over the link's slide time; unlinked they go back to their own pitch."""
    tone = 441.0
    # Only the loopers are heard; the input records itself by its level and plays at once.
    with plugin_session(arguments, hold_input=sine(tone, 1.0, INPUT_LEVEL), sets=["dryVolume=0"]) as (target, peer):
        started = time.monotonic()
        name, link_id, _ = find_client_pipe(target)
        peer.open(name)

        def at():
            return time.monotonic() - started

        def wait_for(seconds):
            time.sleep(max(0.0, seconds - at()))

        # The recording keeps the hold's time, the peer the wall's: on a busy machine the hold
        # runs late or catches up, so that a change lands in the recording a little before or
        # after the moment the peer sent it. Each phase is heard well inside its own bounds.
        phases = []  # (start, end, what is heard)
        length, settle, margin = 2.0, 0.6, 0.4

        def hear_after(changed, expected):
            wait_for(changed + length)
            phases.append((changed + settle, at() - margin, expected))

        # The first take lasts two bars at 120 beats a minute.
        wait_for(5.5)
        phases.append((4.5, at() - margin, tone))

        peer.greet(link_id)
        peer.start_heartbeats()
        peer.send_application(modulator_update(0, 0, 1, progression(style=0), i32(*[12] * 7)))
        hear_after(at(), tone * 2)

        # Seven semitones up, quantised to a scale without the fifth, then to one with it.
        peer.send_application(scale([0, 4]))
        peer.send_application(modulator_update(0, 0, 1, progression(style=0), i32(*[7] * 7)))
        hear_after(at(), tone * 2 ** (4 / 12))

        peer.send_application(scale([0, 7]))
        hear_after(at(), tone * 2 ** (7 / 12))

        # A one-second glide up to the octave passes through the pitches between.
        peer.send_application(slide(True, 1.0))
        peer.send_application(scale(list(range(12))))
        peer.send_application(modulator_update(0, 0, 1, progression(style=0), i32(*[12] * 7)))
        glide = at()
        hear_after(glide + 1.0, tone * 2)

        # Unlinked, the loopers follow the pitch parameter again at once.
        peer.stop_heartbeats()
        peer.send(GOODBYE)
        hear_after(at(), tone)

        report, recording = target.finish()
        print("hold: %s" % report)
        for start, end, expected in phases:
            found = frequencies(recording[0], start, end)
            print("%.1f-%.1f s: expected %.0f Hz, found %s" % (start, end, expected, ["%.0f" % f for f in found]))
            # A window that holds a looper's hand-over can count a crossing too many; the pitch
            # is what most windows hear.
            near = [f for f in found if abs(f / expected - 1.0) < 0.03]
            check(found and len(near) >= 0.75 * len(found),
                  "%.1f-%.1f s: expected %.0f Hz, found %s" % (start, end, expected, found))

        # Before the glide and after it the loopers sound seven and twelve semitones up.
        during = frequencies(recording[0], glide, glide + 1.0 + settle)
        check(any(tone * 2 ** (8 / 12) < f < tone * 2 ** (11 / 12) for f in during), "no glide: %s" % during)


def peer_identity(target):
    _, link_id, _ = find_client_pipe(target)
    return link_id, QUILLMOSS_CLIENT


def scenario_plugin_hostile(arguments):
    """Huge counts, short frames, unknown kinds, bad MIDI, NaN: afterwards the plug-in's link
    still answers, its memory stays bounded and its audio keeps its pace."""
    with plugin_session(arguments, hold_input=sine(441.0, 1.0, INPUT_LEVEL), sets=["recordingMode=File import"]) as (target, peer):
        link_id = linked_plugin(target, peer)
        values = parameter_reply_values(peer)
        resident_before = target.memory_kb("VmRSS")
        peak_before = target.memory_kb("VmHWM")
        huge = 0x7FFFFFFF
        note_on = [0x90, 0x3C, 0x64]
        bad_midi = midi(midi_record(0, [0x3C, 0x64]) + midi_record(1, [0x90, 0x3C]) + midi_record(-3, note_on)
                        + midi_record(2, [0xF0, 0x01]) + midi_record(3, []) + midi_record(5, note_on)
                        + i32(9) + struct.pack("<H", 60000) + b"\x90")
        midi_flood = midi(b"".join(midi_record(i % 4096, note_on) for i in range(20000)))

        hostile = [
            struct.pack("<II", MAGIC, 48 << 20) + bytes(48 << 20),  # larger than any message
            frame(b""),
            frame(b"\x04"),  # reads as hello
            frame(i32(HEARTBEAT, 0) + b"\x01\x02"),
            frame(ipc(7)), frame(ipc(-1)),
            frame(i32(VANTOR_PAYLOAD, 0, 0, 0, huge) + i32(STATE_REQUEST)),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(12))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(huge))),
            frame(ipc(VANTOR_PAYLOAD, payload=modulator_update(9, 0, 3, progression(), b""))),
            frame(ipc(VANTOR_PAYLOAD, payload=modulator_update(0, 0, 14, progression(), b""))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(MODULATOR_UPDATE, 0, 0, 3) + progression() + i32(huge) + b"xyz")),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(MODULATOR_UPDATE, 2, huge, 3, 2))),
            frame(ipc(VANTOR_PAYLOAD, payload=midi([1, 2], declared=huge))),
            frame(ipc(VANTOR_PAYLOAD, payload=bad_midi)),
            frame(ipc(VANTOR_PAYLOAD, payload=midi_flood)),
            frame(ipc(VANTOR_PAYLOAD, payload=scale([4, 7], declared=huge))),
            frame(ipc(VANTOR_PAYLOAD, payload=scale([3] * (1 << 20)))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(STATE_REPLY, 3, huge) + b"ab")),
            frame(ipc(VANTOR_PAYLOAD, payload=slide(True, math.nan))),
            frame(ipc(VANTOR_PAYLOAD, payload=slide(True, math.inf))),
            frame(ipc(VANTOR_PAYLOAD, payload=slide(True, 1e308))),
            frame(ipc(VANTOR_PAYLOAD, payload=slide(True, -5.0))),
            frame(ipc(VANTOR_PAYLOAD, payload=reverse(2, 9, -4))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(PLAYBACK, huge))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(PLAYBACK_SYNC, -huge))),
            frame(ipc(VANTOR_PAYLOAD, payload=preset(b"\xff\xfe", b"<TLAQuillmoss"))),
            frame(ipc(VANTOR_PAYLOAD, payload=preset(b"Junk", b"<x>" + b"\xc3" * (1 << 20) + b"</x>"))),
            frame(ipc(VANTOR_PAYLOAD, payload=i32(PARAMETER_REQUEST)[:3])),
        ]

        started = time.monotonic()
        for raw in hostile:
            peer.send_raw(raw)

        # Everything above has been handled once the plug-in answers this.
        peer.send(IDENTIFY, token=1234)
        whole = peer.next_frame(2 * EVENT_WAIT)
        while whole is not None and whole != frame(ipc(IDENTIFY_REPLY, link_id, QUILLMOSS_CLIENT, 1234)):
            kind = struct.unpack_from("<i", whole, 8)[0]
            check(kind in (HELLO_ACK, VANTOR_PAYLOAD), "unexpected reply %s" % whole[:64].hex())
            whole = peer.next_frame(2 * EVENT_WAIT)
        check(whole is not None, "no answer after the hostile messages")
        print("the hostile messages took %.2f s" % (time.monotonic() - started))

        # The state is a step sequencer (the one sound update above); the parameters are untouched.
        peer.send_application(i32(STATE_REQUEST))
        reply = peer.next_frame()
        check(reply is not None and struct.unpack_from("<7i", reply, 8)[:7] == (VANTOR_PAYLOAD, 0, 0, 0, len(reply) - 28, STATE_REPLY, 3),
              "state reply %s" % (reply[:40].hex() if reply else None))
        check(parameter_reply_values(peer) == values, "the parameters changed")

        resident_after = target.memory_kb("VmRSS")
        peak = target.memory_kb("VmHWM")
        print("resident %d kB -> %d kB, peak %d kB -> %d kB" % (resident_before, resident_after, peak_before, peak))
        check(resident_after - resident_before < 64 * 1024, "resident memory grew by %d kB" % (resident_after - resident_before))
        check(peak - peak_before < 160 * 1024, "peak memory grew by %d kB" % (peak - peak_before))

        heartbeats = len(peer.heartbeats)
        wait_until(lambda: peer.next_frame(0.1) is None and len(peer.heartbeats) > heartbeats, EVENT_WAIT, "a heartbeat")

        peer.stop_heartbeats()
        report, recording = target.finish()
        print("hold: %s" % report)
        check(report["late"] <= max(2, report["blocks"] // 100), "%d of %d blocks were late" % (report["late"], report["blocks"]))
        check(len(recording[0]) == report["blocks"] * BLOCK, "%d samples recorded in %d blocks" % (len(recording[0]), report["blocks"]))

        # The output is the looped input throughout: no block was lost or garbled.
        expected = sine(441.0, 1.0, INPUT_LEVEL)[0]
        worst = max(abs(value - expected[i % len(expected)]) for i, value in enumerate(recording[0]))
        check(worst < 1e-3, "the output strays %.5f from the input" % worst)


SCENARIOS = {
    "greeting": scenario_greeting,
    "heartbeats": scenario_heartbeats,
    "dispatch": scenario_dispatch,
    "unset_role": scenario_unset_role,
    "hostile": scenario_hostile,
    "relink": scenario_relink,
    "hub_role": scenario_hub_role,
    "teardown": scenario_teardown,
    "greetings": scenario_greetings,
    "bad_magic": scenario_bad_magic,
    "stalled_reader": scenario_stalled_reader,
    "stopped_reader": scenario_stopped_reader,
    "plugin_link": scenario_plugin_link,
    "plugin_messages": scenario_plugin_messages,
    "plugin_hostile": scenario_plugin_hostile,
    "plugin_pitch": scenario_plugin_pitch,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fixture", help="path to the link_fixture program")
    parser.add_argument("--host", help="path to the headless host, for the plugin_ scenarios")
    parser.add_argument("--plugin", help="the plug-in bundle the host loads, for the plugin_ scenarios")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    arguments = parser.parse_args()

    if arguments.scenario.startswith("plugin_"):
        if not (arguments.host and arguments.plugin):
            parser.error("the plugin_ scenarios need --host and --plugin")
    elif not arguments.fixture:
        parser.error("this scenario needs --fixture")

    try:
        SCENARIOS[arguments.scenario](arguments)
    except Failure as failure:
        print("FAILED %s: %s" % (arguments.scenario, failure), file=sys.stderr)
        return 1

    print("passed %s" % arguments.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
