#!/usr/bin/env python3
"""How often Ardour dies rendering the DAW test's session, with Quillmoss in it and without.

Ardour 7.3's AVX-512 buffer routines write past the buffers its export mixes into, with no
plug-in in the session at all (tests/daw/ArdourDspProbe.cpp says how): on a processor with
AVX-512, about half of all exports damage Ardour's heap, and whether that kills the process
depends on which of Ardour's blocks follows the buffer, which anything allocating in the process
changes, a plug-in included. The probe, preloaded into every Ardour process, tells each run where
that happened (--dsp watch, the default), or keeps the routines within their buffers (--dsp bound);
--dsp shipped runs Ardour as it is. A crash is the plug-in's only where its case dies more often
than the session without it, measured the same way on the same machine at the same time, or
where it dies in a run in which Ardour's routines did not overrun. Each round renders every case
once, one after the other, so that the machine's load falls on all of them alike. Every render,
a crashed one included, is checked for samples that are not finite or beyond +6 dBFS.

Each process ends as a user's session does (--teardown close, the default): the export objects
are freed and the session closes before the engine stops.

Cases (each run is one fresh ardour7-lua process on a fresh copy of the case's session):
  none               no plug-in on the track
  vst3, lv2          Quillmoss on the track (saved in the session), the phrase playing into it
  vst3-silent, lv2-silent
                     the same with the region removed
  vst3-deactivated   Quillmoss on the track but deactivated, the region removed
  stock              Ardour's own ACE Delay (an LV2 that follows the tempo, as Quillmoss does)
  control            the VST3 given with --control-vst3 (for instance one made with the same
                     framework that does next to nothing)
  <case>-insert      the plug-in inserted into the running session by the script itself, as the
                     DAW test does, before its renders ("none-insert": the same script without)
A case may carry a tag after a "+" ("vst3+checked"), which only names it: --env gives a tagged
case environment variables of its own ("vst3+checked:MALLOC_CHECK_=3").

Usage: crash_rate.py --build <build folder> [--runs N] [--cases none,vst3,...] [--exports N]
                     [--teardown close|stop|exit] [--dsp watch|bound|shipped]
"""

import argparse
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import ardour_session_test as daw  # noqa: E402

PLUGINS = {"vst3": ("Quillmoss", "VST3"), "lv2": ("Quillmoss", "LV2"), "stock": ("ACE Delay", "LV2")}
DEFAULT_CASES = "none,vst3-silent,vst3,lv2-silent,vst3-deactivated"


def plugin_of(case):
    kind = case.split("+")[0].split("-")[0]
    return None if kind == "none" else PLUGINS[kind]


def insert_plugin(name, kind):
    return '''
local p = ARDOUR.LuaAPI.new_plugin(s, "%(name)s", ARDOUR.PluginType.%(kind)s, "")
if p:isnil() then fail("Ardour does not find %(name)s") end
if the_track(s):add_processor_by_index(p, 0, nil, true) ~= 0 then fail("cannot insert %(name)s") end
''' % {"name": name, "kind": kind}


def open_session(folder):
    return 'local s = open_session(%s, "%s")\n' % (daw.lua_string(folder), daw.SESSION)


def prepare_case(ardour, base, work, case):
    """A session folder of its own for the case, made from the phrase session once."""
    # Ardour names the session's interchange folder after the session folder.
    folder = os.path.join(work, "sessions", case, daw.SESSION)
    shutil.copytree(base, folder)
    kind = case.split("+")[0]
    plugin = plugin_of(kind)
    if plugin is None or kind.endswith("-insert"):
        return folder
    body = open_session(folder) + insert_plugin(*plugin)
    if kind.endswith(("-silent", "-deactivated")):
        body += '''
local playlist = the_track(s):to_track():playlist()
for region in playlist:region_list():iter() do playlist:remove_region(region) end
'''
    if kind.endswith("-deactivated"):
        body += "p:deactivate()\n"
    body += 's:save_state("", false, false, false, false, false)\n'
    ardour.run("prepare-" + case, body)
    return folder


