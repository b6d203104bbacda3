#!/usr/bin/env python3
"""Each host tool's manual page against its --help (and the Linux operator guide's exit statuses
against calvera-cli --help).

    manpage_help_test.py MAN_SOURCE_DIR MAN_PAGE_DIR PROGRAM...

For each PROGRAM: the options its --help names (usage lines and option lines) are the options of
the OPTIONS section of MAN_SOURCE_DIR/<program>.1.scd; the statuses of its "Exit status:" paragraph
are the entries of EXIT STATUS; a program with commands (calvera-image) names the same commands;
the page has every section a manual page of this package has; and the page made from the source
(MAN_PAGE_DIR/<program>.1) gives no warning in `man --warnings`.
Exit status: 0 all agree; 1 a difference (each one printed); 77 `man` is missing.
"""
import os
import re
import shutil
import subprocess
import sys

SECTIONS = ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS', 'FILES', 'EXAMPLES']
OPTION = re.compile(r'--[a-z][a-z0-9-]*')


def help_facts(program):
    """(options, statuses, commands) that `program --help` names."""
    text = subprocess.run([program, '--help'], capture_output=True, text=True, check=True).stdout
    name = os.path.basename(program)
    lines = text.splitlines()
    options, commands, statuses = set(), set(), set()
    in_usage = True
    for line in lines:
        if in_usage:
            if not line.strip():
                in_usage = False
                continue
            options.update(OPTION.findall(line))
            # "usage: calvera-image info FILE": a word after the name that is no option or value.
            m = re.match(r'\s*(?:usage:)?\s*%s\s+([a-z][a-z-]*)\b' % re.escape(name), line)
            if m:
                commands.add(m.group(1))
            # "calvera-image help | --help": further commands after a bar.
            commands.update(w for w in re.findall(r'\|\s*([a-z][a-z-]*)\b', line) if w not in ('', ))
            continue
        # An option line: indented, the option first ("  --speed BPS   the ...").
        m = re.match(r'\s+(--[a-z][a-z0-9-]*)', line)
        if m:
            options.add(m.group(1))
    # Words after a bar in a usage line are values (cts|enter|none) unless they start the line's
    # command position; keep only the words that stand right after the program's name.
    commands = {c for c in commands if re.search(r'%s\s+%s\b' % (re.escape(name), c), text)}
    paragraph = re.search(r'^Exit status:(.*?)(?:\n\s*\n|\Z)', text, re.S | re.M)
    if paragraph:
        statuses = {int(n) for n in re.findall(r'(?<![\w-])(\d+)(?![\w-])', paragraph.group(1))}
    return options, statuses, commands


def value_lists(program, source):
    """(option, values in --help, values in the page) for each option whose --help line lists
    numbers ("--speed BPS  the transfer speed: 9600, 19200 ... (default 115200)")."""
    text = subprocess.run([program, '--help'], capture_output=True, text=True, check=True).stdout
    sections = page_sections(source)
    lists = []
    for line in text.splitlines():
        m = re.match(r'\s+(--[a-z][a-z0-9-]*) [A-Z]+\s+[^:]*: ((?:\d+, )*\d+ or \d+)', line)
        if not m:
            continue
        option = m.group(1)
        page, lines = [], sections.get('OPTIONS', [])
        for i, term in enumerate(lines):
            if term.startswith('*' + option + '*'):
                body = ' '.join(lines[i + 1:i + 4])
                page = re.findall(r'\d{3,}', body.split('(')[0])
                break
        lists.append((option, re.findall(r'\d+', m.group(2)), page))
    return lists


