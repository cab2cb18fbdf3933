#!/usr/bin/env python3
# The printable handout: each problem's code, question and memory to fill in, then the answers, as a PDF.
"""usage: make.py [--html] OUT

Makes the lesson's handout from the README, the next steps' pages and their
traces (docs/memory, docs/next-steps): for each of the eight problems and
each next step, its whole program with its lines numbered, its question
and a memory diagram to fill in at one line of the run (the variables'
boxes with their values left blank, the arrows left to draw, and boxes for
what the question's code declares, read by libclang: Debian's
python3-clang); then the answer pages, each answer with the picture of that
same moment, drawn by Graphviz from the trace (a wide one on a landscape
page, so that no word prints under 8 pt). OUT is the PDF, printed by
headless Chromium (Debian's chromium package); with --html, OUT is the
HTML page itself, not printed.

Exit status: 0 when OUT was written, 1 with one line saying why not.
"""

import concurrent.futures
import dataclasses
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from memtrace import model, render  # noqa: E402
from memtrace.render import graphviz  # noqa: E402
from checker import source  # noqa: E402

NUMBERS = ["ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT"]
# The next steps, in the order their index (docs/next-steps/README.md) lists them.
NEXT_STEPS = re.findall(
    r"^\d+\. \[[^\]]*\]\(([\w-]+)\.md\)",
    (ROOT / "docs" / "next-steps" / "README.md").read_text(),
    re.M,
)

# The picture of a next step, where main's at its end does not hold what its
# question asks about: the call of sum(a, 2); the heap just after c = a.
PICTURES = {"decay": "call-sum", "copies": "call-box-operator"}

# A picture prints at SMALLEST of its size or larger, so that its 9 pt words
# stay at 8 pt: on a portrait page's NARROW points, or else on a landscape
# page's WIDE ones (A4 less the margins in STYLE).
SMALLEST = 8 / 9
NARROW = (210 - 2 * 15) / 25.4 * 72
WIDE = (297 - 2 * 10) / 25.4 * 72

STYLE = """
body { font: 11pt/1.35 "DejaVu Sans", sans-serif; color: #000; margin: 0; }
h1 { font-size: 18pt; margin: 0 0 0.4em; }
h2 { font-size: 14pt; margin: 0 0 0.3em; break-after: avoid; }
pre { font: 9pt/1.3 "DejaVu Sans Mono", monospace; border: 1px solid #888; padding: 0.4em;
      white-space: pre-wrap; break-inside: avoid; }
.question { font-weight: bold; }
.file { font-size: 9pt; margin: 0.6em 0 0; }
.number { color: #555; }
section { break-before: page; }
section.first { break-before: auto; }
figure { margin: 0.6em 0; break-inside: avoid; }
figcaption { font-size: 9pt; color: #333; margin-top: 0.3em; }
.figure-top { font-size: 9pt; font-weight: bold; margin: 0 0 0.3em; }
.moment { font-size: 9pt; margin: 0 0 0.3em; }
.boxes { display: flex; flex-wrap: wrap; gap: 1.2em; align-items: flex-start; }
table.box { border-collapse: collapse; font: 9pt "DejaVu Sans Mono", monospace; }
table.box th { text-align: left; background: #eee; border: 1px solid #000; padding: 0.2em 0.4em; }
table.box td { border: 1px solid #000; padding: 0.2em 0.4em; height: 2.2em; }
table.box td.blank { min-width: 9em; }
table.box td.cells { padding: 0; white-space: nowrap; }
table.box span.cell { display: inline-block; width: 1.9em; height: 2.2em; border-right: 1px solid #000;
  font-size: 8pt; color: #666; vertical-align: top; text-align: left; padding-left: 0.1em; }
table.box td.pointer::before { content: "\\25CF"; float: right; }
.type, .scope { color: #444; font-size: 8pt; }
svg { max-width: 100%; height: auto; }
.answer { break-inside: avoid; }
.answer.wide { page: wide; }
@page { size: A4; margin: 16mm 15mm; }
@page wide { size: A4 landscape; margin: 10mm; }
"""


