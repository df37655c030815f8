#!/usr/bin/env python3
"""Writes bandkey's manual page and its bash completion from the command's own --help.

    help-to-docs.py BANDKEY VERSION --man bandkey.1 [--man-gz bandkey.1.gz] [--completion FILE]
                    [--examples docs/examples.txt]
    help-to-docs.py --examples docs/examples.txt --readme README.md

The recipes of docs/examples.txt become the page's EXAMPLES, and the README's block of them
(--readme rewrites it in place, the only part of the README this writes).

Both are made from what `bandkey --help` and `bandkey SUBCOMMAND --help` print (CLI11's layout:
a description, a usage line, then Positionals, Options and Subcommands tables and free text), so
that the manual and the completion never say other than the help. Standard library only: it
runs at build time with the system's python3.
"""

import argparse
import dataclasses
import gzip
import re
import subprocess
import sys

# The options whose bare TEXT is not a file's name, which the help's type cannot tell: a point
# of the control, a layer's or a part's name, a partition and a time limit of the scheduler.
# The completion offers nothing after them.
NOT_PATHS = {"--from", "--to", "--layer", "--part", "--partition", "--time"}

# CLI11 pads the first column of its tables to this width.
NAME_COLUMN = 30
TABLES = ("Positionals:", "Options:", "Subcommands:")


@dataclasses.dataclass
class Entry:
    names: list          # "-o", "--output"; a positional's or subcommand's name alone
    value: str           # the value's type as the help writes it ("TEXT", "INT:0-255"), or ""
    default: str
    required: bool
    repeated: bool
    needs: list
    excludes: list
    text: str

    def choices(self):
        """The fixed set of values the help lists for this option, or an empty list."""
        kind = self.value.partition(":")[2]
        braces = re.fullmatch(r"\{([^{}]*)\}", kind)
        if braces:
            return braces.group(1).split(",")
        if "|" in kind:
            values = []
            for word in kind.split("|"):
                numbers = re.fullmatch(r"(\d)-(\d)", word)
                if numbers:
                    values += [str(n) for n in range(int(numbers[1]), int(numbers[2]) + 1)]
                else:
                    values.append(word)
            return values
        # "...: black-point, white-point, band": a list of words ends the description.
        listed = re.search(r":\s+([a-z][a-z0-9-]*(?:,\s+[a-z][a-z0-9-]*)+)\s*$", self.text)
        if listed and self.value:
            return re.split(r",\s+", listed.group(1))
        return []

    def takes_file(self):
        # A bare TEXT is a path but for the few named below; a qualified one (TEXT:FRAMES,
        # TEXT:i/n) has a form of its own.
        return (self.value == "TEXT" and not self.choices()
                and not set(self.names) & NOT_PATHS)


@dataclasses.dataclass
class Help:
    description: str
    usage: str
    tables: dict         # table title -> [Entry]
    footer: list         # the free text after the tables, as printed


def parse_entry_name(column):
    """Splits a first column such as '-o,--output TEXT REQUIRED' or '--from TEXT Needs: --to'."""
    needs, excludes = [], []
    while True:
        match = re.search(r"\s+(Needs|Excludes):((?:\s+-[-\w]+)+)\s*$", column)
        if not match:
            break
        (needs if match[1] == "Needs" else excludes)[:0] = match[2].split()
        column = column[: match.start()]
    first, _, rest = column.partition(" ")
    rest = rest.strip()
    required = rest.endswith("REQUIRED")
    rest = rest.removesuffix("REQUIRED").strip()
    repeated = rest.endswith("...")
    rest = rest.removesuffix("...").strip()
    value, default = rest, ""
    # The default follows the last '=' outside braces ("TEXT:{a,b}=a", "INT:0-255=0").
    match = re.fullmatch(r"(.*?)=([^={}]*)", rest)
    if match:
        value, default = match[1], match[2]
    return Entry(first.split(","), value, default, required, repeated, needs, excludes, "")


