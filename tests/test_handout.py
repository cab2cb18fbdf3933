#!/usr/bin/env python3
# The printable handout's PDF, made by its CMake target, read back with poppler-utils.
"""Usage: test_handout.py BUILD_DIR

Builds the handout target in BUILD_DIR (tools/handout/make.py, printed by
headless Chromium), then reads BUILD_DIR/handout.pdf with pdftotext and
pdftoppm: a page per problem and per next step, in the lesson's order, each
with its whole program (compiled as read back), its question and its
diagram to fill in (no value written in it, what the question declares in
it); nothing pointing off its page; the answer pages after them, in the
same order, each picture at its diagram's moment; no picture cut across two
pages; no word under 8 pt; every figure's alt text; no blank page. And a
step-through page printed whole. Exits 77 (skipped) without chromium,
poppler-utils or python3-clang.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from handout import make  # noqa: E402

SKIP = 77
BUILD = None


def pdf_pages(pdf):
    text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True)
    return text.stdout.split("\f")[:-1]


def pdf_string(token):
    """A PDF string's text: (literal), or <hex> in UTF-16 with its byte order mark."""
    if token.startswith(b"<"):
        raw = bytes.fromhex(re.sub(rb"\s", b"", token[1:-1]).decode())
        return raw.decode("utf-16") if raw.startswith(b"\xfe\xff") else raw.decode("latin-1")
    body = re.sub(rb"\\([()\\])", rb"\1", token[1:-1])
    return body.decode("latin-1")


def flat(text):
    return re.sub(r"\s+", " ", text)


