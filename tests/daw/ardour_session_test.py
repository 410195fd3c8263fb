#!/usr/bin/env python3
"""Quillmoss in a real DAW: Debian's Ardour, headless through ardour7-lua on its dummy backend.

For one plug-in format (LV2 or VST3): a session holds a stereo track with a phrase followed by
silence. Rendered without the plug-in, the tail is silent; with Quillmoss inserted, the loopers
sound in it. Parameters set from Lua change what is rendered (dry 0 %, pitch +12 semitones). The
session is saved, Ardour quits, and a new Ardour process reloads it: with the region muted, the
tail still plays the recorded layer at the pitch that was set.

Every render, that of a crashed process included, is checked for samples that are not finite
or beyond +6 dBFS. Each script ends as a user's session does: what it exported is freed, the
session closes (and with it the plug-in), and the engine stops before the process ends; a process
that ends with its engine running goes on processing its plug-ins while the exit takes the tempo
map apart, and dies of that with any plug-in at all.

Ardour 7.3's AVX-512 buffer routines write past the buffers its export mixes into, with no
plug-in in the session at all (tests/daw/ArdourDspProbe.cpp says how). Ardour runs here with the
probe preloaded, which keeps those routines within their buffers: a process that dies of a
signal fails the test at once.

Usage: ardour_session_test.py --format lv2|vst3 --build <build folder> --dsp-probe <ardour_dsp_probe.so>
"""

import argparse
import cmath
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ET

RATE = 48000
PHRASE_SECONDS = 2.0
TAIL_SECONDS = 6.0
TONE_HZ = 440.0
# What a fade-in at the region's start takes; after it the render without a plug-in is the input.
REGION_FADE_SAMPLES = 64
SESSION = "daw"
TRACK = "phrase"
# Ardour's positions count "superclock" ticks: 282240000 a second.
SUPERCLOCK_PER_SAMPLE = 282240000 // RATE
# A run of ardour7-lua that takes longer than this is hung, however busy the machine.
PROCESS_TIMEOUT = 300
DONE_MARK = "QUILLMOSS-LUA-DONE"
# Ardour's own "WAV @ session-rate" (16 bits with shaped dither, analysed), made 32-bit float
# without dither as a user preset: a sample out of range or not finite stays in the file.
FLOAT_WAV_PRESET = "b8a1c2de-5f60-4c71-9a3e-0d1e2f3a4b5c"
FLOAT_WAV_FORMAT = "b8a1c2de-5f60-4c71-9a3e-0d1e2f3a4b5d"
STOCK_WAV_FORMAT_FILE = "/usr/share/ardour7/export/WAV (tagged).format"
# What the export's float conversion leaves of a difference or of silence.
QUANTISATION = 2e-4
# +6 dBFS: no render of this session comes near it, whatever the settings.
LOUDEST = 2.0

# The plug-in's parameters this test sets: name, ID and range.
DRY = ("Dry volume", "dryVolume", 0.0, 100.0)
PITCH = ("Pitch", "semitone", -24.0, 24.0)


class Crash(Exception):
    pass


def log(*parts):
    print(*parts, flush=True)


# ---- Audio ----------------------------------------------------------------------------------------