def page_sections(source):
    sections, current = {}, None
    for line in open(source, encoding='utf-8').read().splitlines():
        m = re.match(r'# (.+)$', line)
        if m:
            current = m.group(1).strip()
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def page_facts(source, name):
    """(sections, options, statuses, commands) of a scdoc source."""
    sections = page_sections(source)
    terms = lambda title: [l for l in sections.get(title, []) if l.startswith('*') or l.startswith('_')]
    options = set()
    for term in terms('OPTIONS'):
        options.update(OPTION.findall(term))
    statuses = set()
    for term in terms('EXIT STATUS'):
        statuses.update(int(n) for n in re.findall(r'\*(\d+)\*', term))
    commands = set()
    for line in sections.get('SYNOPSIS', []):
        m = re.match(r'\*%s\* \*([a-z][a-z-]*)\*' % re.escape(name), line)
        if m:
            commands.add(m.group(1))
    for line in sections.get('SYNOPSIS', []):
        commands.update(re.findall(r'\*([a-z][a-z-]*)\* \|', line))
    return list(sections), options, statuses, commands


def guide_facts(path):
    """The exit statuses the Linux operator guide lists for calvera-cli ("  2, 4 port ...", one
    entry per line of its table), and the Windows-only words it holds."""
    text = open(path, encoding='utf-8').read()
    table = re.search(r'^Exit statuses of calvera-cli\n-+\n(.*?)\n\(', text, re.S | re.M)
    statuses = set()
    for line in (table.group(1).splitlines() if table else []):
        m = re.match(r'  (\d+(?:, \d+)*) ', line)
        if m:
            statuses.update(int(n) for n in m.group(1).split(', '))
    windows = [w for w in ('Lorvex.dll', 'Device Manager', '%ERRORLEVEL%') if w in text]
    return statuses, windows


def main():
    source_dir, page_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    man = shutil.which('man')
    if man is None:
        print('SKIP: man not found (scripts/setup.sh installs man-db)')
        return 77
    faults = []
    for program in programs:
        name = os.path.basename(program)
        source = os.path.join(source_dir, name + '.1.scd')
        h_options, h_statuses, h_commands = help_facts(program)
        sections, p_options, p_statuses, p_commands = page_facts(source, name)
        missing = [s for s in SECTIONS if s not in sections]
        if missing:
            faults.append('%s: the page lacks the sections %s' % (name, ', '.join(missing)))
        for what, in_help, in_page in (('options', h_options, p_options),
                                       ('exit statuses', h_statuses, p_statuses),
                                       ('commands', h_commands, p_commands)):
            if in_help - in_page:
                faults.append('%s: %s in --help but not in the page: %s'
                              % (name, what, ' '.join(map(str, sorted(in_help - in_page)))))
            if in_page - in_help:
                faults.append('%s: %s in the page but not in --help: %s'
                              % (name, what, ' '.join(map(str, sorted(in_page - in_help)))))
        for option, in_help, in_page in value_lists(program, source):
            if in_help != in_page:
                faults.append('%s: %s takes %s in --help but %s in the page'
                              % (name, option, ' '.join(in_help), ' '.join(in_page)))
        if not h_options or not h_statuses:
            faults.append('%s: --help names no options or no exit statuses (its layout changed?)' % name)
        page = os.path.join(page_dir, name + '.1')
        run = subprocess.run([man, '--warnings', '-E', 'UTF-8', '-l', '-Tutf8', '-Z', page],
                             capture_output=True, text=True, env=dict(os.environ, LC_ALL='C.UTF-8',
                                                                      MANROFFSEQ='', MANWIDTH='80'))
        if run.returncode != 0 or run.stderr.strip():
            faults.append('%s: man --warnings: %s' % (name, run.stderr.strip() or 'status %d' % run.returncode))
        guide = os.path.join(source_dir, os.pardir, 'calvera-tools', 'README.operator.txt')
        if name == 'calvera-cli' and os.path.isfile(guide):
            g_statuses, windows = guide_facts(guide)
            if g_statuses != h_statuses:
                faults.append('the Linux operator guide lists the exit statuses %s; --help %s'
                              % (' '.join(map(str, sorted(g_statuses))), ' '.join(map(str, sorted(h_statuses)))))
            if windows:
                faults.append('the Linux operator guide speaks of Windows: %s' % ', '.join(windows))
        print('%s: %d options, exit statuses %s, commands %s' % (
            name, len(h_options), ' '.join(map(str, sorted(h_statuses))), ' '.join(sorted(h_commands)) or '-'))
    for fault in faults:
        print('FAIL', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