class HandoutError(Exception):
    """A source of the handout that is missing or not as expected."""


def markdown_inline(text):
    """The little Markdown the answers use: `code` and **bold**, escaped."""
    text = html.escape(text, quote=False)
    text = re.sub(r"`([^`]+)`", r"<code>\1</code>", text)
    return re.sub(r"\*\*([^*]+)\*\*", r"<b>\1</b>", text)


def cpp_blocks(text):
    return re.findall(r"```cpp\n(.*?)```", text, re.S)


def predict_block(text, where):
    """(question as HTML, the answer as HTML) of a <details> Predict block: its
    paragraphs and the commands and output quoted in it, not its links."""
    found = re.search(r"<details><summary>Predict: (.*?)</summary>\n\n(.*?)</details>", text, re.S)
    if not found:
        raise HandoutError(f"{where} has no Predict question")
    question = found.group(1).replace("\n", " ")
    return question, answer_html(found.group(2), text)


def answer_html(body, section):
    """An answer's Markdown as HTML that stands alone: a run quoted "as above"
    is quoted again here, a sentence that points elsewhere is left out."""
    parts = []
    # Each fenced block (its kind, its text), or each paragraph (no kind).
    chunks = re.finditer(r"```(\w+)\n(.*?)```|(?!```)\S(?:[^\n]|\n(?!\n))*", body, re.S)
    for kind, chunk in ((m.group(1), m.group(2) or m.group(0)) for m in chunks):
        if kind:
            parts.append(f"<pre>{html.escape(chunk.rstrip())}</pre>")
            continue
        paragraph = chunk.replace("\n", " ").strip()
        if "](" in paragraph:  # a link to a page: nothing to follow on paper
            continue
        kept, quoted = [], []
        for sentence in re.split(r"(?<=\.) (?=[A-Z`])", paragraph):
            program = re.search(r"`(mistakes/[\w-]+\.cpp)` as above", sentence)
            if program:
                sentence = sentence.replace(" as above", "")
                quoted += run_of(section, program.group(1))
            elif re.search(r"\b(above|below)\b", sentence):
                continue
            kept.append(sentence)
        parts.append(f"<p>{markdown_inline(' '.join(kept))}</p>")
        parts += [f"<pre>{html.escape(block.rstrip())}</pre>" for block in quoted]
    return "".join(parts)


def run_of(section, program):
    """The first command in a section that runs program, and what it printed."""
    found = re.search(
        rf"```sh\n([^`]*{re.escape(program)}[^`]*)```\s*```(?:console|text)\n(.*?)```",
        section,
        re.S,
    )
    if not found:
        raise HandoutError(f"no command runs {program} where its answer says as above")
    return [found.group(1), found.group(2)]


def whole(section):
    """(text, line numbers) of a problem's block of main.cpp, as the README
    quotes it, in a program of its own: its lines numbered as in main.cpp,
    where the pictures' "line N" are, the lines around them not numbered."""
    body = cpp_blocks(section)[0].rstrip().splitlines()
    source = (ROOT / "main.cpp").read_text().splitlines()
    stripped = [line.strip() for line in source]
    starts = [
        n
        for n in range(len(source))
        if stripped[n : n + len(body)] == [line.strip() for line in body]
    ]
    if len(starts) != 1:
        raise HandoutError(f"main.cpp does not hold the README's block once: {body[0]}")
    # The whole block, from its { to its }: the line that prints its title too.
    first = next((n for n in range(starts[0] - 1, -1, -1) if stripped[n] == "{"), None)
    last = starts[0] + len(body)
    if first is None or last >= len(source) or stripped[last] != "}":
        raise HandoutError(f"main.cpp's block of {body[0]} is not one block")
    lines = ["#include <iostream>", "#include <string>", "", "int main()", "{"]
    numbers = [None] * len(lines) + list(range(first + 1, last + 2)) + [None, None]
    lines += source[first : last + 1] + ["    return 0;", "}"]
    return "\n".join(lines) + "\n", numbers


