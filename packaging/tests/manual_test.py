"""bandkey's manual page against the help it was made from: MANUAL_TEST BANDKEY PAGE GENERATOR.

The help is read here with a few plain patterns of its own, not the generator's parser, so that
an entry the generator misreads or drops is missed by the page and fails here.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import help_reading

BANDKEY, PAGE, GENERATOR = sys.argv[1:4]


def subcommands():
    return help_reading.subcommands(BANDKEY)


def options_of(*words):
    return help_reading.options_of(BANDKEY, *words)


def render(page, width=80, warnings=False):
    env = dict(os.environ, MANWIDTH=str(width), LANG="C.UTF-8")
    command = ["man"] + (["--warnings=w"] if warnings else []) + ["-l", page]
    return subprocess.run(command, capture_output=True, text=True, env=env)


def sections(text):
    """The rendered page by its headings (lines at the left margin)."""
    found, name = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace():
            name = line.strip()
            found[name] = []
        elif name:
            found[name].append(line)
    return found


class Rendering(unittest.TestCase):
    def test_man_and_groff_say_no_warning(self):
        for warnings in (False, True):
            with self.subTest(warnings=warnings):
                done = render(PAGE, warnings=warnings)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
        if not shutil.which("groff"):
            self.skipTest("no groff")
        done = subprocess.run(["groff", "-ww", "-z", "-man", "-Tutf8", PAGE],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_the_page_has_the_sections_of_a_manual(self):
        found = sections(render(PAGE).stdout)
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT",
                        "FILES", "SEE ALSO"):
            with self.subTest(heading=heading):
                self.assertIn(heading, found)
        self.assertIn("TMPDIR", "\n".join(found["ENVIRONMENT"]))
        self.assertIn("DISPLAY", "\n".join(found["ENVIRONMENT"]))
        self.assertIn("/usr/lib/bandkey/plug-ins/Bandkey.so", "\n".join(found["FILES"]))

    def test_nothing_of_the_building_machine_is_in_it(self):
        # The help's default worker count is the CPUs of whoever runs it.
        text = render(PAGE, width=200).stdout
        self.assertNotRegex(text, r"default: \d+, the CPUs")


class AgreementWithTheHelp(unittest.TestCase):
    """Every subcommand, and every option that its --help lists, has its entry in its section:
    an option added to the command without reaching the page fails here."""

    @classmethod
    def setUpClass(cls):
        # Wide, so that no entry is broken over lines.
        cls.sections = sections(render(PAGE, width=250).stdout)

    def entries(self, heading):
        """The option names at the head of the section's tagged paragraphs."""
        names = set()
        lines = self.sections.get(heading, [])
        # A tag at the paragraphs' margin with its text indented below it, not prose that
        # happens to start with an option.
        for line in lines:
            # A tag shorter than the indent (--wait) shares its line with its text, which
            # begins at the indent.
            short = re.match(r" {7}(-[\w-]*) +(?=\S)", line)
            if short and short.end() == 14:
                names.add(short.group(1))
        for line, below in zip(lines, lines[1:]):
            if re.match(r" {7}-", line) and re.match(r" {14}\S", below):
                head = re.split(r" (?=[A-Z])| \.\.\.", line.strip())[0]
                names.update(n.split(" ")[0] for n in head.split(", "))
        return names

    def test_each_subcommand_has_a_section(self):
        subs = subcommands()
        self.assertTrue(subs)
        for sub in subs:
            with self.subTest(sub=sub):
                self.assertIn(f"BANDKEY {sub.upper()}", self.sections)
        synopsis = "\n".join(self.sections["SYNOPSIS"])
        for sub in subs:
            with self.subTest(synopsis=sub):
                self.assertIn(f"bandkey {sub} ", synopsis)

    def test_each_option_of_each_subcommand_is_in_its_section(self):
        for sub in subcommands():
            entries = self.entries(f"BANDKEY {sub.upper()}")
            for option in options_of(sub):
                with self.subTest(sub=sub, option=option):
                    self.assertIn(option, entries)

    def test_the_options_before_a_subcommand_are_in_the_description(self):
        entries = self.entries("DESCRIPTION")
        for option in options_of():
            with self.subTest(option=option):
                self.assertIn(option, entries)


FIXTURE_HELP = r"""\
.fake: a line that roff would take for a request. Backslash \n stays.
Usage: fake [OPTIONS] [SUBCOMMAND]

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  run                         'quoted first, a request to roff
"""

FIXTURE_RUN = r"""\
'Run it, quoted first.
Usage: fake run [OPTIONS] input

Positionals:
  input TEXT REQUIRED         The file

Options:
  --dry-run                   Say what would be done
  --a-very-long-option-name TEXT:{one,two}=one
                              Which one
  --to TEXT ... Needs: --dry-run Excludes: --a-very-long-option-name
                              Where to

Notes:
  .starts with a dot, and 'this one

  'starts with a quote, and ends with a backslash \

    art |   \__/   |
"""


class Escaping(unittest.TestCase):
    """A help whose text roff would read as requests, escapes or hyphens comes out as written."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        for name, text in (("top", FIXTURE_HELP), ("run", FIXTURE_RUN)):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                out.write(text)
        fake = os.path.join(folder, "fake")
        with open(fake, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\n[ "$1" = --help ] && exec cat {folder}/top\n'
                      f'exec cat {folder}/run\n')
        os.chmod(fake, 0o755)
        cls.page = os.path.join(folder, "fake.1")
        subprocess.run([sys.executable, GENERATOR, fake, "0.1", "--man", cls.page], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_it_renders_without_warnings(self):
        done = render(self.page, warnings=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_the_text_comes_out_as_written(self):
        text = render(self.page, width=250).stdout
        for written in (".fake: a line that roff would take for a request. Backslash \\n stays",
                        "'Run it, quoted first.",
                        ".starts with a dot, and 'this one",
                        "'starts with a quote, and ends with a backslash \\",
                        "art |   \\__/   |",
                        "--dry-run", "--a-very-long-option-name TEXT:{one,two}=one"):
            with self.subTest(written=written):
                self.assertIn(written, text)

    def test_hyphens_of_option_names_are_minus_signs(self):
        with open(self.page, encoding="utf-8") as page:
            source = page.read()
        self.assertIn(r"\-\-dry\-run", source)
        self.assertNotRegex(source, r"(?<!\\)-dry")

    def test_an_entry_as_wide_as_the_column_keeps_its_conditions(self):
        sections_ = sections(render(self.page, width=250).stdout)
        body = "\n".join(sections_["BANDKEY RUN"])
        self.assertRegex(body, r"--to TEXT \.\.\.\n +Where to\. Needs --dry-run\. "
                               r"Not with --a-very-long-option-name\.")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
