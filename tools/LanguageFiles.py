#!/usr/bin/env python3
"""The language files of the program, generated from its code.

Assets/Languages/en.txt is the key list of the translations: one English
user text per line, every other language file holding line i's translation
on its line i. This tool collects those texts from the code, in a stable
order (the files sorted by path, the texts in the order they appear there,
each text once at its first place):

  - C++ under app/: every string literal that reaches a text sink: Lang::T,
    Lang::Format, Lang::SetTip, the helpers that translate what they are
    given (Alert, ShowStatus, AskYesNo, NotAvailable, SetText of the
    translating text controls, the dialog adders AddButton, AddText,
    AddSection, AddTextRow ...) and setProperty of a text property. Literals
    inside a nested call other than a string wrapper (QStringLiteral,
    std::string ...) or another sink are not texts; nor are lambda bodies.
  - The main menu's table (MainWindowMenu.cpp).
  - The effect catalogue (core/effects/EffectCatalog.cpp): the category
    names (also as the effect list shows them, after six blanks), the
    effect names and the slider names.
  - QML under app/: the literals of the properties text, toolTip,
    ToolTip.text, placeholderText, label, header, title and rowText, and
    the choices of lists given in place (model: [...]).

A text with a line feed is translated line by line, so its lines are
collected one by one. Trailing blanks are dropped (a text with them is still
found, since Lang looks the trimmed text up and puts the blanks back);
leading blanks are kept, and a line with them matches only a text with the
same blanks. Texts without a letter and the names in NOT_TEXTS are left
out. The texts of PORT_TEXTS go to Assets/Languages/Port/<code>.txt, which
Lang reads after the main file; all others to Assets/Languages/<code>.txt.
In the files "&&" stands for "&"; files are UTF-8 without byte-order mark,
LF line ends, no line end after the last line.

Usage:
  LanguageFiles.py --list             print the English texts, one a line
  LanguageFiles.py --write [--import DIR]
      writes en.txt and Port/en.txt from the code, and rewrites every other
      language's two files line-parallel to them. A line's translation is
      looked up by its English text: from DIR/<code>.tsv when given (lines
      "English<TAB>translation", UTF-8, "&&" or "&" alike), else from the
      language's old files paired with the old English files, so a change
      of order or new texts never shifts a translation. Lists the lines
      left without a translation.
  LanguageFiles.py --check
      exits with 1 when en.txt or Port/en.txt differ from what the code
      gives, or a language lacks the translation of a non-empty English
      line, or a file is not line-parallel to the English one.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANG_DIR = os.path.join(ROOT, "Assets", "Languages")
CODES = ["zh", "de", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "ru", "tr", "uk"]

# Texts added after the main file was laid out; they live in Port/.
PORT_TEXTS = ["Smart eraser", "Smart select", "Tolerance", "Invert selection", "Delete", "Clear the canvas"]

# Names and codes that reach a text sink but read the same in every language.
NOT_TEXTS = {"Grisaillerie", "Grisaillerie 4.80", "x", "JPEG", "PNG", "WebP", "px", "#RRGGBB", "grisaillerie.studio"}

# Functions whose string arguments are shown translated.
CPP_SINKS = {
    "T", "Format", "SetTip", "Tr", "Alert", "ShowStatus", "ShowMessage", "AskYesNo", "AskYesNoAsync",
    "NotAvailable", "SetText", "AddButton", "AddText", "AddSection", "AddTextRow", "AddCheckRow",
    "AddChoiceRow", "AddHint", "AddChoice", "AdvWindow", "ShowAddons",
}
# Calls inside a sink's arguments whose literals are still the text.
CPP_WRAPPERS = {"QStringLiteral", "QString", "string", "string_view", "QLatin1String", "fromUtf8", "fromStdString",
                "Qs", "T", "Format", "Tr"}
# Places where texts are kept in variables or tables before they reach Lang:
# (file, pattern); every literal inside a match is a text.
CPP_PLACES = [
    ("app/Dialogs/AddonWindow.h", r"FailureText =[^;]*;"),
    ("app/Dialogs/AdvancedWindow.cpp", r"const char\* caption = [^;]*;"),
    ("app/mainwindow/MainWindowDialogs.cpp", r"const Known known\[\] = [^;]*;"),
    ("app/mainwindow/MainWindowEffects.cpp", r"std::string MainWindow::OptionLabel\(.*?\n\}"),
    ("app/mainwindow/MainWindowFavourites.cpp", r'rows\.push_back\(\{0, "(?:[^"\\]|\\.)*"'),
    ("app/mainwindow/MainWindowGallery.cpp", r"->Name = [^;]*;"),
    # a tour step's title and text, before its icon's name
    ("app/mainwindow/MainWindowTour.cpp", r'"(?:[^"\\]|\\.)*"\s*,\s*"(?:[^"\\]|\\.)*"(?=\s*,\s*"[a-z]+"\s*[)}])'),
]
TEXT_PROPERTIES = {"text", "toolTip", "placeholderText", "label", "header", "title"}
QML_MODEL = re.compile(r"\bmodel\s*:\s*\[[^\]]*\]")
QML_PROPERTY = re.compile(
    r"(?:^|[;{\s])(?:readonly\s+)?(?:property\s+string\s+)?(text|toolTip|ToolTip\.text|placeholderText|label|header|title|rowText)"
    r"\s*:\s*")


# ---------------------------------------------------------------- literals

def DecodeEscapes(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
            continue
        if n == "U":
            out.append(chr(int(body[i + 2:i + 10], 16)))
            i += 10
            continue
        out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(n, n))
        i += 2
    return "".join(out)


def Tokens(code):
    """Identifiers, string literals (kind 'str'), and single punctuation."""
    i = 0
    n = len(code)
    while i < n:
        c = code[i]
        if c.isspace():
            i += 1
        elif code.startswith("//", i):
            j = code.find("\n", i)
            i = n if j < 0 else j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == '"' or (c in "uUL" and code.startswith('"', i + 1)) or code.startswith('u8"', i):
            start = code.index('"', i)
            j = start + 1
            while code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            yield ("str", DecodeEscapes(code[start + 1:j]), i)
            i = j + 1
        elif code.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', code[i:])
            end = code.index(")" + m.group(1) + '"', i)
            yield ("str", code[i + len(m.group(0)):end], i)
            i = end + len(m.group(1)) + 2
        elif c == "'":
            j = i + 1
            while code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
        elif c.isalnum() or c == "_":
            j = i
            while j < n and (code[j].isalnum() or code[j] == "_"):
                j += 1
            yield ("id", code[i:j], i)
            i = j
        else:
            yield ("p", c, i)
            i += 1


# ---------------------------------------------------------------- C++

def CppTexts(code):
    """The texts of the sink calls of one C++ file, in order."""
    toks = list(Tokens(code))
    kept = set()  # indices of the literal tokens that are texts

    def Arguments(k, keep):
        """Walks the bracketed list opening at toks[k]; returns the index after it."""
        depth = 0
        start = k
        while k < len(toks):
            kind, value, _ = toks[k]
            if kind == "str":
                if keep:
                    kept.add(k)
            elif kind == "p" and value in "([{":
                # A lambda's body holds statements, not this call's texts.
                if value == "{" and k != start and toks[k - 1][1] in (")", "]", "mutable"):
                    k = Arguments(k, False)
                    continue
                depth += 1
            elif kind == "p" and value in ")]}":
                depth -= 1
                if depth == 0:
                    return k + 1
            elif kind == "id" and k + 1 < len(toks) and toks[k + 1][1] == "(" and depth > 0:
                k = Arguments(k + 1, keep and (value in CPP_WRAPPERS or value in CPP_SINKS))
                continue
            k += 1
        return k

    for k, (kind, value, _) in enumerate(toks):
        if kind != "id" or k + 1 >= len(toks) or toks[k + 1][1] != "(":
            continue
        if value in CPP_SINKS:
            # A declaration or definition of a sink is not a call.
            if k > 0 and toks[k - 1][1] in ("void", "bool", "string", "QString", "auto", "*", "&", "::"):
                if not (toks[k - 1][1] == "::" and k > 1 and toks[k - 2][1] in ("Lang", "AdvWindow", "window")):
                    continue
            Arguments(k + 1, True)
        elif value == "setProperty" and k + 2 < len(toks) and toks[k + 2][0] == "str" \
                and toks[k + 2][1] in TEXT_PROPERTIES:
            Arguments(k + 1, True)
            kept.discard(k + 2)  # the property's name
    return Joined(toks, kept)


def Joined(toks, kept):
    """The kept literals in order, adjacent literals joined into one text."""
    texts = []
    previous = None
    for k in sorted(kept):
        if previous == k - 1:
            texts[-1] += toks[k][1]
        else:
            texts.append(toks[k][1])
        previous = k
    return texts


def PlaceTexts(code, pattern):
    """The literals inside every match of pattern."""
    texts = []
    for m in re.finditer(pattern, code, re.S):
        toks = list(Tokens(m.group(0)))
        texts += Joined(toks, {k for k, tok in enumerate(toks) if tok[0] == "str"})
    return texts


def MenuTexts(code):
    return [DecodeEscapes(m.group(1)) for m in re.finditer(r'\{MenuLine::\w+,\s*\d+,\s*"((?:[^"\\]|\\.)*)"', code)]


def CatalogTexts(code):
    """Category names (plain and as headed in the effect list), effect and slider names."""
    texts = []
    for m in re.finditer(r'\{"((?:[^"\\]|\\.)*)",\s*"SkSvg\d+"|"((?:[^"\\]|\\.)*)"', code):
        if m.group(1) is not None:
            name = DecodeEscapes(m.group(1))
            texts += [name, "      " + name]
        else:
            texts.append(DecodeEscapes(m.group(2)))
    return texts


def CatalogBody(code):
    """The part of the catalogue that builds the lists (not its ToString texts)."""
    return code[code.index("namespace EffectCatalog"):]


# ---------------------------------------------------------------- QML

def QmlExpression(lines, i, start):
    """The expression of a property from column start of line i, across lines that continue it."""
    text = lines[i][start:]
    while True:
        stripped = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text).rstrip()
        following = lines[i + 1].lstrip() if i + 1 < len(lines) else ""
        if stripped.endswith(("+", "?", ":")) or following.startswith(("+", "?", ":")) or \
                stripped.count("(") > stripped.count(")"):
            i += 1
            if i >= len(lines):
                return text
            text += "\n" + lines[i]
        else:
            return text


def QmlTexts(code):
    texts = []
    lines = code.split("\n")
    for i, line in enumerate(lines):
        if line.lstrip().startswith("//"):
            continue
        # The choices of a list given in place.
        for m in QML_MODEL.finditer(line):
            texts += PlaceTexts(m.group(0), r".+")
        for m in QML_PROPERTY.finditer(line):
            expression = QmlExpression(lines, i, m.end())
            # Up to the end of the statement on its line.
            toks = []
            for tok in Tokens(expression):
                if tok[0] == "p" and tok[1] in ";}":
                    break
                toks.append(tok)
            # Literals joined only by "+" are one text (a JS string concatenation).
            run = None
            joinable = False
            for kind, value, _ in toks:
                if kind == "str":
                    run = value if run is None or not joinable else run + value
                    joinable = False
                elif kind == "p" and value == "+" and run is not None:
                    joinable = True
                else:
                    if run is not None:
                        texts.append(run)
                    run = None
                    joinable = False
            if run is not None:
                texts.append(run)
    return texts


# ---------------------------------------------------------------- collection

def SourceFiles(folder, extensions):
    found = []
    for base, dirs, files in os.walk(os.path.join(ROOT, folder)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(extensions):
                found.append(os.path.join(base, name))
    return sorted(found, key=lambda p: os.path.relpath(p, ROOT))


def Read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def Collect():
    """Every English text of the program, each once, in a stable order."""
    raw = []
    for path in SourceFiles("app", (".cpp", ".h")):
        rel = os.path.relpath(path, ROOT)
        if rel in ("app/Lang.cpp", "app/Lang.h", "app/LangControls.cpp", "app/LangControls.h"):
            continue
        code = Read(path)
        raw += CppTexts(code)
        if rel == "app/mainwindow/MainWindowMenu.cpp":
            raw += MenuTexts(code)
        for place, pattern in CPP_PLACES:
            if rel == place:
                raw += PlaceTexts(code, pattern)
        # The effect list heads its groups with their names after six blanks.
        for name in PlaceTexts(code, r"\bBuildEffectList\(\"[^\"]*\""):
            raw += [name, "      " + name]
    raw += CatalogTexts(CatalogBody(Read(os.path.join(ROOT, "core", "effects", "EffectCatalog.cpp"))))
    for path in SourceFiles("app", (".qml",)):
        raw += QmlTexts(Read(path))
    texts = []
    seen = set()
    for text in raw:
        for line in text.split("\n"):
            line = line.rstrip()
            # No letter, a name of the program's own, or an object name (PauseStop).
            if not re.search(r"[^\W\d_]", line) or line.strip() in NOT_TEXTS or line in seen or \
                    re.fullmatch(r"[A-Za-z]*[a-z][A-Z][A-Za-z]*", line):
                continue
            seen.add(line)
            texts.append(line)
    main = [t for t in texts if t not in PORT_TEXTS]
    return main, list(PORT_TEXTS)


# ---------------------------------------------------------------- files

def FileLines(path):
    """The lines of a language file as Lang reads them ("&&" as "&"); none when missing."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return data.decode("utf-8").replace("\r", "").replace("&&", "&").split("\n")