def write_wav_mono(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        frames = bytearray()
        for s in samples:
            v = max(-8388607, min(8388607, int(round(s * 8388607))))
            frames += struct.pack("<i", v)[:3]
        w.writeframes(bytes(frames))


def read_wav(path):
    """Channels of a PCM or float WAV file as lists of floats (RIFF chunks read by hand: the
    export is 32-bit float, which Python's wave module does not read)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
        elif cid == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, align, bits = fmt
    if rate != RATE:
        raise ValueError("%s is at %d Hz" % (path, rate))
    frames = len(body) // align
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % (frames * channels), body[:frames * align])
    elif tag in (1, 0xFFFE) and bits == 24:
        values = [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, frames * align, 3)]
    elif tag in (1, 0xFFFE) and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (frames * channels), body[:frames * align])]
    else:
        raise ValueError("%s: format %d, %d bits" % (path, tag, bits))
    return [list(values[c::channels]) for c in range(channels)]


def phrase_samples():
    """A tone that swells in and out over the phrase, then silence."""
    n = int(PHRASE_SECONDS * RATE)
    tone = [0.5 * math.sin(2 * math.pi * TONE_HZ * i / RATE) * min(1.0, i / 480.0, (n - i) / 480.0) for i in range(n)]
    return tone + [0.0] * int(TAIL_SECONDS * RATE)


def rms(samples, start_seconds, end_seconds):
    part = samples[int(start_seconds * RATE):int(end_seconds * RATE)]
    return math.sqrt(sum(s * s for s in part) / len(part)) if part else 0.0


def level_at(samples, frequency, start_seconds, end_seconds):
    """The amplitude of one frequency in a stretch, by correlation with a Hann-windowed phasor."""
    part = samples[int(start_seconds * RATE):int(end_seconds * RATE)]
    n = len(part)
    step = cmath.exp(-2j * math.pi * frequency / RATE)
    phasor, acc, weight = 1.0 + 0j, 0j, 0.0
    for i, s in enumerate(part):
        w = 0.5 - 0.5 * math.cos(2 * math.pi * i / n)
        acc += s * w * phasor
        weight += w
        phasor *= step
    return 2 * abs(acc) / weight


def strongest_of(samples, frequencies, start_seconds, end_seconds):
    levels = {f: level_at(samples, f, start_seconds, end_seconds) for f in frequencies}
    return max(levels, key=levels.get), levels


# ---- Ardour -----------------------------------------------------------------------------------------

class Ardour:
    def __init__(self, work, plugin_format, install_script, build, dsp_probe=None, dsp_mode="bound"):
        self.work = work
        self.format = plugin_format
        self.home = os.path.join(work, "home")
        self.env = dict(os.environ, HOME=self.home, QUILLMOSS_UPDATE_URL="", DISPLAY=":headless",
                        LANG="C.UTF-8")
        self.env.pop("LV2_PATH", None)
        # What Ardour's own processes get on top: the probe, where one is given.
        self.lua_env = dict(self.env)
        if dsp_probe is not None:
            self.lua_env.update(LD_PRELOAD=os.path.realpath(dsp_probe), QUILLMOSS_DSP_PROBE=dsp_mode)
        os.makedirs(self.home)
        self.export_preset = FLOAT_WAV_PRESET
        self._install_export_preset()
        self._install(install_script, build)

    def _install_export_preset(self):
        """Ardour reads user export presets from its configuration folder."""
        with open(STOCK_WAV_FORMAT_FILE) as f:
            format_text = f.read()
        format_text = format_text.replace('value="SF_16"', 'value="SF_Float"').replace('value="D_Shaped"', 'value="D_None"')
        format_text = re.sub(r'id="[^"]*"', 'id="%s"' % FLOAT_WAV_FORMAT, format_text, count=1)
        format_text = re.sub(r'name="Wav \(Tagged\)"', 'name="Float WAV"', format_text, count=1)
        if 'value="SF_Float"' not in format_text or FLOAT_WAV_FORMAT not in format_text:
            raise AssertionError("Ardour's WAV export format has changed:\n" + format_text)
        folder = os.path.join(self.home, ".config", "ardour7", "export")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "float.format"), "w") as f:
            f.write(format_text)
        with open(os.path.join(folder, "float.preset"), "w") as f:
            f.write('''<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Float WAV">
  <ExportFormat id="%s"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
''' % (FLOAT_WAV_PRESET, FLOAT_WAV_FORMAT))

    def _install(self, install_script, build):
        """Installed as a user would (stripped, into ~/.lv2 and ~/.vst3). Ardour's VST3 discovery
        only reads a scan cache; the scanner writes it, and a bundle newer than its cache entry is
        skipped silently, so the installed copy is dated back before the scan."""
        install = subprocess.run([install_script], env=dict(self.env, NO_BUILD="1", BUILD_DIR=build),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=PROCESS_TIMEOUT)
        if install.returncode != 0:
            raise AssertionError("installing failed:\n" + install.stdout)
        if self.format == "vst3":
            self.add_vst3(os.path.join(self.home, ".vst3", "Quillmoss.vst3"))

    def add_vst3(self, bundle):
        """Makes a VST3 bundle known to Ardour, copying it into ~/.vst3 first if it is elsewhere."""
        target = os.path.join(self.home, ".vst3", os.path.basename(bundle.rstrip("/")))
        if os.path.realpath(bundle) != os.path.realpath(target):
            shutil.copytree(bundle, target)
        past = time.time() - 3600
        for root, dirs, files in os.walk(target):
            for name in dirs + files:
                os.utime(os.path.join(root, name), (past, past), follow_symlinks=False)
        os.utime(target, (past, past))
        scan = subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", target],
                              env=dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7"), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=PROCESS_TIMEOUT)
        if scan.returncode != 0:
            raise AssertionError("ardour-vst3-scanner failed:\n" + scan.stdout)

    def run(self, name, body, renders=()):
        """Runs one Lua script in a fresh ardour7-lua process; returns what it printed. renders
        names the folders the script renders into."""
        script = os.path.join(self.work, name + ".lua")
        with open(script, "w") as f:
            f.write(lua_script(self.export_preset, body))
        started = time.monotonic()
        try:
            result = subprocess.run(["ardour7-lua", script], env=self.lua_env, cwd=self.work, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    errors="replace", timeout=PROCESS_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            raise AssertionError("ardour7-lua %s hung for %d s:\n%s" % (name, PROCESS_TIMEOUT, e.stdout or ""))
        output = result.stdout
        with open(os.path.join(self.work, name + ".log"), "w") as f:
            f.write(output)
        log("  ardour7-lua %s: exit %d after %.1f s%s" % (name, result.returncode, time.monotonic() - started, dsp_overruns(output)))
        # What a crashed process rendered is looked at too: wrong samples are the plug-in's
        # business, whoever crashed.
        for folder in renders:
            check_samples(os.path.join(self.work, folder))
        if result.returncode < 0:
            raise Crash("ardour7-lua %s died of signal %d:\n%s" % (name, -result.returncode, output[-4000:]))
        if DONE_MARK not in output:
            raise AssertionError("ardour7-lua %s did not finish its script (exit %d):\n%s" % (name, result.returncode, output[-4000:]))
        return output


# What the script made is freed and the session closed before the engine stops, as in a user's
# Ardour when an export's dialog closes and then the session: that is where damage done to the
# heap during an export shows. The mark then says the script has done all it had to.
LUA_END = '''
exports = {}
collectgarbage()
collectgarbage()
close_session()
AudioEngine:stop(false)
print("%s")
io.stdout:flush()
os.exit(0, false)
''' % DONE_MARK


def lua_script(export_preset, body, end=LUA_END):
    """A whole script: the body's locals (the session, the track, the plug-in) live in a block of
    their own, so that they are gone before the session closes and the plug-in is destroyed with
    it, as in a user's Ardour."""
    return 'EXPORT_PRESET = "%s"\n' % export_preset + LUA_PRELUDE + "do\n" + body + "\nend\n" + end


def dsp_overruns(output):
    """What the probe preloaded into Ardour reported, where its routines overran."""
    counts = [line for line in output.splitlines() if line.startswith("ARDOUR-DSP-PROBE ")]
    return (" (" + counts[-1][len("ARDOUR-DSP-PROBE "):] + ")") if counts and not counts[-1].endswith(": 0 calls wrote past their buffer") else ""

LUA_PRELUDE = r'''
function fail(message) print("LUA-FAILED: " .. message); os.exit(3) end
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
-- At the dummy backend's default period Ardour 7.3's export overruns a buffer of its own.
AudioEngine:set_buffer_size(1024)

function open_session(dir, name)
  local s = load_session(dir, name)
  if not s then fail("cannot load " .. dir) end
  if s:nominal_sample_rate() ~= 48000 then fail("session rate " .. s:nominal_sample_rate()) end
  return s
end

function the_track(s)
  local r = s:route_by_name("phrase")
  if r:isnil() then fail("no track") end
  return r
end

function quillmoss(r)
  local p = r:nth_plugin(0)
  if p:isnil() then fail("no plug-in on the track") end
  return p
end

-- The plug-in's parameter as Ardour controls it: a VST3's by its name, an LV2's as the property
-- named after its ID.
function parameter_control(proc, label, id)
  local a = proc:to_automatable()
  for param in a:all_automatable_params():iter() do
    local c = a:automation_control(param, false)
    if not c:isnil() and (c:name() == label or c:name():sub(-(#id + 1)) == ":" .. id) then return c end
  end
  fail("no parameter " .. label)
end

-- Sets a parameter given in the plug-in's own units; a host that controls it as 0..1 gets it so.
function set_parameter(proc, label, id, value, lower, upper)
  local c = parameter_control(proc, label, id)
  if c:lower() == 0 and c:upper() == 1 and (lower ~= 0 or upper ~= 1) then value = (value - lower) / (upper - lower) end
  c:set_value(value, PBD.GroupControlDisposition.NoGroup)
  print(string.format("SET %s = %.6f", label, value))
end

function print_parameter(proc, label, id)
  print(string.format("VALUE %s = %.6f", label, parameter_control(proc, label, id):get_value()))
end

exports = {}

function render(s, folder, samples)
  -- The plug-in answers parameter changes on its own threads: give them real time before the
  -- export runs faster than real time.
  ARDOUR.LuaAPI.usleep(1000000)
  local e = s:simple_export()
  e:set_folder(folder)
  e:set_range(0, samples)
  if not e:set_preset(EXPORT_PRESET) then fail("no export preset") end
  if not e:run_export() then fail("export failed") end
  -- Kept until the script ends, as an export dialog stays open until the user closes it.
  exports[#exports + 1] = e
end
'''


def lua_names(parameter):
    return "%s, %s" % (lua_string(parameter[0]), lua_string(parameter[1]))


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---- The session ------------------------------------------------------------------------------------

def create_session(ardour, folder):
    shutil.rmtree(folder, ignore_errors=True)
    ardour.run("create", '''
local s = create_session(%s, "%s", 48000)
if not s then fail("cannot create a session") end
local tracks = s:new_audio_track(2, 2, nil, 1, "%s", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if tracks:size() ~= 1 then fail("no track") end
s:save_state("", false, false, false, false, false)
close_session()
''' % (lua_string(folder), SESSION, TRACK))


def place_phrase(folder, samples):
    """Puts the phrase on the track as a region: the Lua tool imports no audio, so its two
    channels become the session's sources and the track's playlist holds a region of them,
    written into the session file before Ardour loads it. The track plays into the master bus."""
    audio = os.path.join(folder, "interchange", SESSION, "audiofiles")
    for side in "LR":
        write_wav_mono(os.path.join(audio, "phrase%%%s.wav" % side), samples)

    path = os.path.join(folder, SESSION + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    counter = int(root.get("id-counter"))
    left, right, whole, placed = (str(counter + i) for i in range(1, 5))
    root.set("id-counter", str(counter + 10))

    sources = root.find("Sources")
    for sid, side in ((left, "L"), (right, "R")):
        ET.SubElement(sources, "Source", {"name": "phrase%%%s.wav" % side, "type": "audio", "flags": "", "id": sid,
                                          "natural-position": "a0", "channel": "0", "origin": "", "gain": "1"})

    length = "a%d@a0" % (len(samples) * SUPERCLOCK_PER_SAMPLE)

    def region(rid, name, whole_file):
        return {"name": name, "muted": "0", "opaque": "1", "locked": "0", "whole-file": whole_file, "import": "0",
                "external": "0", "hidden": "0", "start": "a0", "length": length, "position": "a0", "sync-position": "a0",
                "layering-index": "0", "stretch": "1", "shift": "1", "scale-amplitude": "1", "envelope-active": "0",
                "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "1", "fade-out-active": "1",
                "id": rid, "type": "audio", "source-0": left, "source-1": right, "master-source-0": left,
                "master-source-1": right, "channels": "2"}

    ET.SubElement(root.find("Regions"), "Region", region(whole, "phrase", "1"))
    route = next(r for r in root.iter("Route") if r.get("name") == TRACK)
    # Ardour connects a new track to the master bus in the background, which a session saved
    # right after creating the track may not have waited for.
    outputs = next(io for io in route.iter("IO") if io.get("direction") == "Output")
    for n, port in enumerate(outputs.findall("Port")):
        for old in port.findall("Connection"):
            port.remove(old)
        ET.SubElement(port, "Connection", {"other": "Master/audio_in %d" % (n + 1)})
    playlist = next(p for p in root.find("Playlists") if p.get("id") == route.get("audio-playlist"))
    ET.SubElement(playlist, "Region", region(placed, "phrase.1", "0"))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


# ---- The test ---------------------------------------------------------------------------------------

def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check_samples(folder):
    """Fails on a sample that is not finite or is beyond +6 dBFS in any render in the folder. A
    render cut short by a crash may be unreadable; what is readable of it counts."""
    files = [f for f in os.listdir(folder) if f.endswith(".wav")] if os.path.isdir(folder) else []
    for name in files:
        try:
            channels = read_wav(os.path.join(folder, name))
        except (ValueError, TypeError, struct.error):
            continue
        for c, channel in enumerate(channels):
            bad = next((i for i, x in enumerate(channel) if not math.isfinite(x) or abs(x) > LOUDEST), None)
            expect(bad is None, "%s: channel %d holds %r at frame %s" % (name, c, channel[bad] if bad is not None else 0, bad))


def rendered(ardour, name):
    """The one file a render wrote into its own folder."""
    folder = os.path.join(ardour.work, name)
    files = [f for f in os.listdir(folder) if f.endswith(".wav")] if os.path.isdir(folder) else []
    expect(len(files) == 1, "render %s wrote %s" % (name, files))
    return read_wav(os.path.join(folder, files[0]))


def render_without_plugin(ardour, folder, samples):
    shutil.rmtree(os.path.join(ardour.work, "without"), ignore_errors=True)
    ardour.run("render-without", '''
local s = open_session(%s, "%s")
render(s, %s, %d)
''' % (lua_string(folder), SESSION, lua_string(os.path.join(ardour.work, "without")), len(samples)), ("without",))
    return rendered(ardour, "without")


def check_without_plugin(out, samples):
    expect(len(out) == 2, "the render has %d channels" % len(out))
    for c, channel in enumerate(out):
        expect(len(channel) >= len(samples), "the render is %d samples long" % len(channel))
        first = next((i for i in range(REGION_FADE_SAMPLES, len(samples)) if abs(channel[i] - samples[i]) >= QUANTISATION), None)
        expect(first is None, "without the plug-in, channel %d differs from the input from sample %s on (level %.3g, input %.3g)"
               % (c, first, rms(channel, 0, PHRASE_SECONDS), rms(samples, 0, PHRASE_SECONDS)))
        expect(rms(channel, PHRASE_SECONDS + 0.5, PHRASE_SECONDS + TAIL_SECONDS) < QUANTISATION / 4,
               "without the plug-in, the tail is not silent")


def render_with_plugin(ardour, folder, samples):
    """Inserts Quillmoss, renders with its defaults, sets dry 0 % and pitch +12, renders again
    and saves the session."""
    kind = {"lv2": "LV2", "vst3": "VST3"}[ardour.format]
    output = ardour.run("render-with", '''
local s = open_session(%(folder)s, "%(session)s")
local r = the_track(s)
local p = ARDOUR.LuaAPI.new_plugin(s, "Quillmoss", ARDOUR.PluginType.%(kind)s, "")
if p:isnil() then fail("Ardour does not find Quillmoss") end
if r:add_processor_by_index(p, 0, nil, true) ~= 0 then fail("cannot insert Quillmoss") end
render(s, %(defaults)s, %(n)d)
set_parameter(p, %(dry)s, 0, %(dry_range)s)
set_parameter(p, %(pitch)s, 12, %(pitch_range)s)
render(s, %(set)s, %(n)d)
print_parameter(p, %(dry)s)
print_parameter(p, %(pitch)s)
s:save_state("", false, false, false, false, false)
''' % {"folder": lua_string(folder), "session": SESSION, "kind": kind, "n": len(samples),
       "defaults": lua_string(os.path.join(ardour.work, "defaults")), "set": lua_string(os.path.join(ardour.work, "set")),
       "dry": lua_names(DRY), "dry_range": "%r, %r" % DRY[2:], "pitch": lua_names(PITCH), "pitch_range": "%r, %r" % PITCH[2:]},
        ("defaults", "set"))
    return rendered(ardour, "defaults"), rendered(ardour, "set"), values(output, "VALUE")


def render_reloaded(ardour, folder, samples):
    """A new Ardour process loads the saved session and renders it, then again with the region
    muted."""
    output = ardour.run("render-reloaded", '''
local s = open_session(%(folder)s, "%(session)s")
local r = the_track(s)
local p = quillmoss(r)
print_parameter(p, %(dry)s)
print_parameter(p, %(pitch)s)
render(s, %(with_input)s, %(n)d)
for region in r:to_track():playlist():region_list():iter() do region:set_muted(true) end
render(s, %(reloaded)s, %(n)d)
''' % {"folder": lua_string(folder), "session": SESSION, "n": len(samples), "dry": lua_names(DRY), "pitch": lua_names(PITCH),
       "reloaded": lua_string(os.path.join(ardour.work, "reloaded")),
       "with_input": lua_string(os.path.join(ardour.work, "reloaded-with-input"))},
        ("reloaded-with-input", "reloaded"))
    return rendered(ardour, "reloaded-with-input"), rendered(ardour, "reloaded"), values(output, "VALUE")


def values(output, mark):
    """The parameter values a script printed as "<mark> <label> = <value>"."""
    found = {}
    for line in output.splitlines():
        if line.startswith(mark + " "):
            label, value = line[len(mark) + 1:].rsplit(" = ", 1)
            found[label] = float(value)
    return found


def band_level(samples, centre, start_seconds, end_seconds):
    """The strongest component within 4 %% of a frequency: the loopers' drift moves the pitch a
    little."""
    return max(level_at(samples, centre * (1 + k / 100.0), start_seconds, end_seconds) for k in range(-4, 5))


TAIL = (PHRASE_SECONDS + 0.5, PHRASE_SECONDS + 1.5)


def check_with_plugin(plugin_format, defaults, pitched, reloaded_with_input, reloaded, set_values, reloaded_values):
    for c in range(2):
        tail_level = rms(defaults[c], PHRASE_SECONDS + 0.5, PHRASE_SECONDS + TAIL_SECONDS)
        expect(tail_level > 0.01, "channel %d: with Quillmoss the tail is silent (%.3g)" % (c, tail_level))
        low, high = band_level(defaults[c], TONE_HZ, *TAIL), band_level(defaults[c], 2 * TONE_HZ, *TAIL)
        expect(low > 2 * high, "channel %d: the loopers should play the phrase at its pitch (440 Hz %.3g, 880 Hz %.3g)" % (c, low, high))

        # Dry 0 %%: at the phrase's start nothing is recorded yet to play back, so what sounded at
        # 440 Hz was the dry signal.
        dry_before = level_at(defaults[c], TONE_HZ, 0.05, 0.3)
        expect(dry_before > 0.3, "channel %d: the dry phrase should pass at the start (%.3g)" % (c, dry_before))
        for name, out in (("after setting it", pitched), ("after reloading", reloaded_with_input)):
            dry_after = level_at(out[c], TONE_HZ, 0.05, 0.3)
            expect(dry_after < 0.1 * dry_before, "channel %d, %s: with dry at 0 %% the phrase still passes (%.3g)" % (c, name, dry_after))

        # Pitch +12: the loopers play the phrase an octave up.
        for name, out in (("after setting it", pitched), ("after reloading", reloaded)):
            low, high = band_level(out[c], TONE_HZ, *TAIL), band_level(out[c], 2 * TONE_HZ, *TAIL)
            expect(high > 2 * low, "channel %d, %s: the loopers should play an octave up (440 Hz %.3g, 880 Hz %.3g)" % (c, name, low, high))

        tail_level = rms(reloaded[c], PHRASE_SECONDS + 0.5, PHRASE_SECONDS + TAIL_SECONDS)
        expect(tail_level > 0.01, "channel %d: reloaded with silent input, the recorded layer does not play (%.3g)" % (c, tail_level))

    # Ardour reads a VST3's parameters back from the plug-in; an LV2's properties it only sends,
    # so there the renders above are what shows them restored.
    if plugin_format == "lv2":
        return
    for label in (DRY[0], PITCH[0]):
        expect(label in set_values and label in reloaded_values, "parameter values missing: %s, %s" % (set_values, reloaded_values))
        expect(abs(set_values[label] - reloaded_values[label]) < 1e-4,
               "%s is %g after reloading, %g before" % (label, reloaded_values[label], set_values[label]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", choices=("lv2", "vst3"), required=True)
    parser.add_argument("--build", required=True, help="the build folder to install from")
    parser.add_argument("--dsp-probe", required=True, help="ardour_dsp_probe.so, preloaded into Ardour")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="quillmoss-ardour-")
    try:
        install = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "install")
        ardour = Ardour(work, args.format, install, os.path.realpath(args.build), args.dsp_probe)
        samples = phrase_samples()
        folder = os.path.join(work, SESSION)
        # Without Quillmoss: the input comes out as it went in, and the tail is silent.
        create_session(ardour, folder)
        place_phrase(folder, samples)
        out = render_without_plugin(ardour, folder, samples)
        check_without_plugin(out, samples)
        log("without the plug-in: the render is the input, the tail silent")

        defaults, pitched, set_values = render_with_plugin(ardour, folder, samples)
        reloaded_with_input, reloaded, reloaded_values = render_reloaded(ardour, folder, samples)
        check_with_plugin(args.format, defaults, pitched, reloaded_with_input, reloaded, set_values, reloaded_values)
        log("with Quillmoss: the loopers sound in the tail, dry 0 %% and pitch +12 take effect, "
            "and the reloaded session plays the recorded layer at that pitch (%s)" % reloaded_values)
    except Crash as crash:
        log("FAILED: Ardour crashed: %s" % crash)
        return 1
    except (AssertionError, subprocess.SubprocessError, OSError, ValueError) as failure:
        log("FAILED: " + str(failure))
        return 1
    finally:
        log("%.1f s" % (time.monotonic() - started))
        if args.keep:
            log("work folder: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
