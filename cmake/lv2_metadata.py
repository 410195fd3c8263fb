#!/usr/bin/env python3
"""Corrects what JUCE 7.0.5's Turtle writer gets wrong about the plug-in itself in an LV2 bundle,
after it has written manifest.ttl, dsp.ttl and ui.ttl:

- foaf:mbox needs a mailto: address; the writer puts the bare e-mail address between angle
  brackets, which reads as a file next to dsp.ttl.
- The plug-in carries doap:maintainer and doap:release, which belong to a doap:Project: it is
  said to be one.
- ui.ttl lists ui:noUserResize (a feature) as extension data and opts:interface (extension
  data) as an optional feature, beside their right places: the misplaced entries go.
- ui.ttl leaves ui:resize out of the UI's optional features when the editor is not one the host
  may resize, yet the framework asks the host through it whenever the editor resizes itself, as
  ours does from its corner: it is declared, beside ui:noUserResize, which keeps the host from
  offering a resize of its own.
- The one preset the writer makes for the plug-in's one program stores that program's number
  under a property nobody describes: the property gets a description.

Running it twice changes nothing more.

usage: lv2_metadata.py <bundle folder> <plug-in URI>
"""
import re
import sys
from pathlib import Path


def rewrite(path, change):
    text = path.read_text(encoding="utf-8")
    fixed = change(text)

    if fixed != text:
        path.write_text(fixed, encoding="utf-8")


def edited_list(text, predicate, edit):
    """Rewrites the entries of a Turtle object list such as "\tlv2:x\n\t\ta ,\n\t\tb ;"."""
    pattern = re.compile(r"(\t" + re.escape(predicate) + r"\n)((?:\t\t[^\n]+\n)+)")

    def rewritten(match):
        entries = edit([line.strip().rstrip(",;").strip() for line in match.group(2).splitlines()])
        ending = match.group(2).rstrip()[-1]
        lines = [f"\t\t{entry} ,\n" for entry in entries[:-1]] + [f"\t\t{entries[-1]} {ending}\n"]
        return match.group(1) + "".join(lines)

    return pattern.sub(rewritten, text)


def without_list_entries(text, predicate, unwanted):
    return edited_list(text, predicate, lambda entries: [entry for entry in entries if entry not in unwanted])


def with_list_entry(text, predicate, wanted):
    return edited_list(text, predicate, lambda entries: entries if wanted in entries else entries + [wanted])


def fix_dsp(text, uri):
    text = re.sub(r"foaf:mbox <(?!mailto:)([^>]+)>", r"foaf:mbox <mailto:\1>", text)
    plugin = re.compile(r"(^<" + re.escape(uri) + r">\n(?:\t[^\n]*\n)*?\ta lv2:Plugin) ;", re.MULTILINE)
    return plugin.sub(r"\1 , doap:Project ;", text)


def fix_ui(text):
    text = without_list_entries(text, "lv2:extensionData", {"ui:noUserResize"})
    text = without_list_entries(text, "lv2:optionalFeature", {"opts:interface"})
    return with_list_entry(text, "lv2:optionalFeature", "ui:resize")


def fix_manifest(text, uri):
    program = uri + ":Program"

    if "<" + program + ">\n" not in text:
        text = text.rstrip("\n") + ("\n\n<" + program + ">\n"
                                    "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
                                    "\trdfs:label \"Program\" ;\n"
                                    "\trdfs:comment \"The number of the plug-in's program that a preset selects.\" ;\n"
                                    "\trdfs:range xsd:int .\n")
    return text


def main():
    bundle, uri = Path(sys.argv[1]), sys.argv[2]
    rewrite(bundle / "dsp.ttl", lambda text: fix_dsp(text, uri))
    rewrite(bundle / "manifest.ttl", lambda text: fix_manifest(text, uri))

    if (bundle / "ui.ttl").exists():
        rewrite(bundle / "ui.ttl", fix_ui)


if __name__ == "__main__":
    main()
