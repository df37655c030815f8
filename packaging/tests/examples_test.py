"""The recipes of docs/examples.txt against what is made of them and what they call:
EXAMPLES_TEST BANDKEY PAGE GENERATOR EXAMPLES README.

The README's block must be what the generator makes of the file, the page must show each recipe
in its EXAMPLES, and each recipe's subcommand and options must be in bandkey's help (read with
the tests' own patterns), so that a recipe left behind by a renamed option fails here."""

import importlib.util
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

import help_reading

BANDKEY, PAGE, GENERATOR, EXAMPLES, README = sys.argv[1:6]


def generator():
    spec = importlib.util.spec_from_file_location("help_to_docs", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def recipes():
    """(command as one line, what it does) of each recipe, read here with a pattern of our own."""
    with open(EXAMPLES, encoding="utf-8") as source:
        text = "\n".join(line for line in source.read().split("\n")
                         if not line.startswith("##"))
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        *command, says = block.split("\n")
        found.append((" ".join(line.rstrip("\\").strip() for line in command), says[2:]))
    return found


class Recipes(unittest.TestCase):
    def test_the_readme_block_is_made_from_the_file(self):
        with open(README, encoding="utf-8") as source:
            readme = source.read()
        made = generator().readme_with(readme, generator().read_examples(EXAMPLES))
        self.assertEqual(readme, made, "the README's recipes are not docs/examples.txt's: run "
                         "packaging/help-to-docs.py --examples docs/examples.txt --readme "
                         "README.md")

    def test_the_readme_holds_every_recipe(self):
        # Read apart from the generator, which could drop a recipe from both file and block.
        with open(README, encoding="utf-8") as source:
            block = source.read().split("```sh\n")
        block = next(b for b in block[1:] if b.startswith("bandkey describe")).split("```")[0]
        commands, comments = [], []
        for line in block.replace("\\\n", " ").split("\n"):
            command, _, comment = line.partition(" # ")
            if line.lstrip().startswith("# "):
                command, comment = "", line.lstrip()[2:]
            if command.strip():
                commands.append(" ".join(command.split()))
            if comment:
                comments.append(comment)
        self.assertEqual(commands, [" ".join(c.split()) for c, _ in recipes()])
        self.assertEqual(comments, [says for _, says in recipes()])

    def test_the_page_shows_every_recipe_in_its_examples(self):
        env = dict(os.environ, MANWIDTH="250", LANG="C.UTF-8")
        text = subprocess.run(["man", "-l", PAGE], capture_output=True, text=True, env=env,
                              check=True).stdout
        self.assertTrue("\nEXAMPLES\n" in text, "the page has no EXAMPLES section")
        examples = text.split("\nEXAMPLES\n", 1)[1]
        examples = examples[:re.search(r"\n\S", examples).start()]
        # A command's continued lines are shown as typed, each ending in a backslash.
        flat = " ".join(examples.split()).replace(" \\ ", " ")
        for command, says in recipes():
            with self.subTest(command=command):
                self.assertIn(command, flat)
                self.assertIn(says[:1].upper() + says[1:], flat)

    def test_each_recipe_calls_what_the_help_lists(self):
        subs = help_reading.subcommands(BANDKEY)
        before = help_reading.options_of(BANDKEY)
        for command, _ in recipes():
            with self.subTest(command=command):
                words = shlex.split(command)
                self.assertEqual(words[0], "bandkey")
                self.assertIn(words[1], subs)
                known = help_reading.options_of(BANDKEY, words[1]) + before
                for word in words[2:]:
                    if word.startswith("-") and word != "-":
                        self.assertIn(word.split("=")[0], known)

    def test_the_help_ends_with_one_of_the_recipes(self):
        last = help_reading.help_of(BANDKEY).rstrip("\n").split("\n")[-1]
        self.assertRegex(last, r"^Example: bandkey ")
        shown = re.sub(r"\s{2,}\(.*\)$", "", last.removeprefix("Example: "))
        self.assertIn(shown, [command for command, _ in recipes()])
        # The command's own, not each subcommand's (CLI11 hands a footer down to those added
        # after it), whose manual sections would show it.
        for sub in help_reading.subcommands(BANDKEY):
            with self.subTest(sub=sub):
                self.assertNotIn(last, help_reading.help_of(BANDKEY, sub))


class Reading(unittest.TestCase):
    """A file or README that is not as the generator needs it is said, not misread."""

    def test_malformed_recipes_are_refused(self):
        cases = [
            ("no comment", "bandkey describe\n"),
            ("comment first", "# what\nbandkey describe\n"),
            ("a continued line without its backslash", "bandkey render a.png\n  -o b.png\n# x\n"),
            ("a last line continued", "bandkey render a.png \\\n# x\n"),
            ("nothing", "## only a note\n"),
        ]
        for name, text in cases:
            with self.subTest(case=name), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write(text)
                f.flush()
                with self.assertRaises(ValueError):
                    generator().read_examples(f.name)

    def test_a_readme_without_its_block_is_refused(self):
        made = generator()
        recipes_ = made.read_examples(EXAMPLES)
        for readme in ("no block", made.README_BEGIN, made.README_END + "\n" + made.README_BEGIN,
                       made.README_BEGIN + "\n" + made.README_BEGIN + "\n" + made.README_END):
            with self.subTest(readme=readme):
                with self.assertRaises(ValueError):
                    made.readme_with(readme, recipes_)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