def numbered(label, text):
    """A file's (label, text, line numbers): every line numbered from 1."""
    return label, text, list(range(1, text.count("\n") + 2))


def readme_problems():
    text = (ROOT / "README.md").read_text()
    found = []
    for number, word in enumerate(NUMBERS):
        start = re.search(rf"\n### {word}: (.*)\n", text)
        if not start:
            raise HandoutError(f"README.md has no section ### {word}")
        end = text.find("\n### ", start.end())
        part = text[start.end() : end if end != -1 else None]
        question, answer = predict_block(part, f"README.md's problem {word}")
        slug = f"problem-{word.lower()}"
        found.append(
            {
                "title": f"Problem {word}: {start.group(1).replace('`', '')}",
                "name": f"problem {word}",
                "code": [(f"main.cpp's problem {word}, as a program of its own", *whole(part))],
                "question": question,
                "answer": answer,
                "picture": slug,
                "trace": ROOT / "docs" / "memory" / "trace.json",
            }
        )
    return found


def next_steps():
    found = []
    for step in NEXT_STEPS:
        page = ROOT / "docs" / "next-steps" / f"{step}.md"
        text = page.read_text()
        title = re.search(r"^# (.*)$", text, re.M).group(1).replace("`", "")
        question, answer = predict_block(text, f"docs/next-steps/{step}.md")
        code = [
            numbered(f"next-steps/{step}.cpp", (ROOT / "next-steps" / f"{step}.cpp").read_text())
        ]
        if "the mistake" in question:  # its program too, whole
            mistake = re.search(r"\n## The mistake.*?\b(mistakes/[\w-]+\.cpp)", text, re.S)
            if not mistake:
                raise HandoutError(f"docs/next-steps/{step}.md's mistake names no program")
            code.append(
                numbered(f"the mistake, {mistake.group(1)}", (ROOT / mistake.group(1)).read_text())
            )
        picture = re.search(r"\n!\[[^\n]*?\]\(([^)\s]+\.svg)\)", text)  # a caption may hold a[0]
        if not picture:
            raise HandoutError(f"docs/next-steps/{step}.md has no picture")
        found.append(
            {
                "title": f"Next step: {title}",
                "name": f"the next step {step}",
                "code": code,
                "question": question,
                "answer": answer,
                "picture": PICTURES.get(step, "main"),
                "trace": ROOT / "docs" / "next-steps" / step / "trace.json",
            }
        )
    return found


def snapshot_of(item, cache={}):
    """(trace, the Snapshot its picture shows) of an item: its diagram to fill in
    and its answer's picture are both drawn from this one step."""
    if item["trace"] not in cache:
        trace = model.load(item["trace"])
        shots = dict(render.call_pictures(trace))
        for _, _, pictures in render.views(trace):
            shots.update(pictures)
        cache[item["trace"]] = trace, shots
    trace, shots = cache[item["trace"]]
    if item["picture"] not in shots:
        raise HandoutError(f"{item['trace']} has no picture {item['picture']}")
    shot = shots[item["picture"]]
    # Titled by the code's lines, not by the steps of a run that paper does not show.
    title = re.sub(r" \(step \d+(, in [^)]*)?\)$", "", shot.title)
    if not any(scope.get("left") for frame in shot.frames for scope in frame["scopes"]):
        title += f", about to run line {shot.line}"  # a block's end is past its own lines
    return trace, dataclasses.replace(shot, title=title)


def boxes(shot):
    """[(title, locals)]: each frame's scopes, newest first, then the heap."""
    found = []
    for frame in shot.frames:
        for scope in frame["scopes"]:
            if not scope["locals"]:
                continue
            title = frame["function"]
            if scope.get("left"):
                title += f": the block at line {scope['first_line']}, as it ended"
            found.append((title, scope["locals"]))
    for block in shot.heap:
        found.append((f"on the heap: {block['type']}", [dict(block, name="", type=block["type"])]))
    return found