class Handout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pdf = BUILD / "handout.pdf"
        if cls.pdf.exists():
            cls.pdf.unlink()
        cls.built = subprocess.run(
            ["cmake", "--build", str(BUILD), "--target", "handout"], capture_output=True, text=True
        )
        cls.raw = pdf_pages(cls.pdf) if cls.pdf.exists() else []
        cls.pages = [flat(page) for page in cls.raw]
        cls.items = make.readme_problems() + make.next_steps()

    def test_the_target_writes_the_pdf(self):
        self.assertEqual(self.built.returncode, 0, self.built.stdout + self.built.stderr)
        self.assertTrue(self.pages)
        # The teacher's page names this very command and file.
        said = flat((ROOT / "docs" / "teachers.md").read_text())
        self.assertIn("`cmake --build build --target handout` (after the Quick start's build", said)
        self.assertIn("writes `build/handout.pdf`", said)
        self.assertEqual(self.pdf.name, "handout.pdf")

    def test_a_page_per_exercise_then_the_answers_in_order(self):
        titles = [item["title"] for item in self.items]
        pages = sorted(ROOT.glob("docs/next-steps/*.md"))
        steps = [page for page in pages if page.name != "README.md"]
        self.assertEqual(len(titles), 8 + len(steps), "the eight problems and every next step")
        self.assertTrue(self.pages[0].startswith("Pointers practice: the handout Problem ONE"))
        for number, item in enumerate(self.items):
            page = self.pages[number]
            with self.subTest(item["title"]):
                self.assertIn(flat(item["title"]), page)
                for _, code, _ in item["code"]:
                    self.assertIn(flat(code.strip().splitlines()[0]), page)
                question = re.sub(r"<[^>]+>", "", item["question"]).replace("&lt;", "<")
                question = question.replace("&gt;", ">").replace("&amp;", "&")
                self.assertIn("Predict: " + flat(question), page)
                # The diagram's boxes are blank: no address or value of the run.
                self.assertNotRegex(page, r"0x[0-9a-f]{6,}")
                self.assertIn(f"Memory of {item['name']}, to fill in:", page)
        answers = " ".join(self.pages[len(self.items) :])
        self.assertTrue(self.pages[len(self.items)].startswith("Answers"))
        at = [answers.find(flat("Answer: " + title)) for title in titles]
        self.assertNotIn(-1, at)
        self.assertEqual(at, sorted(at), "the answers in the lesson's order")

    def test_each_diagram_to_fill_in_shows_every_variable(self):
        for number, item in enumerate(self.items):
            _, shot = make.snapshot_of(item)
            with self.subTest(item["title"]):
                for _, locals_ in make.boxes(shot):
                    for local in locals_:
                        self.assertRegex(self.pages[number], rf"\b{re.escape(local['name'])}\b")

    def test_each_diagram_holds_what_its_question_asks_about(self):
        """The question's own names, the call it asks about, the cell it reads."""
        cases = {
            "problem TWO": [r"\bq int \* ●"],  # int *q = pX;
            # (*p)[0]: s's characters, their indices over or beside their cells
            "problem FIVE": [r"0 1 2 3 4 s std::string|s std::string 0 1 2 3 4"],
            "the next step decay": [r"\bsum\b.*\btotal int\b", r"\bn std::size_t"],  # sum(a, 2)
            "the next step compare": [r"0 1 .*\ba int\[2\]|\ba int\[2\] 0 1"],  # int a[2]
            "the next step parameters": [r"swap_copies\b.*\ba int\b.*\bb int\b"],
            "the next step arrow": [r"\bcopy\.x int\b", r"\bcopy\.y int\b"],  # Point copy = *p;
            "the next step heap": [r"\bv std::unique_ptr<int> ●"],  # v = std::move(u)
            "the next step references": [r"\br const int & another name for"],
            "the next step copies": [r"\bBox::operator=.*\bthis\b", r"(on the heap: int.*){3}"],
        }
        diagrams = {}
        for number, item in enumerate(self.items):
            page = self.pages[number]
            diagrams[item["name"]] = page[page.find("to fill in:") : page.find("Write each value")]
        for name, patterns in cases.items():
            for pattern in patterns:
                with self.subTest(name, pattern=pattern):
                    self.assertRegex(diagrams[name], pattern)

    def test_answers_show_the_moment_the_diagram_asks_for(self):
        """The answer's picture is the diagram filled in: the same step of the run."""
        for number, item in enumerate(self.items):
            with self.subTest(item["title"]):
                asked = re.search(
                    rf"Memory of {item['name']}, to fill in: As the program left it: (.*?)\. ",
                    self.pages[number],
                )
                self.assertIsNotNone(asked, "the diagram says which step of the run it is")
                moment = asked.group(1)
                filled = f"Memory of {item['name']}, filled in: As the program left it: "
                answers = [page for page in self.pages[len(self.items) :] if filled in page]
                self.assertEqual(len(answers), 1)
                self.assertIn(filled + moment + ".", answers[0])
                # The picture's own title: drawn at that very step.
                after = answers[0].split(filled + moment + ".", 1)[1]
                self.assertTrue(after.lstrip().startswith(moment), after[:200])
                # Named by a line printed on the exercise's page, not by a step number.
                line = re.search(r"about to run line (\d+)$", moment)
                self.assertTrue(line or moment.endswith(", at its end"), moment)
                if line:
                    self.assertRegex(self.raw[number], rf"(?m)^\s*{line.group(1)}\s+\S")

    def test_each_page_stands_alone(self):
        """Nothing points off the page, and each program printed compiles as it is."""
        for number, page in enumerate(self.pages):
            with self.subTest(page=number + 1):
                self.assertNotRegex(page, r"(?i)\b(above|below|as before|earlier)\b")
        programs = []
        for number, item in enumerate(self.items):
            lines = self.raw[number].splitlines()
            # A program runs from the line naming it ("next-steps/null.cpp:") to the next
            # such line, or to the question.
            starts = [n for n, line in enumerate(lines) if re.search(r"(\.cpp|own):$", line)]
            question = next(n for n, line in enumerate(lines) if line.startswith("Predict:"))
            with self.subTest(item["title"]):
                self.assertTrue(starts, "the page names its program")
            for start, end in zip(starts, starts[1:] + [question]):
                # Each line after its number: no line of C++ here starts with a digit.
                code = "\n".join(
                    re.sub(r"^\s*\d+(\s|$)", "", line) for line in lines[start + 1 : end]
                )
                programs.append((item["title"], lines[start], code))
        # Compiled side by side, a few at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            done = pool.map(
                lambda code: subprocess.run(
                    ["c++", "-std=c++17", "-fsyntax-only", "-x", "c++", "-"],
                    input=code,
                    capture_output=True,
                    text=True,
                ),
                [code for _, _, code in programs],
            )
            for (title, label, _), compiled in zip(programs, done):
                with self.subTest(title, program=label):
                    self.assertEqual(compiled.returncode, 0, compiled.stderr)

    def test_no_picture_cut_across_pages(self):
        """Each picture's first line and its caption under it are on one page."""
        for item in self.items:
            picture = make.picture(*make.snapshot_of(item))
            top = re.search(r"<text[^>]*>([^<]+)</text>", picture).group(1)
            for first, last in (
                (f"Memory of {item['name']}, to fill in:", f"End of {item['name']}'s diagram."),
                (flat(top), flat(f"{item['title']}: drawn from the program itself")),
            ):
                with self.subTest(item["title"], first=first):
                    # Found by its last line, which names the item: two pictures may begin
                    # with the same words ("main, at its last step (step 14, in main)").
                    pages = [n for n, page in enumerate(self.pages) if last in page]
                    self.assertEqual(len(pages), 1, last)
                    self.assertIn(first, self.pages[pages[0]])

    def test_all_text_prints_at_8_points_or_more(self):
        """Each word's height, from pdftotext -bbox, against the 18 pt title's."""
        boxes = subprocess.run(
            ["pdftotext", "-bbox", str(self.pdf), "-"], capture_output=True, text=True
        ).stdout
        words = []
        for number, page in enumerate(boxes.split("<page ")[1:]):
            for found in re.finditer(
                r'<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<', page
            ):
                words.append((float(found.group(2)) - float(found.group(1)), number + 1, found[3]))
        title = [height for height, page, word in words if page == 1 and word == "Pointers"]
        self.assertTrue(title, "the handout's 18 pt title")
        points = 18 / title[0]  # a word's height is its size times the font's ascent and descent
        small = [(round(height * points, 1), page, word) for height, page, word in words]
        small = [each for each in small if each[0] < 8]
        self.assertEqual(small, [], "(size in points, page, word)")

    def test_every_figure_has_alt_text(self):
        """Each Figure of the PDF's structure tree (Chromium tags it) has its /Alt."""
        data = self.pdf.read_bytes()
        figures = []
        for found in re.finditer(rb"/S /Figure\b", data):
            start = data.rfind(b" obj", 0, found.start())
            element = data[start : data.find(b"endobj", found.end())]
            alt = re.search(rb"/Alt\s*(\((?:\\.|[^\\)])*\)|<[0-9A-Fa-f\s]*>)", element)
            figures.append(pdf_string(alt.group(1)) if alt else "")
        # A diagram to fill in, its answer, and the answer's picture, for each item.
        self.assertEqual(len(figures), 3 * len(self.items), figures)
        self.assertNotIn("", figures)
        for item in self.items:
            _, shot = make.snapshot_of(item)
            with self.subTest(item["title"]):
                # Its words start with its title, and name each variable and heap block.
                words = [
                    f"{local['name']}, {local.get('type', '')}: "
                    for frame in shot.frames
                    for _, local in make.model.locals_of(frame)
                ]
                said = [
                    alt
                    for alt in figures
                    if alt.startswith(shot.title + ".")
                    and all(each in alt for each in words)
                    and alt.count("On the heap, ") == len(shot.heap)
                ]
                self.assertTrue(said, shot.title)

    def test_a_step_through_page_prints_whole(self):
        """Its print stylesheet: the whole source on paper, not the pane's part; no controls."""
        with tempfile.TemporaryDirectory() as folder:
            pdf = Path(folder, "page.pdf")
            make.print_pdf(ROOT / "docs" / "memory" / "step-through.html", pdf)
            text = flat(" ".join(pdf_pages(pdf)))
        for line in (ROOT / "main.cpp").read_text().splitlines():
            if line.strip():
                self.assertIn(flat(line.strip()), text)
        self.assertIn("In words", text)
        for control in ("First", "Previous", "Predict, then see"):
            self.assertNotIn(control, text)

    def test_refusals_are_one_line(self):
        script = ROOT / "tools" / "handout" / "make.py"
        only_chromium = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (only_chromium / "chromium").symlink_to(shutil.which("chromium"))
        for args, path, words in (
            ([], None, "make.py: give one OUT file (see --help)"),
            (["a.pdf", "b.pdf"], None, "make.py: give one OUT file (see --help)"),
            (["/nonexistent/h.pdf"], None, "make.py: no folder /nonexistent to write h.pdf in"),
            ([str(BUILD / "h.pdf")], "/nonexistent", "chromium not found; install the chromium"),
            ([str(BUILD / "h.pdf")], str(only_chromium), "dot not found; install the graphviz"),
        ):
            with self.subTest(args=args, path=path):
                env = dict(os.environ, PATH=path) if path else None
                done = subprocess.run(
                    [sys.executable, str(script), *args], capture_output=True, text=True, env=env
                )
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)
        help = subprocess.run(
            [sys.executable, str(script), "--help"], capture_output=True, text=True
        )
        self.assertEqual((help.returncode, help.stdout.split()[:2]), (0, ["usage:", "make.py"]))

    def test_no_blank_page(self):
        images = subprocess.run(
            ["pdftoppm", "-r", "8", "-gray", str(self.pdf)], capture_output=True
        ).stdout
        # pdftoppm writes one PGM after another to standard output: P5 W H 255, then pixels.
        pages = re.findall(rb"P5\s+(\d+)\s+(\d+)\s+255\s", images)
        self.assertEqual(len(pages), len(self.pages))
        at = 0
        for number, (width, height) in enumerate(pages):
            header = re.compile(rb"P5\s+\d+\s+\d+\s+255\s").match(images, at)
            size = int(width) * int(height)
            pixels = images[header.end() : header.end() + size]
            at = header.end() + size
            with self.subTest(page=number + 1):
                self.assertLess(min(pixels), 128, "something is printed on the page")


if __name__ == "__main__":
    missing = [
        f"{command} not found; install the {package} package"
        for command, package in (
            ("chromium", "chromium"),
            ("pdftotext", "poppler-utils"),
            ("pdftoppm", "poppler-utils"),
        )
        if shutil.which(command) is None
    ]
    if make.source.available():
        missing.append(make.source.available())
    if missing:
        print("skipped: " + "; ".join(missing))
        sys.exit(SKIP)
    BUILD = Path(sys.argv.pop(1)).resolve()
    unittest.main()