def render_script(ardour, case, session, out, samples, exports, teardown):
    kind = case.split("+")[0]
    body = open_session(session)
    if kind.endswith("-insert"):
        plugin = plugin_of(kind)
        if plugin is not None:
            body += insert_plugin(*plugin)
        # Rendered, changed and rendered again in one process, as the DAW test does.
        for k in range(1, exports):
            body += 'render(s, %s, %d)\nprint("EXPORTED %d")\nio.stdout:flush()\n' % (daw.lua_string(out + "-%d" % k), samples, k)
            if plugin is not None and plugin[0] == "Quillmoss":
                body += "set_parameter(p, %s, %d, %r, %r)\n" % (daw.lua_names(daw.DRY), 100 * (k % 2), daw.DRY[2], daw.DRY[3])
    body += 'render(s, %s, %d)\nprint("EXPORTED last")\nio.stdout:flush()\n' % (daw.lua_string(out), samples)
    if teardown != "close":
        body += 's:save_state("", false, false, false, false, false)\n'
    return daw.lua_script(ardour.export_preset, body, lua_end(teardown))


def lua_end(teardown):
    """close: as a user's session ends (the DAW test's way); stop: the export objects kept and the
    session left open, the engine stopped; exit: the process ends with the engine running."""
    if teardown == "close":
        return daw.LUA_END
    end = 'AudioEngine:stop(false)\nprint("%s")\nio.stdout:flush()\nos.exit(0, false)\n' % daw.DONE_MARK
    return end if teardown == "stop" else end.replace("AudioEngine:stop(false)\n", "")


def check_render(folder):
    """'clean', 'missing', or what is wrong with the render's samples."""
    files = [f for f in os.listdir(folder) if f.endswith(".wav")] if os.path.isdir(folder) else []
    if len(files) != 1:
        return "missing"
    try:
        channels = daw.read_wav(os.path.join(folder, files[0]))
    except (ValueError, OSError, TypeError) as e:
        return "unreadable (%s)" % e
    for c, channel in enumerate(channels):
        for i, s in enumerate(channel):
            if not math.isfinite(s) or abs(s) > daw.LOUDEST:
                return "channel %d frame %d holds %r" % (c, i, s)
    return "clean"


