#!/usr/bin/env python3
"""Checks a page of calvera-decode --html: it is UTF-8, parses without errors with every element
closed in order (void elements excepted), and holds no reference outside itself (no script, link,
image, frame, style import or URL; internal anchors only).  check_page.py PAGE... exits 1 on a fault."""
import html.parser
import re
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
# Elements whose end tag HTML lets out; the pages always write it, so it is required here too.
BANNED_TAGS = {"script", "link", "img", "iframe", "object", "embed", "base", "audio", "video", "source", "image", "use", "form"}
URL_ATTRS = {"href", "src", "xlink:href", "action", "srcset", "poster", "data"}


class Strict(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.faults = [], []

    def fault(self, what):
        self.faults.append(f"line {self.getpos()[0]}: {what}")

    def handle_starttag(self, tag, attrs):
        if tag in BANNED_TAGS:
            self.fault(f"<{tag}> refers outside the page or runs code")
        for name, value in attrs:
            if name.startswith("on"):
                self.fault(f"event attribute {name}")
            if name in URL_ATTRS and not (value or "").startswith("#"):
                self.fault(f"{name}={value!r} refers outside the page")
            if name == "style" and re.search(r"url\(|@import|expression", value or "", re.I):
                self.fault(f"style {value!r} refers outside the page")
        if tag not in VOID:
            self.stack.append((tag, self.getpos()[0]))

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID and tag not in {"path", "line", "rect", "circle", "polygon"}:
            self.fault(f"<{tag}/> self-closed")
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            self.fault(f"</{tag}> of a void element")
            return
        if not self.stack:
            self.fault(f"</{tag}> without its start")
            return
        open_tag, line = self.stack.pop()
        if open_tag != tag:
            self.fault(f"</{tag}> closes <{open_tag}> of line {line}")

    def handle_data(self, data):
        if self.stack and self.stack[-1][0] == "style" and re.search(r"url\(|@import|expression\(", data, re.I):
            self.fault("the style sheet refers outside the page")


def check(path):
    raw = open(path, "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return [f"not UTF-8: {e}"]
    faults = []
    if not text.startswith("<!DOCTYPE html>"):
        faults.append("no <!DOCTYPE html>")
    p = Strict()
    p.feed(text)
    p.close()
    faults += p.faults
    faults += [f"<{t}> of line {l} never closed" for t, l in p.stack]
    if re.search(r"https?:|//[a-z0-9]", re.sub(r'xmlns="[^"]*"', "", text), re.I):
        faults.append("a URL in the page")
    return faults


if __name__ == "__main__":
    bad = 0
    for page in sys.argv[1:]:
        for f in check(page):
            print(f"{page}: {f}")
            bad += 1
    sys.exit(1 if bad else 0)
