#!/usr/bin/env python3
"""Makes the user guide (one HTML page) from the README and the pages under docs/ it lists for users.

Which pages are for users is said in one place, the README: its user sections are marked with
<!-- guide --> ... <!-- /guide --> (several spans may follow one another), and a page under docs/
that a link inside those spans names is a user page; the guide holds the README's user sections
and then each user page, in the order of the README's list of them (the last link to each page in
the user sections). A page the README links only outside the spans (docs/architecture.md) is for
developers and stays out of the guide.

The guide is also the check of the documents, and fails (naming what and where) when a page under
docs/ is linked nowhere in the README, when a link between the documents names a file or a heading
that is not there, or when two headings of the guide would get the same id. Links between the
documents become links inside the one HTML file; a link to a source file the guide does not hold
keeps its text and names the file.

Only the Markdown the documents use is known: headings, paragraphs, lists, code blocks, tables,
`code`, **bold** and [links](url).

usage: UserGuide.py SOURCE_DIR OUT.html
"""
import html
import os
import re
import sys

GUIDE_START = "<!-- guide -->"
GUIDE_END = "<!-- /guide -->"
LINK = re.compile(r"\[((?:`[^`]*`|[^\]`])+)\]\(([^)\s]+)\)")
INLINE = re.compile(r"`[^`]*`|" + LINK.pattern)
HEADING = re.compile(r"(#{1,6})\s+(.*?)\s*$")


class DocError(Exception):
    pass


def plain(text):
    """The text a reader sees of a heading: links by their text, no code or bold marks."""
    text = LINK.sub(lambda m: m.group(1), text)
    return text.replace("`", "").replace("**", "")


def slug(text):
    """The anchor GitHub gives a heading, so that a link works on GitHub and in the guide alike."""
    return re.sub(r"[^\w\- ]", "", plain(text).strip().lower()).replace(" ", "-")


def code_lines(lines):
    """Which lines belong to a code block, so that nothing inside one is taken for a heading or a link.
    An indented block starts after a blank line (a list item's own lines are indented less)."""
    code, fenced = [], False
    for i, line in enumerate(lines):
        fence = line.strip().startswith("```")
        after_gap = i == 0 or code[i - 1] or not lines[i - 1].strip()
        code.append(fenced or fence or bool(line.startswith("    ") and line.strip() and after_gap))
        if fence:
            fenced = not fenced
    return code


class Document:
    """One Markdown file: its lines, which of them a user reads, its headings' anchors, its links."""

    def __init__(self, root, rel):
        self.rel = rel
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            self.lines = f.read().splitlines()
        self.code = code_lines(self.lines)
        self.in_guide, inside = [], False
        for line in self.lines:
            mark = line.strip()
            if mark in (GUIDE_START, GUIDE_END):
                inside = mark == GUIDE_START
                self.in_guide.append(False)
            else:
                self.in_guide.append(inside)
        self.anchor_at = {}  # line index of each heading: GitHub's anchor of it
        seen = {}
        for i, line in enumerate(self.lines):
            m = HEADING.match(line)
            if m and not self.code[i]:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                self.anchor_at[i] = base if n == 0 else "%s-%d" % (base, n)
        self.anchors = list(self.anchor_at.values())

    def numbered(self, user_only):
        """(line index, line) of the whole file, or of the lines a user reads with a blank line
        where a span of them ends."""
        if not user_only:
            return list(enumerate(self.lines))
        out = []
        for i, line in enumerate(self.lines):
            if self.in_guide[i]:
                out.append((i, line))
            elif i > 0 and self.in_guide[i - 1]:
                out.append((None, ""))
        return out

    def links(self, user_only=False):
        """(line number, target) of every link outside code; a link's text may run over lines."""
        shown = ["" if self.code[i] or (user_only and not self.in_guide[i]) else line
                 for i, line in enumerate(self.lines)]
        # Code spans blanked, their line ends kept, so that a match's offset still tells its line.
        text = re.sub(r"`[^`]*`", lambda m: re.sub(r"[^\n]", " ", m.group(0)), "\n".join(shown))
        for m in LINK.finditer(text):
            yield text.count("\n", 0, m.start()) + 1, m.group(2)


