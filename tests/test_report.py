#!/usr/bin/env python3
"""Black-box tests of pointers-practice: run the built program, check what it
prints and how it ends.

Usage: test_report.py PROGRAM [TestClass ...]
"""

import errno
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import tty
import unittest
from pathlib import Path

PROGRAM = ""  # the binary under test, from the command line
TESTS = Path(__file__).parent
GOLDEN = (TESTS / "report.txt").read_bytes()
README = TESTS.parent / "README.md"
SOURCE = TESTS.parent / "main.cpp"

# Lines 4 and 19 show addresses of locals, whose digits change from run to run.
ADDRESS = re.compile(r"0x[1-9a-f][0-9a-f]*")


def report_lines(output):
    """The output split at each newline, with well-formed addresses masked.

    A final newline leaves an empty last item, so a missing one shows up too.
    """
    lines = output.decode("utf-8", "backslashreplace").split("\n")
    return ["<address>" if ADDRESS.fullmatch(line) else line for line in lines]


def is_run_of(part, whole):
    """Whether the list `part` stands in the list `whole`, item for item."""
    return bool(part) and any(
        whole[start : start + len(part)] == part for start in range(len(whole) - len(part) + 1)
    )


def run(*args, **kwargs):
    """Run the program with nothing on stdin, capturing stdout and stderr."""
    options = {
        "stdin": subprocess.DEVNULL,
        "stdout": subprocess.PIPE,
        "stderr": subprocess.PIPE,
        "timeout": 30,
        "check": False,
    }
    options.update(kwargs)
    return subprocess.run([PROGRAM, *args], **options)


class ReportTestCase(unittest.TestCase):
    maxDiff = None

    def assertReport(self, output):
        self.assertEqual(report_lines(output), report_lines(GOLDEN))


class Report(ReportTestCase):
    """The whole report, line by line, against the golden copy."""

    def test_report_exit_status_and_silent_stderr(self):
        result = run()
        self.assertReport(result.stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_golden_copy_is_thirty_lines_of_plain_text(self):
        # Guards the fixture itself: every check above leans on it.
        self.assertEqual(GOLDEN.count(b"\n"), 30)
        self.assertTrue(GOLDEN.endswith(b"\n"))
        self.assertNotIn(b"\r", GOLDEN)


# One line of `strace -xx` output: write(fd, "\x..\x..", count) = written
TRACED_WRITE = re.compile(r'write\((\d+), "((?:\\x[0-9a-f]{2})*)", (\d+)\) += (\d+)')


class Flushing(unittest.TestCase):
    """Each line leaves the program as it is written."""

    def test_one_write_per_line_to_a_pipe(self):
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "this test needs strace (apt-get install strace)")
        # LeakSanitizer, in a sanitizer build, refuses to run under ptrace.
        asan = os.environ.get("ASAN_OPTIONS")
        env = dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp, "writes")
            result = subprocess.run(
                [
                    strace,
                    "-qq",
                    "-e",
                    "signal=none",
                    "-e",
                    "trace=write,writev,pwrite64,pwritev",
                    "-xx",
                    "-s",
                    "65536",
                    "-o",
                    str(log),
                    PROGRAM,
                ],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=env,
                timeout=30,
                check=False,
            )
            trace = log.read_text().splitlines()
        self.assertEqual(result.returncode, 0, result.stderr)

        writes = []
        for call in trace:
            match = TRACED_WRITE.fullmatch(call)
            self.assertIsNotNone(match, f"unexpected system call: {call}")
            # A sanitizer's runtime writes to descriptors of its own.
            if match[1] == "1":
                data = bytes.fromhex(match[2].replace("\\x", ""))
                writes.append((data, int(match[4])))

        lines = result.stdout.splitlines(keepends=True)
        self.assertEqual(len(lines), 30)
        # A pipe is block-buffered, so the title, which ends in its own "\n"
        # and no flush, goes out with the first std::endl: the empty line.
        chunks = [lines[0] + lines[1], *lines[2:]]
        self.assertEqual(writes, [(chunk, len(chunk)) for chunk in chunks])


def run_on_terminal():
    """Run the program with a terminal as stdout; return (stdout, result)."""
    controller, terminal = pty.openpty()
    tty.setraw(terminal)  # pass bytes through untouched: no "\n" to "\r\n"
    with subprocess.Popen(
        [PROGRAM], stdin=subprocess.DEVNULL, stdout=terminal, stderr=subprocess.PIPE
    ) as process:
        os.close(terminal)
        output = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # EIO: the program has ended and let go of the terminal
                break
            if not chunk:
                break
            output += chunk
        _, stderr = process.communicate(timeout=30)
    os.close(controller)
    return output, subprocess.CompletedProcess(process.args, process.returncode, None, stderr)