def rows(obj, name):
    """(name, type, is a pointer) for each cell to fill in: fields and elements apart."""
    if model.is_reference(obj):
        return [(name, obj.get("type", ""), False, "another name for " + str(obj.get("path", "")))]
    if obj.get("fields"):
        base = f"({name})" if name.startswith("*") else name
        found = []
        for part in obj["fields"]:
            found += rows(part, f"{base}.{part['name']}")
        return found
    elements = obj.get("elements") or obj.get("characters") or []  # a string's too
    if elements and not any(part.get("fields") or part.get("elements") for part in elements):
        # An array of plain values: one row, a blank cell for each element.
        cells = [part["index"] for part in elements]
        pointers = any("points_to" in part for part in elements)
        return [(name, obj.get("type", ""), pointers, "", cells)]
    if elements:
        found = []
        for part in elements:
            found += rows(part, f"{name}[{part['index']}]")
        return found
    return [(name, obj.get("type", ""), "points_to" in obj, "")]


def question_boxes(item):
    """[(title, [(name, type, is a pointer, fixed words, cells...)])]: what the
    question's code declares that the program does not (int *q = pX;), read
    by libclang from the snippets put in a function after the program's own."""
    snippets = [html.unescape(code) for code in re.findall(r"<code>(.*?)</code>", item["question"])]
    if not snippets:
        return []
    try:
        ci = source.cindex()
    except source.Unavailable as error:
        raise HandoutError(str(error)) from None
    lines = [code if code.rstrip().endswith((";", "}")) else code + ";" for code in snippets]
    text = item["code"][0][1] + "\nvoid handout_question()\n{\n" + "\n".join(lines) + "\n}\n"
    unit = ci.Index.create().parse(
        "question.cpp", ["-std=c++17", "-xc++"], [("question.cpp", text)]
    )
    question = list(unit.cursor.get_children())[-1]
    known = {name for _, locals_ in boxes(snapshot_of(item)[1]) for name in names(locals_)}
    added, calls = [], []
    for cursor in question.walk_preorder():
        if cursor.spelling in known:
            continue
        if cursor.kind == ci.CursorKind.VAR_DECL:
            added += declared_rows(ci, cursor.spelling, cursor.type)
        elif cursor.kind == ci.CursorKind.FUNCTION_DECL and cursor != question:
            params = [
                each for each in cursor.get_children() if each.kind == ci.CursorKind.PARM_DECL
            ]
            rows_ = [row for each in params for row in declared_rows(ci, each.spelling, each.type)]
            if rows_:
                calls.append((f"{cursor.spelling}: a call of the question's function", rows_))
        known.add(cursor.spelling)
    return ([("main: the question's code adds", added)] if added else []) + calls


def names(locals_):
    return [local.get("name", "") for local in locals_]


def declared_rows(ci, name, type_):
    """The rows a declaration of name, of type_, gets: a struct's fields apart,
    an array's cells, a dot for a pointer (or a smart pointer)."""
    kinds = ci.TypeKind
    canonical = type_.get_canonical()
    spelling = type_.spelling
    if canonical.kind in (kinds.LVALUEREFERENCE, kinds.RVALUEREFERENCE):
        return [(name, spelling, False, "another name for")]
    if canonical.kind == kinds.CONSTANTARRAY:
        return [(name, spelling, False, "", list(range(canonical.element_count)))]
    declaration = canonical.get_declaration()
    if canonical.kind == kinds.RECORD and declaration.location.file is not None:
        if declaration.spelling in ("unique_ptr", "shared_ptr"):
            return [(name, spelling, True, "")]
        if declaration.location.file.name == "question.cpp":
            found = []
            for field in canonical.get_fields():
                found += declared_rows(ci, f"{name}.{field.spelling}", field.type)
            return found
    return [(name, spelling, canonical.kind == kinds.POINTER, "")]