class Guide:
    def __init__(self, root):
        self.root = root
        self.readme = Document(root, "README.md")
        self.docs = {}
        docs_dir = os.path.join(root, "docs")
        for name in sorted(os.listdir(docs_dir)) if os.path.isdir(docs_dir) else []:
            if name.endswith(".md"):
                self.docs["docs/" + name] = Document(root, "docs/" + name)
        if not any(self.readme.in_guide):
            raise DocError("README.md: no %s section" % GUIDE_START)
        linked, self.pages = set(), []
        for _, target in self.readme.links():
            linked.add(target.split("#")[0])
        # The list of pages closes the user sections, so a page's last link there sets its place.
        for _, target in self.readme.links(user_only=True):
            path = target.split("#")[0]
            if path in self.docs:
                if path in self.pages:
                    self.pages.remove(path)
                self.pages.append(path)
        unlinked = [p for p in self.docs if p not in linked]
        if unlinked:
            raise DocError("\n".join(
                "%s is linked nowhere in README.md: link it among the pages for users (inside %s ... %s; "
                "it goes into the guide) or among those for developers" % (p, GUIDE_START, GUIDE_END)
                for p in unlinked))
        # The id of each heading in the guide: the README's keep GitHub's anchors, a page's are
        # prefixed with the page's name so that two pages may have headings of one name.
        self.ids = {}
        for doc, prefix in [(self.readme, "")] + [(self.docs[p], self.stem(p)) for p in self.pages]:
            for i, anchor in enumerate(doc.anchors):
                self.ids[(doc.rel, anchor)] = anchor if not prefix else prefix if i == 0 else prefix + "--" + anchor
        if len(set(self.ids.values())) != len(self.ids):
            twice = sorted({v for v in self.ids.values() if list(self.ids.values()).count(v) > 1})
            raise DocError("headings of the guide with the same id: %s" % ", ".join(twice))
        self.check_links()

    @staticmethod
    def stem(rel):
        return os.path.splitext(os.path.basename(rel))[0]

    def resolve(self, doc, target):
        """(path from the source root or None for a URL, anchor or None) of a link in doc."""
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            return None, None
        path, _, anchor = target.partition("#")
        if not path:
            return doc.rel, anchor or None
        full = os.path.normpath(os.path.join(os.path.dirname(doc.rel), path))
        return full.replace(os.sep, "/"), anchor or None

    def check_links(self):
        wrong = []
        for doc in [self.readme] + list(self.docs.values()):
            for number, target in doc.links():
                path, anchor = self.resolve(doc, target)
                if path is None:
                    continue
                if path.startswith("../") or not os.path.exists(os.path.join(self.root, path)):
                    wrong.append("%s:%d: %s: no such file in the sources" % (doc.rel, number, target))
                    continue
                if anchor is None:
                    continue
                named = self.readme if path == "README.md" else self.docs.get(path)
                if named is None and path.endswith(".md") and os.path.isfile(os.path.join(self.root, path)):
                    named = Document(self.root, path)
                if named is not None and anchor not in named.anchors:
                    wrong.append("%s:%d: %s: %s has no heading with that anchor" % (doc.rel, number, target, path))
        if wrong:
            raise DocError("links that lead nowhere:\n" + "\n".join(wrong))

    def href(self, doc, target):
        """The link inside the guide, or None when the guide does not hold what it names."""
        path, anchor = self.resolve(doc, target)
        if path is None:
            return target
        if path == "README.md":
            shown = [a for i, a in self.readme.anchor_at.items() if self.readme.in_guide[i]]
            return "#" + (anchor or shown[0]) if anchor is None or anchor in shown else None
        if path not in self.pages:
            return None
        return "#" + self.ids[(path, anchor or self.docs[path].anchors[0])]

    def inline(self, doc, text):
        # Code spans and links first, each kept aside whole, so that nothing inside a code span is
        # markup and bold may run across them.
        kept = []

        def keep(m):
            if m.group(0).startswith("`"):
                kept.append("<code>" + html.escape(m.group(0)[1:-1]) + "</code>")
            else:
                href, label = self.href(doc, m.group(2)), self.inline(doc, m.group(1))
                kept.append('<a href="%s">%s</a>' % (html.escape(href), label) if href is not None
                            else "%s (<code>%s</code> in the sources)" % (label, html.escape(m.group(2))))
            return "\0%d\0" % (len(kept) - 1)

        text = html.escape(INLINE.sub(keep, text), quote=False)
        text = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", text)
        return re.sub(r"\0(\d+)\0", lambda m: kept[int(m.group(1))], text)

    def convert(self, doc, numbered, shift):
        """HTML of the (index, line) pairs of doc; its headings go shift levels down."""
        lines = [line for _, line in numbered]
        out, i, n = [], 0, len(lines)
        while i < n:
            line = lines[i]
            stripped = line.strip()
            if not stripped:
                i += 1
                continue
            if stripped.startswith("```"):
                block = []
                i += 1
                while i < n and not lines[i].strip().startswith("```"):
                    block.append(lines[i])
                    i += 1
                i += 1
                out.append("<pre>" + html.escape("\n".join(block)) + "</pre>")
                continue
            if line.startswith("    "):
                block = []
                while i < n and (lines[i].startswith("    ") or not lines[i].strip()):
                    block.append(lines[i])
                    i += 1
                while block and not block[-1].strip():
                    block.pop()
                # A block inside a list item is indented deeper; keep only its own indentation.
                indent = min(len(b) - len(b.lstrip()) for b in block if b.strip())
                out.append("<pre>" + html.escape("\n".join(b[indent:] for b in block)) + "</pre>")
                continue
            m = HEADING.match(line)
            if m:
                level = min(len(m.group(1)) + shift, 6)
                anchor = doc.anchor_at[numbered[i][0]]
                out.append('<h%d id="%s">%s</h%d>' % (level, self.ids[(doc.rel, anchor)],
                                                    self.inline(doc, m.group(2)), level))
                i += 1
                continue
            if stripped.startswith("|"):
                rows = []
                while i < n and lines[i].strip().startswith("|"):
                    cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                    if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                        rows.append(cells)
                    i += 1
                table = ["<table>"]
                for r, cells in enumerate(rows):
                    tag = "th" if r == 0 else "td"
                    table.append("<tr>" + "".join("<%s>%s</%s>" % (tag, self.inline(doc, c), tag) for c in cells)
                                 + "</tr>")
                table.append("</table>")
                out.append("\n".join(table))
                continue
            m = re.match(r"(\s*)(- |\d+\. )", line)
            if m:
                ordered = m.group(2)[0].isdigit()
                items = []
                while i < n:
                    item = re.match(r"(\s*)(- |\d+\. )(.*)", lines[i])
                    if item and len(item.group(1)) == len(m.group(1)):
                        items.append(item.group(3))
                    elif lines[i].startswith("  ") and lines[i].strip() and items:
                        items[-1] += " " + lines[i].strip()
                    else:
                        break
                    i += 1
                # A list that a code block interrupted goes on with its own numbers.
                tag = 'ol start="%s"' % m.group(2)[:-2] if ordered else "ul"
                out.append("<%s>%s</%s>" % (tag, "".join("<li>" + self.inline(doc, t) + "</li>" for t in items),
                                            tag.split()[0]))
                continue
            para = []
            while i < n and lines[i].strip() and not re.match(r"(#{1,6}\s|\||```|- |\d+\. |    )", lines[i]):
                para.append(lines[i].strip())
                i += 1
            if not para:  # a line no rule took: keep it as text
                para.append(stripped)
                i += 1
            out.append("<p>" + self.inline(doc, " ".join(para)) + "</p>")
        return "\n".join(out)

    def html(self):
        user = self.readme.numbered(user_only=True)
        title = next((plain(m.group(2)) for m in (HEADING.match(line) for _, line in user)
                      if m and len(m.group(1)) == 1), "User guide")
        body = [self.convert(self.readme, user, 0)]
        for path in self.pages:
            page = self.docs[path]
            body.append(self.convert(page, page.numbered(user_only=False), 1))
        text = "\n".join(body)
        contents = "".join('<li><a href="#%s">%s</a></li>' % (m.group(1), m.group(2))
                           for m in re.finditer(r'<h2 id="([^"]+)">(.*?)</h2>', text))
        nav = '<nav>\n<p><strong>Contents</strong></p>\n<ul>%s</ul>\n</nav>' % contents
        # The contents follow the title and the README's opening paragraph.
        first_h2 = text.find("<h2 ")
        text = text[:first_h2] + nav + "\n" + text[first_h2:] if first_h2 >= 0 else text
        return title, text


STYLE = """body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em;
  line-height: 1.45; color: #222; }
code, pre { font-family: monospace; background: #f3f3f3; }
pre { padding: .6em; white-space: pre-wrap; }
h2 { border-top: 1px solid #ccc; padding-top: .6em; margin-top: 2em; }
nav ul { columns: 2; }
table { border-collapse: collapse; } th, td { border: 1px solid #ccc; padding: .2em .5em;
  text-align: left; vertical-align: top; }"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        title, body = Guide(sys.argv[1]).html()
    except DocError as e:
        sys.exit("UserGuide.py: %s" % e)
    page = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
            "<style>\n%s\n</style>\n</head>\n<body>\n%s\n</body>\n</html>\n" % (html.escape(title), STYLE, body))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