def run_to_file():
    """Run the program with a regular file as stdout; return (stdout, result)."""
    with tempfile.TemporaryFile() as file:
        result = run(stdout=file)
        file.seek(0)
        return file.read(), result


def run_with(*args, **kwargs):
    """Run the program with a pipe as stdout; return (stdout, result)."""
    result = run(*args, **kwargs)
    return result.stdout, result


class RunConditions(ReportTestCase):
    """Nothing the program is given or where its report goes changes the report."""

    CONDITIONS = [
        ("arguments", lambda: run_with("--help", "-v", "two words", "")),
        ("empty environment", lambda: run_with(env={})),
        ("standard input closed", lambda: run_with(preexec_fn=lambda: os.close(0))),
        ("output to a regular file", run_to_file),
        ("output to a terminal", run_on_terminal),
    ]

    def test_same_report_under_every_condition(self):
        for name, run_under in self.CONDITIONS:
            with self.subTest(name):
                output, result = run_under()
                self.assertReport(output)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)

    def test_the_c_library_reads_its_malloc_variables(self):
        # The manual page names MALLOC_TOP_PAD_ among the variables the C
        # library reads: malloc then asks the kernel for that much more.
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("AddressSanitizer's malloc is not the C library's")
        pad = 64 << 20

        def grown(env):
            result = subprocess.run(
                [shutil.which("strace"), "-qq", "-e", "trace=brk", PROGRAM],
                env=env,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=30,
                check=True,
            )
            self.assertReport(result.stdout)
            ends = [int(end, 16) for end in re.findall(rb"\) += (0x[0-9a-f]+)", result.stderr)]
            return max(ends) - min(ends)

        self.assertLess(grown({}), pad)
        self.assertGreaterEqual(grown({"MALLOC_TOP_PAD_": str(pad)}), pad)
        manual = (TESTS.parent / "packaging" / "pointers-practice.1").read_text()
        self.assertIn(".BR MALLOC_TOP_PAD_ ,", manual)


LOCALE_SOURCES = Path("/usr/share/i18n/locales/de_DE")


class Locale(ReportTestCase):
    """The report never follows the user's locale, not even one that writes
    1.1 as 1,1."""

    def test_report_ignores_a_decimal_comma_locale(self):
        with tempfile.TemporaryDirectory() as locales:
            # Latin-1, not UTF-8: its small character map is made in a third
            # of the time, and the decimal comma is the same.
            subprocess.run(
                ["localedef", "-i", "de_DE", "-f", "ISO-8859-1", str(Path(locales, "de_DE"))],
                capture_output=True,
                check=True,
            )
            env = dict(os.environ, LOCPATH=locales, LANG="de_DE", LC_ALL="de_DE")
            # glibc's setlocale keeps a little memory for good, which a
            # sanitizer build of the probe would call a leak.
            asan = os.environ.get("ASAN_OPTIONS")
            probe_env = dict(env, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
            probe = subprocess.run(
                [os.environ["LOCALE_PROBE"]], capture_output=True, env=probe_env, check=True
            )
            self.assertEqual(probe.stdout, b"1,1\n", "the locale took effect")
            output, result = run_with(env=env)
        self.assertReport(output)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


def write_error(code):
    return f"pointers-practice: write error: {os.strerror(code)}\n".encode()


def run_failing(stdout, sigpipe, in_child=lambda: None):
    """Run the program with SIGPIPE set to `sigpipe` and the given stdout."""

    def setup():
        signal.signal(signal.SIGPIPE, sigpipe)
        in_child()

    return run(stdout=stdout, preexec_fn=setup)


def with_stdout_closed(sigpipe):
    return run_failing(subprocess.DEVNULL, sigpipe, lambda: os.close(1))


def with_full_disk(sigpipe):
    with open("/dev/full", "wb") as full:
        return run_failing(full, sigpipe)


def with_reader_gone(sigpipe):
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before the program starts
    try:
        return run_failing(write_end, sigpipe)
    finally:
        os.close(write_end)


def with_file_size_limit(sigpipe):
    # The limit falls inside problem ONE, so the first writes succeed.
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))

    with tempfile.TemporaryFile() as file:
        return run_failing(file, sigpipe, limit)


