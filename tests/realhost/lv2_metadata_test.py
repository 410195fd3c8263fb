#!/usr/bin/env python3
"""The built LV2 bundle's Turtle checked with Debian's lv2_validate against the LV2 schemas, and
the maker's details, preset names and the UI's resize features as lilv and sord read them.

usage: lv2_metadata_test.py <LV2 folder> <plug-in URI> <homepage> <e-mail address>

lv2_validate must find nothing, apart from the statements listed in EXCUSED below.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

LV2 = "http://lv2plug.in/ns/lv2core#"
UI = "http://lv2plug.in/ns/extensions/ui#"

# JUCE's Turtle writer marks choice and switch parameters with lv2:portProperty lv2:enumeration
# (and lv2:toggled for switches), as it would a control port. The schema allows lv2:portProperty on
# ports only, and our parameters are lv2:Parameters (patch messages), not ports. No other
# statement of the LV2 vocabulary says "choose one of these values" or "on/off" about a
# parameter, and hosts read exactly these to draw a menu or a switch for a patch parameter, so
# taking them out after the build would only trade the validator's complaint for sliders over
# numbers in every host. They stay, and each one found must be such a statement on one of our
# parameters.
EXCUSED = [
    {
        "error": "Subject not in domain <" + LV2 + "Port>",
        "predicate": LV2 + "portProperty",
        "objects": {LV2 + "enumeration", LV2 + "toggled"},
    },
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def parse_errors(output):
    """Each error as (message, [subject, predicate, object ...]) from lv2_validate's report."""
    errors = []
    for line in output.splitlines():
        if line.startswith("error: "):
            errors.append((line[len("error: "):].strip(), []))
        elif errors and line.startswith((" ", "\t")) and line.strip():
            errors[-1][1].append(line.strip())
    return errors


def declared_parameters(bundle, uri):
    text = (bundle / "dsp.ttl").read_text(encoding="utf-8")
    names = re.findall(r"^plug:(\w+)\n\ta lv2:Parameter", text, flags=re.MULTILINE)
    return {uri + ":" + name for name in names}


def is_excused(error, parameters):
    message, statement = error
    for rule in EXCUSED:
        if (message == rule["error"] and len(statement) >= 3 and statement[0] in parameters
                and statement[1] == rule["predicate"] and statement[2] in rule["objects"]):
            return True
    return False


def main():
    lv2_folder, uri, homepage, email = sys.argv[1:5]
    lv2_folder = Path(lv2_folder).resolve()
    bundles = [path for path in lv2_folder.iterdir() if path.suffix == ".lv2"]
    assert len(bundles) == 1, f"expected one bundle in {lv2_folder}, found {bundles}"
    bundle = bundles[0]
    failures = []

    validation = run(["lv2_validate"] + sorted(str(path) for path in bundle.glob("*.ttl")))
    report = validation.stdout + validation.stderr
    errors = parse_errors(report)
    found = re.search(r"Found (\d+) errors", report)
    total = int(found.group(1)) if found else 0
    if total != len(errors):
        failures.append(f"lv2_validate reports {total} errors, {len(errors)} were read:\n{report}")

    parameters = declared_parameters(bundle, uri)
    left = [error for error in errors if not is_excused(error, parameters)]
    print(f"lv2_validate: {len(errors)} errors, {len(errors) - len(left)} of them the listed statements, "
          f"{len(left)} left")
    for message, statement in left:
        failures.append("lv2_validate: " + message + "\n    " + "\n    ".join(statement))
    if not errors and validation.returncode != 0:
        failures.append(f"lv2_validate failed without a report:\n{report}")

    info = run(["lv2info", uri], env=dict(os.environ, LV2_PATH=str(lv2_folder)))
    if info.returncode != 0:
        failures.append(f"lv2info failed:\n{info.stdout}{info.stderr}")

    def field(name):
        match = re.search(r"^\s*" + re.escape(name) + r":[ \t]*(.*)$", info.stdout, flags=re.MULTILINE)
        return match.group(1).strip() if match else None

    expected = {"Author Homepage": homepage, "Author Email": "mailto:" + email}
    for name, value in expected.items():
        if field(name) != value:
            failures.append(f"lv2info shows {name} {field(name)!r}, expected {value!r}")

    # The editor resizes itself from its corner, asking the host through ui:resize, and the host
    # must offer no resize of its own: the editor only takes its five sizes.
    ui_features = set()
    triples = run(["sordi", str(bundle / "ui.ttl")])
    for line in triples.stdout.splitlines():
        match = re.match(r"<" + re.escape(uri) + r":UI> <" + re.escape(LV2) + r"optionalFeature> <([^>]+)> \.", line)
        if match:
            ui_features.add(match.group(1))
    for feature in ("resize", "noUserResize"):
        if UI + feature not in ui_features:
            failures.append(f"ui.ttl does not list ui:{feature} among the UI's optional features: {sorted(ui_features)}")

    # lv2info lists each preset's label on a line of its own under "Presets:".
    presets = re.search(r"^\tPresets:[ \t]*\n((?:\t[ \t]+.*\n)*)", info.stdout, flags=re.MULTILINE)
    labels = [line.strip() for line in presets.group(1).splitlines()] if presets else []
    if not labels:
        failures.append("lv2info lists no preset")
    for label in labels:
        if not label:
            failures.append("a preset of the bundle has an empty label")

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        sys.exit(1)
    print(f"the bundle's Turtle passes lv2_validate but for the listed statements; presets: {labels}")


if __name__ == "__main__":
    main()