def parse_help(text):
    lines = text.rstrip("\n").split("\n")
    at = 0
    description = []
    while at < len(lines) and not lines[at].startswith("Usage: "):
        description.append(lines[at].strip())
        at += 1
    if at == len(lines):
        raise ValueError("the help has no Usage: line")
    usage = lines[at].removeprefix("Usage: ").strip()
    at += 1
    tables = {}
    while True:
        while at < len(lines) and not lines[at].strip():
            at += 1
        if at == len(lines) or lines[at] not in TABLES:
            break
        title = lines[at]
        at += 1
        entries = []
        while at < len(lines) and lines[at].startswith("  "):
            line = lines[at]
            at += 1
            if line.startswith(" " * NAME_COLUMN) and entries:
                entries[-1].text = (entries[-1].text + " " + line.strip()).strip()
                continue
            # A first column as wide as the table's holds the line alone, its description on
            # the lines below; a narrower one is padded, its description beside it.
            continued = at < len(lines) and lines[at].startswith(" " * NAME_COLUMN)
            padded = line[:NAME_COLUMN].endswith("  ") or not continued
            fits = padded and len(line) > NAME_COLUMN and line[NAME_COLUMN - 1] == " "
            name, text = (line[:NAME_COLUMN], line[NAME_COLUMN:]) if fits else (line, "")
            entry = parse_entry_name(name.strip())
            entry.text = text.strip()
            entries.append(entry)
        tables[title] = entries
    footer = lines[at:]
    return Help(" ".join(d for d in description if d), usage, tables, footer)


