"""What the README tells a new user to type and what it says the command prints, against a new
machine and the command: README_TEST BANDKEY README."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

BANDKEY, README = sys.argv[1:3]


def readme():
    with open(README, encoding="utf-8") as source:
        return source.read()


class Readme(unittest.TestCase):
    def test_no_command_needs_sudo(self):
        # A new machine may have no sudo, and root needs none: a command that begins with it
        # fails there. The README says where sudo goes instead.
        blocks = re.findall(r"^```sh\n(.*?)^```", readme(), re.S | re.M)
        self.assertTrue(blocks)
        for block in blocks:
            for line in block.split("\n"):
                with self.subTest(line=line):
                    self.assertNotRegex(line, r"^\s*sudo\s")

    def test_the_escapes_it_names_are_the_ones_printed(self):
        # A file named with each control character, which is no image: its failure line names
        # it as the command escapes it, and the README's rule says that form.
        rule = re.search(r"control\s+characters in names are shown escaped in every message "
                         r"\(([^)]*)\)", readme())
        self.assertIsNotNone(rule, "the README's escaping rule is not where it was")
        rule = " ".join(rule.group(1).split())
        # Each character, and what the README's rule names it by if the command prints it so.
        cases = [("\n", "\\n"), ("\r", "\\r"), ("\t", "\\t"), ("\x01", "\\xHH"),
                 ("\x1b", "\\xHH"), ("\x7f", "\\xHH")]
        with tempfile.TemporaryDirectory() as folder:
            for character, named in cases:
                with self.subTest(character=repr(character)):
                    name = os.path.join(folder, f"a{character}b.png")
                    with open(name, "w") as out:
                        out.write("not a picture")
                    done = subprocess.run([BANDKEY, "render", name, "-o",
                                           os.path.join(folder, "out.png")],
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    shown = re.search(r"a(\\\S+?)b\.png: ", done.stderr)
                    self.assertIsNotNone(shown, done.stderr)
                    shown = shown.group(1)
                    self.assertEqual(re.sub(r"^\\x[0-9a-f]{2}$", r"\\xHH", shown), named,
                                     f"the command prints {shown}")
                    self.assertIn(f"`{named}`", rule)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
