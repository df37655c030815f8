"""bandkey's bash completion, sourced into a plain bash and called as readline calls it:
COMPLETION_TEST BANDKEY SCRIPT. The options it offers are checked against --help, read here with
patterns of its own."""

import os
import subprocess
import sys
import tempfile
import unittest

import help_reading

BANDKEY, SCRIPT = sys.argv[1:3]

CHANNELS = ["luminance", "red", "green", "blue", "alpha"]
FILES = ["a.png", "b.exr", "shots"]
# Hidden ones beside them, in the folder and in shots/, offered only once a dot is typed.
HIDDEN = [".profile", ".cache", "shots/.keep"]


def subcommands():
    return help_reading.subcommands(BANDKEY)


def options_of(*words):
    return help_reading.options_of(BANDKEY, *words)


def complete(words, folder):
    """What the completion offers for WORDS, the last being the word under the cursor."""
    # Without the bash-completion package, as a plain shell has it.
    program = ('. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
               '_bandkey; printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", SCRIPT,
                           *words], capture_output=True, text=True, cwd=folder,
                          env={"PATH": os.environ["PATH"], "HOME": folder})
    if done.returncode != 0 or done.stderr:
        raise AssertionError(f"{words}: {done.returncode} {done.stderr}")
    return sorted(line for line in done.stdout.split("\n") if line)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for name in FILES[:2]:
            open(os.path.join(cls.folder.name, name), "w").close()
        os.mkdir(os.path.join(cls.folder.name, FILES[2]))
        os.mkdir(os.path.join(cls.folder.name, HIDDEN[1]))
        for name in (HIDDEN[0], HIDDEN[2], "shots/c.png"):
            open(os.path.join(cls.folder.name, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, cases):
        for words, expected in cases:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(complete(words, self.folder.name), sorted(expected))

    def test_words_and_values(self):
        self.check([
            (["bandkey", ""], subcommands()),
            (["bandkey", "ren"], ["render"]),
            (["bandkey", "--module", "Bandkey.so", "h"], ["histogram"]),
            (["bandkey", "render", "--ch"], ["--channel"]),
            (["bandkey", "render", "--channel", ""], CHANNELS),
            (["bandkey", "render", "--channel", "g"], ["green"]),
            # readline splits --channel=g at the '='.
            (["bandkey", "render", "--channel", "=", ""], CHANNELS),
            (["bandkey", "render", "--channel", "=", "b"], ["blue"]),
            (["bandkey", "histogram", "--format", ""], ["csv", "json"]),
            (["bandkey", "render", "--histogram-format", ""], ["csv", "json"]),
            (["bandkey", "render", "--compression", ""],
             ["fast", "small", "none"] + [str(n) for n in range(10)]),
            (["bandkey", "render", "--depth", ""], ["8", "16"]),
            (["bandkey", "preview", "--proxy", ""], ["auto", "always", "never"]),
            (["bandkey", "drag", "--grab", "b"], ["black-point", "black-softness", "band"]),
            # A number or a form of its own: nothing to offer, and no file names either.
            (["bandkey", "render", "--black-point", ""], []),
            (["bandkey", "render", "--shard", ""], []),
            (["bandkey", "render", "--format", ""], []),
            # A flag takes no value: what follows it is the next argument.
            (["bandkey", "render", "--invert", "--q"], ["--quiet"]),
            (["bandkey", "render", "-o", "out.png", "--in"], ["--invert"]),
        ])

    def test_file_arguments_offer_the_folders_files(self):
        self.check([
            (["bandkey", "render", ""], FILES),
            (["bandkey", "render", "a"], ["a.png"]),
            (["bandkey", "render", "--channel", "red", "b"], ["b.exr"]),
            (["bandkey", "render", "a.png", "-o", ""], FILES),
            (["bandkey", "render", "a.png", "--output", "s"], ["shots"]),
            (["bandkey", "control", "--input", ""], FILES),
            (["bandkey", "--module", ""], FILES),
            (["bandkey", "preview", ""], FILES),
        ])

    def test_hidden_files_only_once_a_dot_is_typed(self):
        # Without bash-completion's _filedir, as a plain shell has it; a dot typed offers the
        # folder and its parent too, as bash's own file name completion does.
        dotted = [".", "..", ".profile", ".cache"]
        self.check([
            (["bandkey", "render", "-o", "shots/"], ["shots/c.png"]),
            (["bandkey", "render", "a.png", "-o", "."], dotted),
            (["bandkey", "render", "a.png", "-o", ".p"], [".profile"]),
            (["bandkey", "render", "a.png", "-o", "shots/."],
             ["shots/.", "shots/..", "shots/.keep"]),
            (["bandkey", "render", "shots/"], ["shots/c.png"]),
            (["bandkey", "render", "."], dotted),
            (["bandkey", "--module", "."], dotted),
        ])

    def test_values_that_are_no_file_offer_nothing(self):
        # A point, a layer's or a part's name, the scheduler's words: typed, never a file.
        self.check([
            (["bandkey", "drag", "--from", ""], []),
            (["bandkey", "drag", "--from", "10,20", "--to", ""], []),
            (["bandkey", "drag", "--to", "a"], []),
            (["bandkey", "render", "--layer", ""], []),
            (["bandkey", "histogram", "--part", "a"], []),
            (["bandkey", "preview", "--layer", "=", ""], []),
            (["bandkey", "submit", "--partition", ""], []),
            (["bandkey", "submit", "--time", ""], []),
            # The same subcommands still offer files where a file goes.
            (["bandkey", "render", "--layer", "diffuse", ""], FILES),
            (["bandkey", "submit", "--status", ""], FILES),
            (["bandkey", "render", "a.png", "--matte", "s"], ["shots"]),
        ])

    def test_a_subcommand_without_arguments_offers_no_files(self):
        self.check([(["bandkey", "describe", ""], []), (["bandkey", "", ], subcommands())])

    def test_each_subcommand_offers_exactly_its_options(self):
        for sub in [""] + subcommands():
            words = ["bandkey"] + ([sub] if sub else [])
            with self.subTest(sub=sub):
                self.assertEqual(complete(words + ["-"], self.folder.name),
                                 sorted(options_of(*words[1:])))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
