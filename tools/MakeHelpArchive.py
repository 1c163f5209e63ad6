#!/usr/bin/env python3
"""Packs the help pages into Assets/Grisaillerie_Help.zip: index.html and the
pages of every effect category, the tools, the headless mode and scripts and
the keyboard shortcuts in English at the top and in German under de/, with
their pictures under images/. The texts are in tools/help/pages.py. The same
bytes on every run (fixed dates, sorted names).

    tools/MakeHelpArchive.py            # from the repository's top folder
"""
import html
import os
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools", "help"))
import pages  # noqa: E402

STYLE = """body{font-family:Inter,"Segoe UI",sans-serif;max-width:780px;margin:32px auto;padding:0 16px;
color:#222;line-height:1.5}h1{font-size:26px}h2{font-size:19px;margin-top:28px}a{color:#2a7fa8}
pre{background:#f2f2f2;padding:8px 12px;overflow-x:auto}table{border-collapse:collapse}
td{padding:3px 14px 3px 0;vertical-align:top}td:first-child{font-weight:600;white-space:nowrap}
nav{font-size:14px;margin-bottom:12px}"""

ORDER = ["index", "sketch", "penink", "painting", "photolab", "stylize", "painters", "tools", "headless",
         "shortcuts"]


def page(lang, name, title, body):
    home = "Übersicht" if lang == "de" else "Contents"
    nav = "" if name == "index" else '<nav><a href="index.html">%s</a></nav>\n' % home
    if name in pages.EFFECTS:
        body += "<ul>\n" + "".join("<li>%s</li>\n" % html.escape(e) for e in pages.EFFECTS[name]) + "</ul>\n"
        body += ("<p>Jeder Effekt hat bis zu fünf Regler; die Vorschau rechts zeigt das Ergebnis nach einer "
                 "halben Sekunde.</p>" if lang == "de" else
                 "<p>Every effect has up to five sliders; the preview on the right shows the result half a "
                 "second after a change.</p>")
    if name == "shortcuts":
        rows = "".join("<tr><td>%s</td><td>%s</td></tr>\n" %
                       (html.escape(k.replace("Ctrl", "Strg") if lang == "de" else k),
                        html.escape(de if lang == "de" else en)) for k, en, de in pages.KEYS)
        body = "<table>\n%s</table>\n" % rows
    return ('<!DOCTYPE html>\n<html lang="%s">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
            "<style>%s</style>\n</head>\n<body>\n%s<h1>%s</h1>\n%s</body>\n</html>\n" %
            (lang, html.escape(title), STYLE, nav, html.escape(title), body))


def main():
    entries = {}
    for lang, texts in (("en", pages.EN), ("de", pages.DE)):
        prefix = "" if lang == "en" else "de/"
        for name in ORDER:
            title, body = texts[name]
            entries[prefix + name + ".html"] = page(lang, name, title, body or "").encode("utf-8")
    with open(os.path.join(ROOT, "Assets", "Images", "GRLogo.png"), "rb") as logo:
        entries["images/logo.png"] = logo.read()
    target = os.path.join(ROOT, "Assets", "Grisaillerie_Help.zip")
    with zipfile.ZipFile(target, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, entries[name], compresslevel=9)
    print("%s: %d entries" % (target, len(entries)))


if __name__ == "__main__":
    main()
