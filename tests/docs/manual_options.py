#!/usr/bin/env python3
"""Holds a manual page to its program's --help, both ways.

    manual_options.py PAGE PROGRAM

Every long option that PROGRAM's --help lists must have an entry (a .TP tag)
in the page, and every option an entry names must be in the help; an option
whose help gives "(default X)" must give the same in its entry. For a program
with commands (tavro-update-cli) the program's own options belong to the
page's GLOBAL OPTIONS and each command's to the page's .SS section named after
the command, whose options are compared with `PROGRAM COMMAND --help`; a
command without a section fails. A program without commands keeps its options
under OPTIONS.
"""

import re
import subprocess
import sys

LONG_OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*")
DEFAULT = re.compile(r"\(default [^)]*\)")


def run_help(command):
    done = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} --help exited with {done.returncode}: {done.stderr}")
    return done.stdout


def help_options(text):
    """{option: description} of the help's option lists, and its commands."""
    options, commands, section, last = {}, [], None, None
    for line in text.splitlines():
        if not line.strip():
            section = None
            continue
        if not line[0].isspace():
            section = line.strip()
            continue
        if section in ("Subcommands:", "Commands:"):
            commands.append(line.split()[0])
            continue
        if section != "Options:":
            continue
        stripped = line.strip()
        if stripped.startswith("-"):
            names, _, description = re.match(r"(\S.*?)(\s{2,}(.*))?$", stripped).groups()
            last = LONG_OPTION.findall(names)
            for option in last:
                options[option] = description or ""
        elif last:  # a description continued on the next line
            for option in last:
                options[option] = (options[option] + " " + stripped).strip()
    return options, commands


def plain(roff):
    """The text of roff lines, without requests, fonts or escapes."""
    words = []
    for line in roff:
        line = line.replace("\\-", "-").replace("\\ ", " ").replace("\\(aq", "'")
        line = re.sub(r"\\f[BIRP]", "", line)
        line = re.sub(r"\\[&|]", "", line)
        if line.startswith("."):
            request, _, rest = line.partition(" ")
            args = re.findall(r'"[^"]*"|\S+', rest)
            args = [arg.strip('"') for arg in args]
            # The alternating font requests join their arguments without blanks.
            line = "".join(args) if len(request) == 3 else " ".join(args)
        words.append(line)
    return " ".join(" ".join(words).split())


def page_sections(path):
    """{title: [(tag lines, body lines)]} for every .SH and .SS of the page;
    the entries of an .SS count for its .SH too."""
    with open(path, encoding="utf-8") as page:
        lines = page.read().splitlines()
    sections, current_sh, current_ss, entry = {}, None, None, None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH ") or line.startswith(".SS "):
            title = plain([line[4:]])
            if line.startswith(".SH "):
                current_sh, current_ss = title, None
            else:
                current_ss = title
            sections.setdefault(title, [])
            entry = None
        elif line.startswith(".TP"):
            i += 1
            entry = ([lines[i]], [])
            for title in (current_sh, current_ss):
                if title is not None:
                    sections[title].append(entry)
        elif line.startswith((".PP", ".LP", ".P ")) or line == ".P":
            entry = None
        elif entry is not None and not line.startswith(".\\\""):
            entry[1].append(line)
        i += 1
    return sections


def compare(where, help_text, entries, skip=()):
    problems = []
    documented = {}
    for tag, body in entries:
        for option in LONG_OPTION.findall(plain(tag)):
            documented[option] = plain(body)
    options, _ = help_options(help_text)
    for option, description in options.items():
        if option in skip:
            continue
        if option not in documented:
            problems.append(f"{where}: {option} is in --help but has no entry in the page")
            continue
        for default in DEFAULT.findall(description):
            if default not in documented[option]:
                problems.append(f"{where}: {option}'s entry does not say {default!r}, as --help does")
    for option in documented:
        if option not in options and option not in skip:
            problems.append(f"{where}: the page has an entry for {option}, which --help does not list")
    return problems


def main():
    page, program = sys.argv[1], sys.argv[2]
    sections = page_sections(page)
    top = run_help([program])
    _, commands = help_options(top)
    problems = []
    if commands:
        problems += compare("GLOBAL OPTIONS", top, sections.get("GLOBAL OPTIONS", []))
        for command in commands:
            titled = [title for title in sections if title.split(" ")[0] == command]
            if not titled:
                problems.append(f"{command}: the page has no .SS section for the command")
                continue
            # A command's help lists -h,--help too; the global options hold it.
            problems += compare(command, run_help([program, command]), sections[titled[0]], skip={"--help"})
    else:
        problems += compare("OPTIONS", top, sections.get("OPTIONS", []))
    for problem in problems:
        print(f"{page}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