def FileText(lines):
    return "\n".join(line.replace("&", "&&") for line in lines).encode("utf-8")


def Paths(code):
    return os.path.join(LANG_DIR, code + ".txt"), os.path.join(LANG_DIR, "Port", code + ".txt")


def ReadTsv(path):
    pairs = {}
    with open(path, encoding="utf-8-sig") as f:
        for number, line in enumerate(f.read().replace("\r", "").split("\n"), 1):
            if not line.strip():
                continue
            if "\t" not in line:
                raise SystemExit(f"{path}:{number}: no tab between the English text and its translation")
            english, translated = line.split("\t", 1)
            english = english.replace("&&", "&").rstrip()
            translated = translated.replace("&&", "&").rstrip()
            if translated:
                pairs[english] = translated
    return pairs


def OldPairs(code):
    english = FileLines(Paths("en")[0]) + FileLines(Paths("en")[1])
    translated = FileLines(Paths(code)[0]) + FileLines(Paths(code)[1])
    pairs = {}
    for e, t in zip(english, translated):
        if e and t:
            pairs[e] = t
    return pairs


def Write(import_dir):
    main, port = Collect()
    olds = {code: OldPairs(code) for code in CODES if code != "en"}
    os.makedirs(os.path.join(LANG_DIR, "Port"), exist_ok=True)
    for path, lines in zip(Paths("en"), (main, port)):
        with open(path, "wb") as f:
            f.write(FileText(lines))
    missing_total = 0
    for code in CODES:
        if code == "en":
            continue
        pairs = dict(olds[code])
        if import_dir:
            tsv = os.path.join(import_dir, code + ".tsv")
            if os.path.exists(tsv):
                pairs.update(ReadTsv(tsv))
        missing = []
        for path, lines in zip(Paths(code), (main, port)):
            out = []
            for english in lines:
                t = pairs.get(english, "")
                if not t:
                    missing.append(english)
                out.append(t)
            with open(path, "wb") as f:
                f.write(FileText(out))
        for english in missing:
            print(f"{code}: no translation: {english!r}")
        missing_total += len(missing)
    print(f"{len(main)} + {len(port)} English texts; {missing_total} lines without a translation")