def run_help(bandkey, *words):
    done = subprocess.run([bandkey, *words, "--help"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"help-to-docs: {bandkey} {' '.join(words)} --help failed with "
                 f"{done.returncode}: {done.stderr.strip()}")
    # What the machine that builds says of itself is not the manual's: the default workers are
    # this machine's CPUs when the help is printed.
    return re.sub(r"\(default: \d+, the CPUs", "(default: the CPUs", done.stdout)


# ---- roff -----------------------------------------------------------------------------------

def roff(text):
    """Text for a roff line: backslashes and hyphens escaped, no control character first."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def bold_options(text):
    """Escaped text with every option name in it set in bold."""
    out = roff(text)
    return re.sub(r"(?<![\w\\])((?:\\-){1,2}[a-z][a-z0-9]*(?:\\-[a-z0-9]+)*)", r"\\fB\1\\fR", out)


def option_tag(entry):
    names = ", ".join(f"\\fB{roff(n)}\\fR" for n in entry.names)
    if entry.value:
        value = entry.value
        if entry.default:
            value += "=" + entry.default
        names += f" \\fI{roff(value)}\\fR"
    if entry.repeated:
        names += " ..."
    return names


def option_text(entry):
    text = entry.text
    if text and text[-1] not in ".!?":
        text += "."
    notes = []
    if entry.required:
        notes.append("Required.")
    if entry.needs:
        notes.append("Needs " + ", ".join(entry.needs) + ".")
    if entry.excludes:
        notes.append("Not with " + ", ".join(entry.excludes) + ".")
    return " ".join([text] + notes).strip()


def footer_roff(lines):
    """The free text after the tables: a heading per 'Title:' line, prose filled, '- ' items as
    indented paragraphs and pictures (runs of spaces inside a line) kept as they are."""
    out = []
    prose = []
    art = []

    def flush_prose():
        if prose:
            out.append(".PP")
            out.append(bold_options(" ".join(prose)))
            prose.clear()

    def flush_art():
        if art:
            indent = min(len(a) - len(a.lstrip()) for a in art)
            out.extend([".PP", ".RS 2", ".nf"])
            out.extend(roff(a[indent:].rstrip()) or "\\&" for a in art)
            out.extend([".fi", ".RE"])
            art.clear()

    item_indent = None
    prose_indent = [0]
    for line in lines:
        stripped = line.strip()
        indent = len(line) - len(line.lstrip())
        if not stripped:
            flush_prose()
            flush_art()
            item_indent = None
            continue
        if indent == 0 and stripped.endswith(":") and len(stripped) < 60:
            flush_prose()
            flush_art()
            out.append(f".SS {roff(stripped[:-1])}")
            item_indent = None
            continue
        if re.search(r"\S {3,}\S", stripped) or (art and indent > 2 and not
                                                  stripped.startswith("- ")):
            flush_prose()
            art.append(line)
            item_indent = None
            continue
        flush_art()
        if stripped.startswith("- "):
            flush_prose()
            out.extend([".IP \\(bu 2"])
            prose_line = stripped[2:]
            out.append(bold_options(prose_line))
            item_indent = indent
            continue
        if item_indent is not None and indent > item_indent:
            out.append(bold_options(stripped))
            continue
        item_indent = None
        # A line further out than the paragraph's starts one of its own.
        if prose and indent != prose_indent[0]:
            flush_prose()
        if not prose:
            prose_indent[0] = indent
        prose.append(stripped)
    flush_prose()
    flush_art()
    return out


def table_roff(entries):
    out = []
    for entry in entries:
        out.append(".TP")
        out.append(option_tag(entry))
        out.append(bold_options(option_text(entry)) or "\\&")
    return out


ENVIRONMENT = [
    ("TMPDIR", "Where a private folder is made for an image read from the standard input or "
               "written to it; /tmp when it is not set."),
    ("DISPLAY", "The X server that bandkey preview opens its window on "
                "(or WAYLAND_DISPLAY; SDL_VIDEODRIVER chooses between them)."),
    ("OPENIMAGEIO_THREADS", "The threads of the image library's own pool; by default the CPUs "
                            "this process may use."),
]

# The frei0r plug-in, which has no help of its own to read: how the video hosts use it.
VIDEO_HOSTS = [
    ("The package installs /usr/lib/frei0r-1/bandkey.so, a frei0r filter that keys every frame "
     "of ffmpeg or MLT (melt, Kdenlive, Shotcut) through the same module as bandkey render, as "
     "render keys the same RGBA frame. It loads the module installed beside it, or the one "
     "BANDKEY_MODULE names."),
    ('ffmpeg -i plate.mov -vf "format=rgba,frei0r=bandkey:luminance|0.2|0.8|0.2|0.2|n" '
     "-c:v qtrle keyed.mov"),
    ("melt plate.mov -filter frei0r.bandkey black_point=0.2 white_point=0.8 "
     "-consumer avformat:keyed.mov vcodec=qtrle pix_fmt=argb an=1 mlt_image_format=rgba"),
    ("Its parameters, in the order ffmpeg takes them: channel (luminance, red, green, blue or "
     "alpha), black_point, white_point, black_softness and white_softness as 0-1, each taken as "
     "round(v x 255) of the key's 0-255, and invert (y or n). melt takes them by name or by "
     "index. ffmpeg 5.1 shears a frame whose width is not a multiple of 16 for any frei0r "
     "filter: pad it first (pad=ceil(iw/16)*16:ih) and crop it after. QuickTime Animation, PNG "
     "and FFV1 (bgra) keep the alpha exactly, ProRes 4444 within a code; H.264 drops it."),
]

EXIT_STATUS = [
    ("0", "Success."),
    ("1", "A failure: a file that cannot be read or written, a module that fails, an image "
          "that cannot be keyed. It is said on the standard error."),
    ("2", "A usage mistake: an unknown option, a value out of range, a missing argument."),
    ("128 + N", "Ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, "
                "SIGALRM); no temporary file is left behind."),
]


def manual(version, top, subs, recipes=()):
    name = top.description.removeprefix("bandkey:").strip().rstrip(".")
    out = [
        ".\\\" Made by packaging/help-to-docs.py from bandkey --help; edit the help, not this.",
        f'.TH BANDKEY 1 "" "bandkey {roff(version)}" "User Commands"',
        # Option names and paths read better whole than hyphenated at a line's end.
        ".nh",
        ".SH NAME",
        f"bandkey \\- {roff(name)}",
        ".SH SYNOPSIS",
        f".B bandkey\n{roff(top.usage.removeprefix('bandkey').strip())}",
    ]
    for sub, help_ in subs:
        out += [".br", f".B bandkey {roff(sub)}", roff(help_.usage.split(sub, 1)[1].strip())]
    out += [".SH DESCRIPTION", bold_options(name[:1].upper() + name[1:] + ".")]
    out += [".PP", "Options before the subcommand:"]
    out += table_roff(top.tables.get("Options:", []))
    for sub, help_ in subs:
        out += [f'.SH "BANDKEY {roff(sub.upper())}"', bold_options(help_.description),
                ".PP", f".B bandkey {roff(sub)}", roff(help_.usage.split(sub, 1)[1].strip())]
        if help_.tables.get("Positionals:"):
            out += [".SS Arguments"] + table_roff(help_.tables["Positionals:"])
        if help_.tables.get("Options:"):
            out += [".SS Options"] + table_roff(help_.tables["Options:"])
        out += footer_roff(help_.footer)
    if recipes:
        out += examples_roff(recipes)
    out += [".SH \"IN FFMPEG, KDENLIVE AND SHOTCUT\""]
    for i, text in enumerate(VIDEO_HOSTS):
        # The two command lines stand on their own, unfilled.
        out += [".PP", f".nf\n{roff(text)}\n.fi" if i in (1, 2) else roff(text)]
    out += [".SH EXIT STATUS"]
    for code, text in EXIT_STATUS:
        out += [".TP", f"\\fB{roff(code)}\\fR", roff(text)]
    out += [".SH ENVIRONMENT"]
    for variable, text in ENVIRONMENT:
        out += [".TP", f"\\fB{variable}\\fR", bold_options(text)]
    out += [".SH FILES", ".TP", "\\fI/usr/lib/bandkey/plug\\-ins/Bandkey.so\\fR",
            "The Bandkey effect module that bandkey loads when no \\fB\\-\\-module\\fR is "
            "given (found as \\fI../lib/bandkey/plug\\-ins\\fR from the folder of the command), "
            "with the platform library it needs beside it, "
            "\\fIlibbandkey_platform.so\\fR.",
            ".TP", "\\fI/usr/lib/frei0r\\-1/bandkey.so\\fR",
            "The frei0r filter for ffmpeg and MLT.",
            ".SH SEE ALSO",
            "\\fBoiiotool\\fR(1), \\fBparallel\\fR(1), \\fBffmpeg\\fR(1), \\fBmelt\\fR(1)"]
    return "\n".join(out) + "\n"


# ---- the recipes: the page's EXAMPLES and the README's block ----------------------------------

@dataclasses.dataclass
class Recipe:
    command: list        # its lines, the continued ones ending in a backslash
    says: str            # what it does, lower case first, no full stop


def read_examples(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    recipes = []
    for block in re.split(r"\n\s*\n", text):
        lines = [line.rstrip() for line in block.split("\n")
                 if line.strip() and not line.startswith("##")]
        if not lines:
            continue
        if len(lines) < 2 or not lines[-1].startswith("# ") or \
                any(line.startswith("#") for line in lines[:-1]):
            raise ValueError(f"{path}: a recipe is its command and one '# ' line after it: "
                             f"{lines}")
        command = lines[:-1]
        if any(not line.endswith("\\") for line in command[:-1]) or \
                command[-1].endswith("\\"):
            raise ValueError(f"{path}: a command's lines but its last end in \\: {command}")
        recipes.append(Recipe(lines[:-1], lines[-1][2:].strip()))
    if not recipes:
        raise ValueError(f"{path}: no recipe")
    return recipes


def examples_roff(recipes):
    out = [".SH EXAMPLES"]
    for recipe in recipes:
        says = recipe.says[:1].upper() + recipe.says[1:]
        if says[-1] not in ".!?":
            says += "."
        out += [".PP", bold_options(says), ".PP", ".RS 4", ".nf"]
        out += [roff(line) for line in recipe.command]
        out += [".fi", ".RE"]
    return out


# The README's recipes sit between these two lines; what is between them is written here.
README_BEGIN = ("<!-- The recipes, made from docs/examples.txt by packaging/help-to-docs.py "
                "--readme: edit that file. -->")
README_END = "<!-- The end of the recipes. -->"
# A recipe's comment stands in this column of the README's block, or two spaces after a
# command as long, or on a line of its own below a longer one.
COMMENT_COLUMN = 41
README_WIDTH = 100


def readme_block(recipes):
    lines = [README_BEGIN, "```sh"]
    for recipe in recipes:
        *first, last = recipe.command
        lines += first
        comment = "# " + recipe.says
        if not first and len(last) < COMMENT_COLUMN:
            lines.append(last.ljust(COMMENT_COLUMN) + comment)
        elif not first and len(last) + 2 + len(comment) <= README_WIDTH:
            lines.append(last + "  " + comment)
        else:
            lines += [last, " " * COMMENT_COLUMN + comment]
    return lines + ["```", README_END]


def readme_with(readme_text, recipes):
    """The README with its block of recipes made from RECIPES; ValueError without the block."""
    lines = readme_text.split("\n")
    if lines.count(README_BEGIN) != 1 or lines.count(README_END) != 1:
        raise ValueError(f"the README has no single block of recipes: a line {README_BEGIN} "
                         f"and, after it, a line {README_END}")
    begin, end = lines.index(README_BEGIN), lines.index(README_END)
    if end < begin:
        raise ValueError("the README's recipes end before they begin")
    return "\n".join(lines[:begin] + readme_block(recipes) + lines[end + 1:])


# ---- bash completion --------------------------------------------------------------------------

# The case pattern of the command before any subcommand.
EMPTY = '""'


def shell_words(words):
    return " ".join(words)


def completion(top, subs):
    names = [s for s, _ in subs]
    lines = [
        "# bash completion for bandkey: made by packaging/help-to-docs.py from bandkey --help.",
        "",
        "# Files and folders, with or without the bash-completion package. Without it, hidden",
        "# ones only once their dot is typed, as readline and _filedir offer them.",
        "_bandkey_files() {",
        "    if declare -F _filedir >/dev/null; then",
        "        _filedir",
        "    else",
        "        compopt -o filenames 2>/dev/null",
        "        local name",
        "        COMPREPLY=()",
        "        while IFS= read -r name; do",
        "            [[ ${name##*/} == .* && ${cur##*/} != .* ]] || COMPREPLY+=(\"$name\")",
        "        done < <(compgen -f -- \"$cur\")",
        "    fi",
        "}",
        "",
        "# What may follow OPTION ($2) of subcommand $1: 'words W...', 'files' or 'value'; nothing",
        "# for a flag.",
        "_bandkey_value() {",
        "    case $1 in",
    ]
    for sub, help_ in [("", top)] + list(subs):
        lines.append(f"    {sub or EMPTY})")
        lines.append("        case $2 in")
        for entry in help_.tables.get("Options:", []):
            if not entry.value:
                continue
            pattern = "|".join(entry.names)
            if entry.choices():
                what = "words " + shell_words(entry.choices())
            elif entry.takes_file():
                what = "files"
            else:
                what = "value"
            lines.append(f"            {pattern}) echo '{what}' ;;")
        lines += ["        esac ;;"]
    lines += ["    esac", "}", ""]
    lines += [
        "_bandkey() {",
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" cword=$COMP_CWORD",
        "    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}",
        "    COMPREPLY=()",
        "    # --option=value, which readline splits at the '='.",
        "    if [[ $cur == = ]]; then",
        "        cur=\"\"",
        "    elif [[ $prev == = ]] && ((cword > 1)); then",
        "        prev=${COMP_WORDS[cword - 2]}",
        "    else",
        "        [[ $cur == -*=* ]] && prev=${cur%%=*} cur=${cur#*=}",
        "    fi",
        "    local sub=\"\" i word",
        "    for ((i = 1; i < cword; i++)); do",
        "        word=${COMP_WORDS[i]}",
        "        case $word in",
        f"            {'|'.join(names)}) sub=$word; break ;;",
        "            -*=*) ;;",
        "            -*) [[ $(_bandkey_value \"\" \"$word\") ]] && ((i++)) ;;",
        "        esac",
        "    done",
        "    if [[ $prev == -* ]]; then",
        "        local what",
        "        what=$(_bandkey_value \"$sub\" \"$prev\")",
        "        case $what in",
        "            words\\ *)",
        "                COMPREPLY=($(compgen -W \"${what#words }\" -- \"$cur\"))",
        "                return ;;",
        "            files) _bandkey_files; return ;;",
        "            value) return ;;",
        "        esac",
        "    fi",
        "    case $sub in",
    ]
    for sub, help_ in [("", top)] + list(subs):
        options = [n for e in help_.tables.get("Options:", []) for n in e.names]
        lines.append(f"    {sub or EMPTY})")
        lines.append("        if [[ $cur == -* ]]; then")
        lines.append(f"            COMPREPLY=($(compgen -W \"{shell_words(options)}\" -- \"$cur\"))")
        if not sub:
            lines.append("        else")
            lines.append(f"            COMPREPLY=($(compgen -W \"{shell_words(names)}\" -- \"$cur\"))")
        elif help_.tables.get("Positionals:"):
            lines.append("        else")
            lines.append("            _bandkey_files")
        lines.append("        fi ;;")
    lines += ["    esac", "}", "complete -F _bandkey bandkey", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bandkey", nargs="?")
    parser.add_argument("version", nargs="?")
    parser.add_argument("--man")
    parser.add_argument("--man-gz")
    parser.add_argument("--completion")
    parser.add_argument("--examples")
    parser.add_argument("--readme")
    args = parser.parse_args()
    try:
        recipes = read_examples(args.examples) if args.examples else []
        if args.readme:
            if not recipes:
                parser.error("--readme needs --examples")
            with open(args.readme, encoding="utf-8") as source:
                text = source.read()
            made = readme_with(text, recipes)
            if made != text:
                with open(args.readme, "w", encoding="utf-8") as out:
                    out.write(made)
            if not args.man:
                return
    except (OSError, ValueError) as problem:
        sys.exit(f"help-to-docs: {problem}")
    if not (args.bandkey and args.version and args.man):
        parser.error("the page needs BANDKEY, VERSION and --man")

    top = parse_help(run_help(args.bandkey))
    subs = [(e.names[0], parse_help(run_help(args.bandkey, e.names[0])))
            for e in top.tables.get("Subcommands:", [])]
    if not subs:
        sys.exit(f"help-to-docs: {args.bandkey} --help lists no subcommand")
    page = manual(args.version, top, subs, recipes)
    with open(args.man, "w", encoding="utf-8") as out:
        out.write(page)
    if args.man_gz:
        # No name or time in the header, so that the same page makes the same bytes.
        with open(args.man_gz, "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                               compresslevel=9) as out:
                out.write(page.encode("utf-8"))
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as out:
            out.write(completion(top, subs))


if __name__ == "__main__":
    main()
