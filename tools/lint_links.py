"""Holds each include of the program's folders against the `LINKS` of the library that the including file is built into.

A folder's `CMakeLists.txt` names its libraries and what they link. A file may include its own folder; another folder
of a program only where one of its libraries is linked by name; a folder of `common/` wherever the links reach it.
"""
import re
from functools import cache
from pathlib import Path

from tests.support.wine import ROOT

TOP = ("common", "service", "cli", "installer")
CALL = re.compile(r"\b(qw_library|qw_program|add_library|target_link_libraries)\(([^()]*(?:\([^()]*\)[^()]*)*)\)")
KEYWORD = re.compile(r"[A-Z][A-Z0-9_]*")


class Library:
    def __init__(self, name, folder):
        self.name, self.folder = name, folder
        self.links, self.sources = set(), set()


def words(text):
    return re.findall(r'"[^"]*"|[^\s"]+', re.sub(r"#.*", "", text))


def values_of(arguments, keyword):
    """The words after `keyword` up to the next keyword."""
    found, taking = [], False
    for word in arguments:
        if KEYWORD.fullmatch(word):
            taking = word == keyword
        elif taking:
            found.append(word)
    return found


@cache
def libraries():
    """Every library and program of the three programs and of `common/`, by name."""
    found = {}
    for listing in sorted(path for top in TOP for path in (ROOT / top).rglob("CMakeLists.txt")):
        folder = listing.parent.relative_to(ROOT).as_posix()
        for kind, body in CALL.findall(listing.read_text()):
            name, *arguments = words(body)
            if kind == "target_link_libraries":
                found[name].links.update(word for word in arguments if not KEYWORD.fullmatch(word))
                continue
            library = found.setdefault(name, Library(name, folder))
            library.links.update(values_of(arguments, "LINKS"))
            library.sources.update(Path(source).stem for source in values_of(arguments, "SOURCES"))
    for library in found.values():
        library.links &= found.keys()  # system libraries say nothing of folders
    return found


def folder_of(name):
    """The innermost folder with a library or program that holds the file, or None."""
    folders = {library.folder for library in libraries().values()}
    parent = Path(name).parent
    while parent != Path("."):
        if parent.as_posix() in folders:
            return parent.as_posix()
        parent = parent.parent
    return None


def built_into(name):
    """The libraries that a file is built into: by its stem where the folder lists its sources, else all of them."""
    folder = folder_of(name)
    own = [library for library in libraries().values() if library.folder == folder]
    listed = [library for library in own if Path(name).stem in library.sources]
    return listed or own


def reached(names):
    seen, pending = set(), list(names)
    while pending:
        if (name := pending.pop()) not in seen:
            seen.add(name)
            pending += libraries()[name].links
    return seen


def check_links(name, text):
    """One line for each include of a folder that the file's links do not name."""
    own = built_into(name)
    if not own:
        return ""
    named = {link for library in own for link in library.links}
    linked = {libraries()[link].folder for link in named}
    reachable = {libraries()[link].folder for link in reached(named)}
    complaints = ""
    for path in re.findall(r'#include "((?:common|service|cli|installer)/.*)"', text):
        folder = folder_of(path)
        allowed = reachable if folder and folder.startswith("common/") else linked
        if folder and folder != own[0].folder and folder not in allowed:
            links = ", ".join(sorted(named)) or "nothing"
            complaints += f"{name}: includes {path}, but {own[0].folder} links {links}\n"
    return complaints