def allow_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def crashing_frames(run_folder):
    """The top of the crashing thread's stack, from the core dump the process left, if gdb is
    there to read it."""
    cores = [f for f in os.listdir(run_folder) if f.startswith("core")]
    if not cores or shutil.which("gdb") is None:
        return []
    result = subprocess.run(["gdb", "-batch", "-ex", "bt 12", "/usr/lib/ardour7/luasession", os.path.join(run_folder, cores[0])],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace", timeout=120)
    return [line.split(" in ", 1)[-1].split(" (")[0].strip() for line in result.stdout.splitlines() if line.startswith("#")]


def render_once(ardour, session, work, case, n, samples, args):
    """Renders the case's session in a fresh process from a fresh copy; returns how the process
    ended, what the render holds and what the process printed."""
    run_folder = os.path.join(work, "runs", "%s-%d" % (case, n))
    shutil.rmtree(run_folder, ignore_errors=True)
    shutil.copytree(session, os.path.join(run_folder, daw.SESSION))
    out = os.path.join(run_folder, "render")
    script = os.path.join(run_folder, "render.lua")
    with open(script, "w") as f:
        f.write(render_script(ardour, case, os.path.join(run_folder, daw.SESSION), out, samples, args.exports, args.teardown))
    env = dict(ardour.lua_env)
    for entry in args.env:
        target, _, assignment = entry.partition(":")
        if target == case:
            name, _, value = assignment.partition("=")
            env[name] = value
    try:
        result = subprocess.run(["ardour7-lua", script], env=env, cwd=run_folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                                timeout=daw.PROCESS_TIMEOUT, preexec_fn=allow_core_dumps if args.cores else None)
        code, output = result.returncode, result.stdout
    except subprocess.TimeoutExpired as e:
        partial = e.stdout or ""
        code, output = "hung", partial.decode("utf-8", "replace") if isinstance(partial, bytes) else partial
    with open(os.path.join(run_folder, "ardour.log"), "w") as f:
        f.write(output)
    renders = [check_render(os.path.join(run_folder, name)) for name in sorted(os.listdir(run_folder)) if name.startswith("render")
               and os.path.isdir(os.path.join(run_folder, name))]
    wrong = [r for r in renders if r not in ("clean", "missing")]
    return code, (wrong[0] if wrong else ("clean" if "clean" in renders else "missing")), output


def ardour_overran(output):
    """Whether the probe saw one of Ardour's own routines write past its buffer in this run (it
    reports the first calls at once, so a process that died says so too)."""
    return any(line.startswith("ARDOUR-DSP-OVERRUN ") for line in output.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--cases", default=DEFAULT_CASES)
    parser.add_argument("--exports", type=int, default=2, help="renders in one process for the -insert cases")
    parser.add_argument("--teardown", choices=("close", "stop", "exit"), default="close",
                        help="close: free the exports and close the session, then stop the engine, as the DAW test does; "
                             "stop: stop the engine and end with the session open; exit: end with the engine running")
    parser.add_argument("--dsp", choices=("watch", "bound", "shipped"), default="watch",
                        help="Ardour's AVX-512 routines: watched by the probe, kept within their buffers by it, or as shipped")
    parser.add_argument("--dsp-probe", help="ardour_dsp_probe.so (by default the build folder's)")
    parser.add_argument("--control-vst3", help="a VST3 bundle for the control cases")
    parser.add_argument("--env", action="append", default=[], help="CASE:NAME=VALUE, for that case's processes only")
    parser.add_argument("--cores", action="store_true", help="keep core dumps and show where each crash happened")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    for case in cases:
        kind = case.split("+")[0].split("-")[0]
        if kind == "control":
            if not args.control_vst3:
                parser.error("the control cases need --control-vst3")
        elif kind != "none" and kind not in PLUGINS:
            parser.error("unknown case " + case)
    if args.control_vst3:
        PLUGINS["control"] = (os.path.splitext(os.path.basename(args.control_vst3.rstrip("/")))[0], "VST3")

    work = tempfile.mkdtemp(prefix="quillmoss-crash-rate-")
    try:
        install = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "install")
        # Installing for the VST3 installs both bundles and runs Ardour's VST3 scan.
        probe = None
        if args.dsp != "shipped":
            probe = args.dsp_probe or os.path.join(args.build, "tests", "daw", "ardour_dsp_probe.so")
            if not os.path.isfile(probe):
                parser.error("no probe at %s: build the target quillmoss_ardour_dsp_probe, or run with --dsp shipped" % probe)
        ardour = daw.Ardour(work, "vst3", install, os.path.realpath(args.build), probe, args.dsp)
        if args.control_vst3:
            ardour.add_vst3(args.control_vst3)
        samples = daw.phrase_samples()
        base = os.path.join(work, "base", daw.SESSION)
        daw.create_session(ardour, base)
        daw.place_phrase(base, samples)
        sessions = {case: prepare_case(ardour, base, work, case) for case in cases}

        tally = {case: {"runs": 0, "signals": {}, "hung": 0, "wrong": 0, "overran": 0, "died_otherwise": 0} for case in cases}
        for n in range(1, args.runs + 1):
            for case in cases:
                started = time.monotonic()
                code, render, output = render_once(ardour, sessions[case], work, case, n, len(samples), args)
                t = tally[case]
                t["runs"] += 1
                if code == "hung":
                    t["hung"] += 1
                elif code < 0:
                    t["signals"][-code] = t["signals"].get(-code, 0) + 1
                if render not in ("clean", "missing"):
                    t["wrong"] += 1
                overran = ardour_overran(output)
                t["overran"] += overran
                if (code == "hung" or code < 0) and not overran:
                    t["died_otherwise"] += 1
                exported = sum(1 for line in output.splitlines() if line.startswith("EXPORTED "))
                what = "hung" if code == "hung" else ("signal %d" % -code if code < 0 else "exit %d" % code)
                daw.log("run %d %-20s %-9s renders done %d, render %s%s (%.1f s)" % (n, case, what, exported, render,
                        ", Ardour's routines overran" if overran else "", time.monotonic() - started))
                if code == "hung" or code < 0:
                    reason = [line for line in output.splitlines() if "free(" in line or "corrupt" in line or "invalid" in line]
                    if reason:
                        daw.log("    " + reason[-1][:200])
                    if args.cores:
                        for frame in crashing_frames(os.path.join(work, "runs", "%s-%d" % (case, n)))[:12]:
                            daw.log("      " + frame[:160])

        daw.log("")
        watched = args.dsp != "shipped"
        daw.log("%-20s %s%s" % ("case", "died of a signal / hung / renders not finite or beyond +6 dBFS",
                                " / runs where Ardour's routines overran / died or hung where they did not" if watched else ""))
        for case in cases:
            t = tally[case]
            died = sum(t["signals"].values())
            signals = ", ".join("%d x signal %d" % (k, s) for s, k in sorted(t["signals"].items()))
            probe_counts = " / %d / %d" % (t["overran"], t["died_otherwise"]) if watched else ""
            daw.log("%-20s %d of %d / %d / %d%s%s" % (case, died, t["runs"], t["hung"], t["wrong"], probe_counts,
                                                     "  (" + signals + ")" if signals else ""))
    finally:
        if args.keep:
            daw.log("work folder: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