class WriteFailures(unittest.TestCase):
    """A report that cannot be written is never reported as a success."""

    FAILURES = [
        # name, run, SIGPIPE disposition, exit status, stderr
        ("standard output closed", with_stdout_closed, signal.SIG_DFL, 1, write_error(errno.EBADF)),
        ("disk full", with_full_disk, signal.SIG_DFL, 1, write_error(errno.ENOSPC)),
        (
            "file size limit reached mid-report",
            with_file_size_limit,
            signal.SIG_DFL,
            1,
            write_error(errno.EFBIG),
        ),
        (
            "reader gone, SIGPIPE ignored",
            with_reader_gone,
            signal.SIG_IGN,
            1,
            write_error(errno.EPIPE),
        ),
        (
            "reader gone, SIGPIPE at its default",
            with_reader_gone,
            signal.SIG_DFL,
            -signal.SIGPIPE,
            b"",
        ),
    ]

    def test_each_failure_ends_the_way_it_should(self):
        for name, run_under, sigpipe, status, stderr in self.FAILURES:
            with self.subTest(name):
                result = run_under(sigpipe)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr, stderr)


# A fenced block of the README: ```kind, its lines, then ```.
FENCED_BLOCK = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def section(page, title):
    """The section of a Markdown page under "## title", up to the next."""
    text = Path(page).read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start : end if end != -1 else None]


class Readme(ReportTestCase):
    """The README's report and code are the program's own."""

    def blocks(self, kind):
        return [
            body
            for block_kind, body in FENCED_BLOCK.findall(README.read_text())
            if block_kind == kind
        ]

    def test_text_blocks_are_runs_of_the_real_report(self):
        report = report_lines(run().stdout)[:-1]
        self.assertEqual(len(report), 30)
        shown = [report_lines(block.encode())[:-1] for block in self.blocks("text")]
        self.assertIn(report, shown, "the README shows the whole report")
        for lines in shown:
            with self.subTest(lines[0]):
                self.assertTrue(is_run_of(lines, report), "\n".join(lines))

    def test_contributing_names_each_folder_and_tool(self):
        """CONTRIBUTING.md's "The tree" has a line for each folder of the
        project's top level, and names each of tools/' entries."""
        tree = section(TESTS.parent / "CONTRIBUTING.md", "The tree")
        folders = [
            path.name
            for path in TESTS.parent.iterdir()
            if path.is_dir()
            and path.name not in (".git", "__pycache__")
            and not path.name.startswith("build")
            and not (path / "CMakeCache.txt").exists()
        ]
        self.assertIn(".ci", folders)
        for name in folders:
            with self.subTest(name):
                self.assertTrue(f"\n- `{name}/`" in tree, f"no line for {name}/")
        for entry in (TESTS.parent / "tools").iterdir():
            if entry.name != "__pycache__":
                with self.subTest(entry.name):
                    named = f"`{entry.name}`" in tree or f"`tools/{entry.name}/`" in tree
                    self.assertTrue(named, f"tools/{entry.name} is not named")

    def test_contributing_describes_each_test(self):
        """CONTRIBUTING.md's "The tests" names every test CTest runs."""
        described = section(TESTS.parent / "CONTRIBUTING.md", "The tests")
        listed = subprocess.run(
            ["ctest", "--test-dir", os.path.dirname(PROGRAM), "-N"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        names = re.findall(r"Test +#\d+: (\S+)", listed)
        self.assertIn("Report", names)
        for name in names:
            with self.subTest(name):
                self.assertTrue(f"`{name}`" in described, f"{name} is not described")

    def test_the_package_recommends_what_the_readme_says(self):
        # Recommended, not required: --no-install-recommends leaves them out.
        build = (TESTS.parent / "CMakeLists.txt").read_text()
        recommends = re.search(r'CPACK_DEBIAN_PACKAGE_RECOMMENDS "([^"]+)"', build)[1]
        said = " ".join(README.read_text().split())
        packages = [f"`{name}`" for name in recommends.split(", ")]
        words = ", ".join(packages[:-1]) + " and " + packages[-1]
        self.assertIn(f"recommends the {words} that the tracer", said)
        self.assertNotIn(f"brings the {words}", said)

    def test_cpp_blocks_stand_in_main_cpp(self):
        source = [line.strip() for line in SOURCE.read_text().splitlines()]
        blocks = self.blocks("cpp")
        self.assertTrue(blocks)
        for block in blocks:
            lines = [line.strip() for line in block.splitlines()]
            with self.subTest(lines[0]):
                self.assertTrue(is_run_of(lines, source), block)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if "Locale" in sys.argv and not LOCALE_SOURCES.exists():
        print("skipped: making a German locale needs the locales package")
        sys.exit(77)  # CTest's SKIP_RETURN_CODE
    unittest.main()