def Check():
    main, port = Collect()
    problems = []
    for path, lines in zip(Paths("en"), (main, port)):
        have = FileLines(path)
        if have != lines:
            extra = [t for t in lines if t not in have]
            gone = [t for t in have if t not in lines]
            problems.append(f"{os.path.relpath(path, ROOT)} differs from the code's texts "
                            f"(missing {extra[:5]}, not in the code {gone[:5]}); run tools/LanguageFiles.py --write")
    for code in CODES:
        if code == "en":
            continue
        for path, english in zip(Paths(code), (FileLines(Paths("en")[0]), FileLines(Paths("en")[1]))):
            have = FileLines(path)
            rel = os.path.relpath(path, ROOT)
            if len(have) != len(english):
                problems.append(f"{rel}: {len(have)} lines, English has {len(english)}")
            lacking = [number for number, (e, t) in enumerate(zip(english, have), 1) if e and not t]
            if lacking:
                problems.append(f"{rel}: {len(lacking)} lines without a translation, the first "
                                f"{lacking[0]}: {english[lacking[0] - 1]!r}")
    for p in problems:
        print(p)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--list", action="store_true")
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    parser.add_argument("--import", dest="import_dir")
    args = parser.parse_args()
    if args.list:
        main_texts, port = Collect()
        sys.stdout.write("\n".join(t.replace("&", "&&") for t in main_texts + port) + "\n")
        return 0
    if args.write:
        Write(args.import_dir)
        return 0
    return Check()


if __name__ == "__main__":
    sys.exit(main())