def fill_in(item, shot):
    e = html.escape
    tables = [
        (title, [row for local in locals_ for row in rows(local, local.get("name", ""))])
        for title, locals_ in boxes(shot)
    ] + item["asks"]
    parts = [
        f'<figure aria-label="{e(fill_in_alt(item, tables), quote=True)}">'
        f'<p class="figure-top">Memory of {e(item["name"])}, to fill in:</p>'
        f'<p class="moment">As the program left it: {e(shot.title)}.</p><div class="boxes">'
    ]
    for title, found in tables:
        parts.append(f'<table class="box"><tr><th colspan="2">{e(title)}</th></tr>')
        for name, type_name, pointer, fixed, *cells in found:
            kind = "blank pointer" if pointer else "blank"
            blank = f'<td class="{kind}">{e(fixed)}</td>'
            if cells:
                blank = "".join(f'<span class="cell">{index}</span>' for index in cells[0])
                blank = f'<td class="cells">{blank}</td>'
            parts.append(
                f'<tr><td>{e(name)} <span class="type">{e(type_name)}</span></td>{blank}</tr>'
            )
        parts.append("</table>")
    parts.append(
        "</div><figcaption>Write each value in its box; draw an arrow from each "
        f"pointer's dot to what it points at. End of {e(item['name'])}'s diagram.</figcaption>"
        "</figure>"
    )
    return "".join(parts)


def picture(trace, shot):
    """The SVG of one snapshot, drawn by Graphviz as memory-trace draws it; one
    too wide to print at SMALLEST on a landscape page is drawn top to bottom."""
    svg = drawn(graphviz.dot_source(trace, shot), shot)
    if width_of(svg) * SMALLEST > WIDE:
        svg = min(svg, drawn(graphviz.dot_source(trace, shot, "TB"), shot), key=width_of)
    alt = html.escape(alt_text(shot), quote=True)
    return f'<svg role="img" aria-label="{alt}"' + svg[len("<svg") :]


def drawn(source, shot):
    dot = shutil.which("dot")
    if dot is None:
        raise HandoutError("dot not found; install the graphviz package")
    done = subprocess.run([dot, "-Tsvg"], input=source, capture_output=True, text=True)
    if done.returncode != 0 or "<svg" not in done.stdout:
        raise HandoutError(f"dot could not draw {shot.title}: {done.stderr.strip()}")
    return done.stdout[done.stdout.index("<svg") :]


def width_of(svg):
    """An SVG's width, in points, as Graphviz writes it."""
    return float(re.search(r'<svg\b[^>]*?\bwidth="([\d.]+)pt"', svg).group(1))


def alt_text(shot):
    """What a picture shows, in words: each frame's variables and values, then the heap."""
    said = [shot.title + "."]
    for frame in shot.frames:
        for scope in frame["scopes"]:
            if not scope["locals"]:
                continue
            where = frame["function"] + (", a block as it ended" if scope.get("left") else "")
            values = [
                f"{local['name']}, {local.get('type', '')}: {model.shown(local)}"
                for local in scope["locals"]
            ]
            said.append(f"{where}: " + "; ".join(values) + ".")
    for block in shot.heap:
        said.append(f"On the heap, {model.block_words(block)}: {model.shown(block)}.")
    return " ".join(said)


def fill_in_alt(item, tables):
    """The diagram to fill in, in words: its boxes and their blank cells."""
    said = [f"Boxes to fill in for {item['name']}."]
    for title, found in tables:
        cells = [f"{name} ({type_name})" if name else type_name for name, type_name, *_ in found]
        said.append(f"{title}: " + ", ".join(cells) + ".")
    return " ".join(said)


def listing(code, numbers):
    """The code's lines, each after its number (where it has one), as HTML."""
    lines = code.rstrip().splitlines()
    width = len(str(max(number or 0 for number in numbers)))
    return "\n".join(
        f'<span class="number">{str(number or "").rjust(width)}</span>  {html.escape(line)}'
        for number, line in zip(numbers, lines)
    )


