#!/usr/bin/env python3
"""Each host tool's manual page against its option table and its --help (and the Linux operator
guide's exit statuses against calvera-cli --help).

    manpage_help_test.py MAN_SOURCE_DIR MAN_PAGE_DIR PROGRAM...

For each PROGRAM, its option table as its hidden --option-words prints it (a program with commands,
calvera-image, also each command's): the OPTIONS section of MAN_SOURCE_DIR/<program>.1.scd names
every option of the table and no other; where the table lists the words a value may be (or starts
with), the page lists the same words, in its term ("*--coder* standard|optimal"), in its text ("9600,
19200, ... or 115200") and in the SYNOPSIS, and so do the usage lines of --help (written by hand);
the options those usage lines name are in the table, and each option's help text names its words; the commands of the table are those of the
page's SYNOPSIS and of the usage; an option the page says is "With *COMMAND*" is that command's.
The statuses of the --help's "Exit status:" paragraph are the entries of EXIT STATUS; the page has
every section a manual page of this package has; and the page made from the source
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


def option_table(program, *command):
    """{option: words} and the commands of `program [command] --option-words` ("NAME VALUE WORD...";
    a NAME without "-" is a command)."""
    text = subprocess.run([program, *command, '--option-words'], capture_output=True, text=True,
                          check=True).stdout
    options, commands = {}, []
    for line in text.splitlines():
        fields = line.split()
        if fields[0].startswith('-'):
            options[fields[0]] = fields[2:]
        else:
            commands.append(fields[0])
    return options, commands


def program_table(program):
    """{option: words}, {option: the command it belongs to, '' none} and the commands of a program."""
    options, commands = option_table(program)
    owner = {option: '' for option in options}
    for command in commands:
        own, _ = option_table(program, command)
        for option, words in own.items():
            options[option] = words
            owner[option] = command
    return options, owner, set(commands)


def help_facts(program):
    """(usage text, statuses, commands) that `program --help` names."""
    text = subprocess.run([program, '--help'], capture_output=True, text=True, check=True).stdout
    name = os.path.basename(program)
    usage = text.split('\n\n')[0]
    commands, statuses = set(), set()
    for line in usage.splitlines():
        # "usage: calvera-image info FILE": a word after the name that is no option or value.
        m = re.match(r'\s*(?:usage:)?\s*%s\s+([a-z][a-z-]*)\b' % re.escape(name), line)
        if m:
            commands.add(m.group(1))
        # "calvera-image help | --help": further commands after a bar.
        commands.update(re.findall(r'\|\s*([a-z][a-z-]*)\b', line))
    # Words after a bar in a usage line are values (cts|enter|none) unless they start the line's
    # command position; keep only the words that stand right after the program's name.
    commands = {c for c in commands if re.search(r'%s\s+%s\b' % (re.escape(name), c), usage)}
    paragraph = re.search(r'^Exit status:(.*?)(?:\n\s*\n|\Z)', text, re.S | re.M)
    if paragraph:
        statuses = {int(n) for n in re.findall(r'(?<![\w-])(\d+)(?![\w-])', paragraph.group(1))}
    return usage, statuses, commands


def listed_words(text, first):
    """The list in `text` that starts with the word `first` ("9600, 19200, 38400 or 115200",
    "noise[:_CMD_], bad-sum:_CMD_ ... and delay:_MS_"): the first word of each of its items."""
    text = ' '.join(text.split())
    m = re.search(r'(?<![\w-])%s(?![\w-])' % re.escape(first), text)
    if not m:
        return []
    rest, words = text[m.start():], []
    while True:
        word = re.match(r'[\w-]+', rest)
        if not word:
            break
        words.append(word.group(0))
        rest = rest[word.end():]
        gap = re.match(r'[^,\s]*(?:, (?:or |and )?| or | and )', rest)
        if not gap:
            break
        rest = rest[gap.end():]
    return words


def value_words(text):
    """{option: [words]} of "OPTION a|b|c" or "OPTION word" in a usage line or a SYNOPSIS, scdoc's
    markup ("*--coder* standard|optimal") left out; a placeholder (FILE, _FILE_) is no word."""
    text = text.replace('*', '').replace('\\', '')
    return {m.group(1): m.group(2).split('|')
            for m in re.finditer(r'(--[a-z][a-z0-9-]*) ([a-z0-9]+(?:\|[a-z0-9]+)*)(?![\w|-])', text)}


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
    """(sections, {option: (term, text)} of OPTIONS, statuses, commands) of a scdoc source."""
    sections = page_sections(source)
    options = {}
    lines = sections.get('OPTIONS', [])
    for i, line in enumerate(lines):
        if not line.startswith('*'):
            continue
        text = []
        for body in lines[i + 1:]:
            if not body.startswith('\t'):
                break
            text.append(body.strip())
        for option in OPTION.findall(line):
            options[option] = (line, ' '.join(text))
    statuses = set()
    for term in (l for l in sections.get('EXIT STATUS', []) if l.startswith('*')):
        statuses.update(int(n) for n in re.findall(r'\*(\d+)\*', term))
    commands = set()
    for line in sections.get('SYNOPSIS', []):
        m = re.match(r'\*%s\* \*([a-z][a-z-]*)\*' % re.escape(name), line)
        if m:
            commands.add(m.group(1))
        commands.update(re.findall(r'\*([a-z][a-z-]*)\* \|', line))
    return list(sections), options, statuses, commands


def help_blocks(program):
    """{option: its lines in --help} (the option's line and the lines indented under it)."""
    lines = subprocess.run([program, '--help'], capture_output=True, text=True, check=True).stdout.splitlines()
    blocks = {}
    for i, line in enumerate(lines):
        m = re.match(r'(\s+)(--[a-z][a-z0-9-]*)', line)
        if not m:
            continue
        block = [line]
        for more in lines[i + 1:]:
            if len(more) - len(more.lstrip()) <= len(m.group(1)):
                break
            block.append(more)
        blocks[m.group(2)] = ' '.join(block)
    return blocks


def word_faults(name, table, page_options, synopsis, usage, blocks):
    """The differences between the words of the table and those the page and the usage list, and
    the words the option's help text (written by hand) does not name."""
    faults = []
    for option, words in table.items():
        said = blocks.get(option, '')
        unnamed = [w for w in words if not re.search(r'(?<![\w-])%s(?![\w-])' % re.escape(w), said)]
        if unnamed:
            faults.append('%s: the --help of %s does not name %s' % (name, option, ' '.join(unnamed)))
    for option, words in table.items():
        if not words or option not in page_options:
            continue
        term, text = page_options[option]
        in_term = value_words(term).get(option)
        in_page = in_term if in_term else listed_words(text, words[0])
        if in_page != words:
            faults.append('%s: %s takes %s in the table but %s in the page'
                          % (name, option, ' '.join(words), ' '.join(in_page) or 'no such list'))
    for where, text in (('the SYNOPSIS', synopsis), ('the usage of --help', usage)):
        for option, words in value_words(text).items():
            if table.get(option) and words != table[option]:
                faults.append('%s: %s takes %s in the table but %s in %s'
                              % (name, option, ' '.join(table[option]), '|'.join(words), where))
    return faults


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
        table, owner, t_commands = program_table(program)
        usage, h_statuses, h_commands = help_facts(program)
        sections, page_options, p_statuses, p_commands = page_facts(source, name)
        missing = [s for s in SECTIONS if s not in sections]
        if missing:
            faults.append('%s: the page lacks the sections %s' % (name, ', '.join(missing)))
        usage_options = set(OPTION.findall(usage))
        # The page names the table, no more and no less; the usage lines name only the table's.
        for what, have, where, named, both_ways in (('options', set(table), 'the page', set(page_options), True),
                                                    ('commands', t_commands, 'the page', p_commands, True),
                                                    ('options', set(table), 'the usage of --help', usage_options, False),
                                                    ('commands', t_commands, 'the usage of --help', h_commands, False)):
            if both_ways and have - named:
                faults.append('%s: %s in the table but not in %s: %s'
                              % (name, what, where, ' '.join(sorted(have - named))))
            if named - have:
                faults.append('%s: %s in %s but not in the table: %s'
                              % (name, what, where, ' '.join(sorted(named - have))))
        for option, (term, text) in page_options.items():
            m = re.match(r'With \*([a-z][a-z-]*)\*', text)
            if m and option in owner and owner[option] != m.group(1):
                faults.append('%s: the page gives %s to %s, the table to %s'
                              % (name, option, m.group(1), owner[option] or 'no command'))
        synopsis = '\n'.join(page_sections(source).get('SYNOPSIS', []))
        faults += word_faults(name, table, page_options, synopsis, usage, help_blocks(program))
        if h_statuses - p_statuses:
            faults.append('%s: exit statuses in --help but not in the page: %s'
                          % (name, ' '.join(map(str, sorted(h_statuses - p_statuses)))))
        if p_statuses - h_statuses:
            faults.append('%s: exit statuses in the page but not in --help: %s'
                          % (name, ' '.join(map(str, sorted(p_statuses - h_statuses)))))
        if not table or not h_statuses:
            faults.append('%s: no option table or no exit statuses in --help (its layout changed?)' % name)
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
            name, len(table), ' '.join(map(str, sorted(h_statuses))), ' '.join(sorted(t_commands)) or '-'))
    for fault in faults:
        print('FAIL', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
