#!/usr/bin/env python3
"""The places that cannot take the list of host tools from CMake, against it.

    host_tools_test.py SOURCE_DIR TOOL...   (TOOL...: CALVERA_HOST_TOOLS of the top-level CMakeLists.txt)

CMakePresets.json cannot read a CMake variable: its host-tools build preset builds exactly the host
tools and their manual pages, and its name says which they are. The README names the host tools in
prose: a line that names three of them (as `calvera-...`) names them all.
Exit status: 0 all agree; 1 a difference (each one printed).
"""
import json
import os
import re
import sys


def main():
    source, tools = sys.argv[1], sys.argv[2:]
    faults = []
    with open(os.path.join(source, 'CMakePresets.json'), encoding='utf-8') as f:
        presets = {p['name']: p for p in json.load(f)['buildPresets']}
    preset = presets.get('host-tools')
    if preset is None:
        faults.append('CMakePresets.json has no build preset host-tools')
    else:
        if preset.get('targets') != tools + ['calvera-manpages']:
            faults.append('the host-tools preset builds %s; the host tools and their pages are %s'
                          % (' '.join(preset.get('targets', [])), ' '.join(tools + ['calvera-manpages'])))
        named = set(re.findall(r'calvera-[a-z]+', preset.get('displayName', '')))
        if named != set(tools):
            faults.append('the host-tools preset is named for %s; the host tools are %s'
                          % (' '.join(sorted(named)), ' '.join(tools)))
    with open(os.path.join(source, 'README.md'), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            named = {t for t in tools if '`%s`' % t in line}
            if len(named) >= 3 and named != set(tools):
                faults.append('README.md line %d names the host tools %s, not %s'
                              % (number, ' '.join(sorted(named)), ' '.join(sorted(set(tools) - named))))
    for fault in faults:
        print('FAIL', fault)
    if not faults:
        print('the preset and the README name the host tools: %s' % ' '.join(tools))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
