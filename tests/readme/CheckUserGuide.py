#!/usr/bin/env python3
"""The user guide holds every page a user reads, and its links work inside the one HTML file.

Reads the documents and the built guide on its own (not with the maker's code), then runs the
maker on small document trees to see that what must fail the build does.

usage: CheckUserGuide.py SOURCE_DIR GUIDE_HTML
"""
import html.parser
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, GUIDE = (sys.argv[1], sys.argv[2]) if len(sys.argv) == 3 else (None, None)
MAKER = os.path.join(SOURCE or ".", "cmake", "UserGuide.py")
DOC_LINK = re.compile(r"\]\((docs/[^)#\s]+\.md)[^)]*\)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def user_part(readme):
    return "\n".join(re.findall(r"<!-- guide -->(.*?)<!-- /guide -->", readme, re.S))


def without_code(text):
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    return re.sub(r"(^|\n\n)(    .*(\n|$))+", r"\1", text)


def headings(markdown):
    """The text a reader sees of each heading of a Markdown text."""
    out = []
    for m in re.finditer(r"^#{1,6}\s+(.*?)\s*$", without_code(markdown), re.M):
        text = re.sub(r"\[((?:`[^`]*`|[^\]`])*)\]\([^)]*\)", r"\1", m.group(1))
        out.append(text.replace("`", "").replace("**", ""))
    return out


def code_blocks(markdown):
    """The first line of each code block: fenced, or indented and after a blank line."""
    firsts, fenced, first_of_fence, in_block, after_blank = [], False, False, False, True
    for line in markdown.splitlines():
        if line.strip().startswith("```"):
            fenced, first_of_fence = not fenced, not fenced
            continue
        if fenced:
            if first_of_fence:
                firsts.append(line.strip())
            first_of_fence = False
            continue
        if line.startswith("    ") and line.strip() and (after_blank or in_block):
            if not in_block:
                firsts.append(line.strip())
            in_block = True
        elif line.strip():
            in_block = False
        after_blank = not line.strip()
    return firsts


class GuideReader(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__()
        self.ids, self.hrefs, self.headings, self.pres = [], [], [], []
        self._heading = self._pre = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.append(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.hrefs.append(attrs["href"])
        if re.fullmatch(r"h[1-6]", tag):
            self._heading = ""
        if tag == "pre":
            self._pre = ""

    def handle_endtag(self, tag):
        if re.fullmatch(r"h[1-6]", tag) and self._heading is not None:
            self.headings.append(self._heading)
            self._heading = None
        if tag == "pre" and self._pre is not None:
            self.pres.append(self._pre)
            self._pre = None

    def handle_data(self, data):
        if self._heading is not None:
            self._heading += data
        if self._pre is not None:
            self._pre += data


class TheBuiltGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read(os.path.join(SOURCE, "README.md"))
        cls.pages = sorted("docs/" + n for n in os.listdir(os.path.join(SOURCE, "docs")) if n.endswith(".md"))
        cls.user_pages = sorted(set(DOC_LINK.findall(user_part(cls.readme))))
        cls.guide = GuideReader(read(GUIDE))

    def test_every_page_is_linked_from_the_readme(self):
        linked = set(DOC_LINK.findall(self.readme))
        self.assertEqual([p for p in self.pages if p not in linked], [])
        self.assertIn("docs/architecture.md", linked)
        self.assertNotIn("docs/architecture.md", self.user_pages, "the architecture is for developers")

    def test_the_guide_holds_the_readme_and_every_user_page(self):
        self.assertGreater(len(self.user_pages), 3)
        wanted = headings(user_part(self.readme))
        for page in self.user_pages:
            wanted += headings(read(os.path.join(SOURCE, page)))
        self.assertEqual([h for h in wanted if h not in self.guide.headings], [])

    def test_pages_for_developers_stay_out(self):
        for page in set(self.pages) - set(self.user_pages):
            title = headings(read(os.path.join(SOURCE, page)))[0]
            self.assertNotIn(title, self.guide.headings, page)

    def test_every_code_block_is_there(self):
        blocks = code_blocks(user_part(self.readme))
        for page in self.user_pages:
            blocks += code_blocks(read(os.path.join(SOURCE, page)))
        self.assertEqual(len(self.guide.pres), len(blocks))
        self.assertEqual([b for b in blocks if not any(b in pre for pre in self.guide.pres)], [])

    def test_links_stay_inside_the_one_file(self):
        self.assertEqual(len(self.guide.ids), len(set(self.guide.ids)), "ids given twice")
        inside = [h[1:] for h in self.guide.hrefs if h.startswith("#")]
        self.assertGreater(len(inside), 10)
        self.assertEqual([h for h in inside if h not in self.guide.ids], [], "links to no heading")
        self.assertEqual([h for h in self.guide.hrefs if not h.startswith(("#", "http://", "https://"))], [],
                         "links that leave the guide")


class TheBuildCheck(unittest.TestCase):
    """The maker on small trees: what must fail the build does, and says what to do."""

    README = ("<!-- guide -->\n# Tool\n\nSee [the rules](docs/rules.md#the-one-rule).\n<!-- /guide -->\n\n"
              "For developers: [inside](docs/inside.md).\n")
    PAGES = {"rules.md": "# Rules\n\n## The one rule\n\nBack to the [README](../README.md).\n",
             "inside.md": "# Inside\n\nText.\n"}

    def make(self, readme=README, **pages):
        root = tempfile.mkdtemp(prefix="guide.")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        os.mkdir(os.path.join(root, "docs"))
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(readme)
        for name, text in {**self.PAGES, **pages}.items():
            with open(os.path.join(root, "docs", name), "w") as f:
                f.write(text)
        out = os.path.join(root, "Velto.html")
        run = subprocess.run([sys.executable, MAKER, root, out], capture_output=True, text=True)
        return run, read(out) if os.path.exists(out) else ""

    def test_pages_for_users_go_in_and_pages_for_developers_stay_out(self):
        run, guide = self.make()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('<a href="#rules--the-one-rule">', guide)
        self.assertIn('id="rules--the-one-rule"', guide)
        self.assertIn('<a href="#tool">README</a>', guide)
        self.assertNotIn("Inside", guide)

    def test_a_page_the_readme_does_not_link_fails(self):
        run, _ = self.make(**{"new.md": "# New\n"})
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("docs/new.md is linked nowhere in README.md", run.stderr)

    def test_a_link_to_no_heading_or_no_file_fails(self):
        rule = "# Rules\n\n## The one rule\n\n"
        for case, link, wrong in [("no such heading", "See [x](inside.md#nothing).", "inside.md#nothing"),
                                  ("no such file", "See [x](gone.md).", "gone.md"),
                                  ("text over two lines", "See [a link\nwrapped](gone.md).", "gone.md")]:
            with self.subTest(case):
                run, _ = self.make(**{"rules.md": rule + link + "\n"})
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("docs/rules.md:5: %s" % wrong, run.stderr)


if __name__ == "__main__":
    if SOURCE is None:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0], "-v"])
