#!/usr/bin/env python3
"""Makes the user guide (one HTML page) from the user sections of the README.

The README marks what a user reads with <!-- guide --> ... <!-- /guide --> (several spans may
follow one another); the rest is for developers. Only the Markdown the README uses is known:
headings, paragraphs, lists, code blocks, tables, `code`, **bold** and [links](url).

usage: UserGuide.py README.md OUT.html
"""
import html
import re
import sys


def inline(text):
    out = []
    # Code spans first: nothing inside them is markup.
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            out.append("<code>" + html.escape(part[1:-1]) + "</code>")
            continue
        part = html.escape(part, quote=False)
        part = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", part)
        part = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)",
                      lambda m: '<a href="%s">%s</a>' % (html.escape(m.group(2)), m.group(1)), part)
        out.append(part)
    return "".join(out)


def user_lines(text):
    lines, inside = [], False
    for line in text.splitlines():
        mark = line.strip()
        if mark == "<!-- guide -->":
            inside = True
        elif mark == "<!-- /guide -->":
            inside = False
            lines.append("")
        elif inside:
            lines.append(line)
    return lines


def convert(lines):
    out, i, n = [], 0, len(lines)
    title = "User guide"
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
            block = [b[indent:] for b in block]
            out.append("<pre>" + html.escape("\n".join(block)) + "</pre>")
            continue
        m = re.match(r"(#{1,4})\s+(.*)", line)
        if m:
            level = len(m.group(1))
            if level == 1:
                title = m.group(2)
            anchor = re.sub(r"[^a-z0-9]+", "-", m.group(2).lower()).strip("-")
            out.append('<h%d id="%s">%s</h%d>' % (level, anchor, inline(m.group(2)), level))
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
                table.append("<tr>" + "".join("<%s>%s</%s>" % (tag, inline(c), tag) for c in cells) + "</tr>")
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
            tag = "ul"
            if ordered:
                tag = 'ol start="%s"' % m.group(2)[:-2]
            out.append("<%s>%s</%s>" % (tag, "".join("<li>" + inline(t) + "</li>" for t in items), tag.split()[0]))
            continue
        para = []
        while i < n and lines[i].strip() and not re.match(r"(#{1,4}\s|\||```|- |\d+\. |    )", lines[i]):
            para.append(lines[i].strip())
            i += 1
        if not para:  # a line no rule took: keep it as text
            para.append(stripped)
            i += 1
        out.append("<p>" + inline(" ".join(para)) + "</p>")
    return title, "\n".join(out)


STYLE = """body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em;
  line-height: 1.45; color: #222; }
code, pre { font-family: monospace; background: #f3f3f3; }
pre { padding: .6em; overflow-x: auto; }
table { border-collapse: collapse; } th, td { border: 1px solid #ccc; padding: .2em .5em;
  text-align: left; vertical-align: top; }"""


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = user_lines(f.read())
    if not lines:
        sys.exit("%s: no <!-- guide --> section" % sys.argv[1])
    title, body = convert(lines)
    page = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
            "<style>\n%s\n</style>\n</head>\n<body>\n%s\n</body>\n</html>\n" % (html.escape(title), STYLE, body))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