def page(items):
    e = html.escape
    parts = [
        "<!DOCTYPE html>",
        "<!-- Generated by tools/handout/make.py: do not edit by hand; run it again instead. -->",
        '<html lang="en"><head><meta charset="utf-8"><title>Pointers practice: the handout</title>',
        f"<style>{STYLE}</style></head><body><main>",
    ]
    for item in items:
        snapshot_of(item)  # each trace read once, before the threads
    # libclang parses with Python's lock released: the questions side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for item, asks in zip(items, pool.map(question_boxes, items)):
            item["asks"] = asks
    for number, item in enumerate(items):
        _, shot = snapshot_of(item)
        first = ' class="first"' if number == 0 else ""
        heading = "<h1>Pointers practice: the handout</h1>" if number == 0 else ""
        parts.append(
            f"<section{first}>{heading}<h2>{e(item['title'])}</h2>"
            + "".join(
                f'<p class="file">{e(label)}:</p><pre>{listing(code, numbers)}</pre>'
                for label, code, numbers in item["code"]
            )
            + f'<p class="question">Predict: {item["question"]}</p>'
            f"{fill_in(item, shot)}</section>"
        )
    parts.append("<section><h1>Answers</h1>")
    for item in items:
        trace, shot = snapshot_of(item)
        svg = picture(trace, shot)
        wide = " wide" if width_of(svg) * SMALLEST > NARROW else ""
        parts.append(
            f'<div class="answer{wide}"><h2>Answer: {e(item["title"])}</h2>'
            f'<p class="question">Predict: {item["question"]}</p>{item["answer"]}'
            f'<figure aria-label="Memory of {e(item["name"])}, filled in: {e(shot.title)}">'
            f'<p class="figure-top">Memory of {e(item["name"])}, filled in:</p>'
            f'<p class="moment">As the program left it: {e(shot.title)}.</p>'
            f'{svg}<figcaption>{e(item["title"])}: drawn from the '
            "program itself, run under gdb.</figcaption></figure></div>"
        )
    parts.append("</section></main></body></html>")
    return "\n".join(parts) + "\n"


def print_pdf(html_path, out):
    chromium = shutil.which("chromium")
    if chromium is None:
        raise HandoutError("chromium not found; install the chromium package")
    with tempfile.TemporaryDirectory() as profile:
        command = [
            chromium,
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            f"--user-data-dir={profile}",
            "--no-pdf-header-footer",
            "--print-to-pdf-no-header",
            f"--print-to-pdf={out}",
            html_path.as_uri(),
        ]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium will not start as root without it
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if not out.is_file() or out.stat().st_size == 0:
        last = (done.stderr.strip().splitlines() or ["no message"])[-1]
        raise HandoutError(f"chromium printed no PDF: {last}")


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    as_html = bool(argv) and argv[0] == "--html"
    args = argv[1:] if as_html else argv
    if len(args) != 1 or args[0].startswith("-"):
        print("make.py: give one OUT file (see --help)", file=sys.stderr)
        return 1
    out = Path(args[0]).resolve()
    if not out.parent.is_dir():
        print(f"make.py: no folder {out.parent} to write {out.name} in", file=sys.stderr)
        return 1
    try:
        if not as_html and shutil.which("chromium") is None:  # before the work, not after
            raise HandoutError("chromium not found; install the chromium package")
        text = page(readme_problems() + next_steps())
        if as_html:
            out.write_text(text)
        else:
            out.unlink(missing_ok=True)  # so that an old one is not taken for the new
            with tempfile.TemporaryDirectory() as folder:
                html_path = Path(folder, "handout.html")
                html_path.write_text(text)
                print_pdf(html_path, out)
    except (HandoutError, model.TraceError, OSError, subprocess.TimeoutExpired) as error:
        print(f"make.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
