"""bandkey's --help read with a few plain patterns of the tests' own, not the generator's parser,
so that an entry the generator misreads or drops is missed by what it made and fails a test."""

import re
import subprocess


def help_of(bandkey, *words):
    return subprocess.run([bandkey, *words, "--help"], capture_output=True, text=True,
                          check=True).stdout


def subcommands(bandkey):
    return re.findall(r"^  ([a-z]+) ", help_of(bandkey).split("Subcommands:\n", 1)[1], re.M)


def options_of(bandkey, *words):
    """Every option name in the first column of the help's tables, short and long."""
    names = []
    table = False
    for line in help_of(bandkey, *words).splitlines():
        # The tables run from their title to a blank line; the free text after them is not one.
        table = line in ("Positionals:", "Options:") or (table and line != "")
        match = re.match(r"  ((?:-\w,)?--?[\w-]+)", line)
        if table and match:
            names += match[1].split(",")
    return names
