#!/usr/bin/env python3
"""Every relative link of the tree's Markdown files leads somewhere.

  check_links.py SOURCE_DIR     the Markdown files git tracks in SOURCE_DIR
  check_links.py --self-test    the check against a small tree of known faults

A link's path must name a file or folder of the tree, and its #anchor, when it
points into a Markdown file, a heading of that file as a Markdown renderer
names it (lower case, punctuation dropped, blanks as hyphens, a repeated
heading numbered). Web links are not followed. Text moves between pages; this
is what catches the links it leaves behind.
"""

import os
import re
import subprocess
import sys
import tempfile

# [text](target) and ![alt](target), with an optional "title"; then
# reference definitions, [label]: target.
INLINE_LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+"[^"]*")?\s*$')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
FENCE = re.compile(r'^\s{0,3}(```|~~~)')
HEADING = re.compile(r'^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$')


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1) == fence:
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        yield number, line


def slug(heading):
    """A heading's anchor as GitHub names it."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = text.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path, cache):
    if path not in cache:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        seen: dict[str, int] = {}
        names = set()
        for _, line in prose_lines(text):
            match = HEADING.match(line)
            if not match:
                continue
            name = slug(match.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            names.add(name if count == 0 else '%s-%d' % (name, count))
        cache[path] = names
    return cache[path]


def links(text):
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub('', line)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)


def problems(root, files):
    """One line per link that leads nowhere: FILE:LINE: target: why."""
    root = os.path.realpath(root)
    cache: dict[str, set[str]] = {}
    found = []
    for name in files:
        path = os.path.join(root, name)
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for number, target in links(text):
            if not target or SCHEME.match(target):
                continue
            part, _, anchor = target.partition('#')
            goal = os.path.realpath(os.path.join(os.path.dirname(path), part)) if part else path
            where = '%s:%d: %s' % (name, number, target)
            if goal != root and not goal.startswith(root + os.sep):
                found.append('%s: leads out of the tree' % where)
            elif not os.path.exists(goal):
                found.append('%s: no such file or folder' % where)
            elif anchor and goal.endswith('.md') and os.path.isfile(goal) and \
                    anchor not in anchors(goal, cache):
                found.append('%s: no heading "%s" in %s' %
                             (where, anchor, os.path.relpath(goal, root)))
    return found


def tracked(root):
    listed = subprocess.run(['git', 'ls-files', '*.md'], cwd=root,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    if listed.returncode != 0:
        if os.environ.get('CI') == 'true':
            sys.exit('git ls-files failed in %s: no file list to check' % root)
        print('not a git checkout: nothing to check')
        return None
    return [line for line in listed.stdout.splitlines()
            if os.path.isfile(os.path.join(root, line))]


def self_test():
    pages = {
        'README.md': '# Top\n\n## Run it: `cdrwflash`, once\n\n## Run it: `cdrwflash`, once\n'
                     '[good](docs/a.md#the-rules) [dir](docs/) [same](#top)\n'
                     '[numbered](#run-it-cdrwflash-once-1) [web](https://example.org/x.md)\n'
                     '`[in code](missing.md)`\n```\n[fenced](missing.md)\n```\n'
                     '[ref]: docs/a.md\n',
        'docs/a.md': '# The rules\n[up](../README.md#run-it-cdrwflash-once)\n'
                     '[gone](../moved.md) [heading](../README.md#test-it)\n'
                     '[out](../../elsewhere.md) [self](#nothing)\n'
                     '[ref]: b.md\n',
    }
    expected = [
        'docs/a.md:3: ../moved.md: no such file or folder',
        'docs/a.md:3: ../README.md#test-it: no heading "test-it" in README.md',
        'docs/a.md:4: ../../elsewhere.md: leads out of the tree',
        'docs/a.md:4: #nothing: no heading "nothing" in docs/a.md',
        'docs/a.md:5: b.md: no such file or folder',
    ]
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(top, 'tree')
        for name, text in pages.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), 'w', encoding='utf-8') as f:
                f.write(text)
        found = problems(root, sorted(pages))
    if found != expected:
        sys.exit('the link check found:\n  %s\nand should have found:\n  %s' %
                 ('\n  '.join(found), '\n  '.join(expected)))
    print('the link check finds each fault of its fixture, and only those')


def main():
    if sys.argv[1:] == ['--self-test']:
        self_test()
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = tracked(root)
    if files is None:
        return
    found = problems(root, files)
    if found:
        sys.exit('links that lead nowhere:\n' + '\n'.join(found))
    print('%d Markdown files: every relative link leads somewhere' % len(files))


if __name__ == '__main__':
    main()
