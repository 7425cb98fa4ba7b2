#!/usr/bin/env python3
"""The architecture test: every folder's includes and CMake links follow the arrows of the map
(the ARROWS table below, one line per folder), every arrow drawn between components and platform
layers is one the code uses, no arrow forms a cycle, and no domain component puts HTTP statuses
into its interface. SQL lives in storage units (a component's storage/ folders) and in vexa-store
only, and only vexa-store calls SQLite itself.

The table is the one source of the arrows: ARCHITECTURE.md quotes it between its map markers,
written by --write-map and compared by --check-map.

usage: check_arrows.py SOURCE_DIR [--check-map FILE | --write-map FILE]
Prints each violation and exits 1 when there is one. Test code (tests/ folders) may use any
fixture and is not checked."""

import re
import sys
from pathlib import Path

# folder -> the folders it may depend on (directly). Everything a folder reaches must be listed.
C = "components/"
ARROWS = {
    C + "vexa-base": set(),
    C + "vexa-vault": set(),
    C + "vexa-records": {C + "vexa-base"},
    C + "vexa-store": {C + "vexa-records", C + "vexa-base"},
    C + "vexa-net": {C + "vexa-base"},
    C + "vexa-audio": {C + "vexa-store"},
    C + "vexa-account": {C + "vexa-net", C + "vexa-vault", C + "vexa-base"},
    C + "vexa-update": {C + "vexa-net", C + "vexa-base"},
    C + "vexa-content": {C + "vexa-account", C + "vexa-store", C + "vexa-vault", C + "vexa-records",
                         C + "vexa-base"},
    C + "vexa-progress": {C + "vexa-content", C + "vexa-store", C + "vexa-records", C + "vexa-base"},
    C + "vexa-quiz": {C + "vexa-progress", C + "vexa-content", C + "vexa-account", C + "vexa-store",
                      C + "vexa-records", C + "vexa-base"},
    C + "vexa-cards": {C + "vexa-progress", C + "vexa-content", C + "vexa-store", C + "vexa-records",
                       C + "vexa-base"},
    C + "vexa-handouts": {C + "vexa-progress", C + "vexa-content", C + "vexa-store", C + "vexa-records",
                          C + "vexa-base"},
    C + "vexa-analytics": {C + "vexa-quiz", C + "vexa-cards", C + "vexa-handouts", C + "vexa-progress",
                           C + "vexa-content", C + "vexa-store", C + "vexa-records", C + "vexa-base"},
    C + "vexa-sync": {C + "vexa-account", C + "vexa-net", C + "vexa-store", C + "vexa-vault",
                      C + "vexa-records", C + "vexa-base"},
    # Tutor and community reach the backend through the account's backend client only.
    C + "vexa-tutor": {C + "vexa-quiz", C + "vexa-account", C + "vexa-store", C + "vexa-records",
                       C + "vexa-base"},
    C + "vexa-community": {C + "vexa-cards", C + "vexa-content", C + "vexa-account", C + "vexa-store",
                           C + "vexa-records", C + "vexa-base"},
    # Our Linux layers implement the small interfaces (ports) of the components they serve.
    "platform/shell": {C + "vexa-base"},
    "platform/credentials": {C + "vexa-account"},
    "platform/audio-output": {C + "vexa-audio"},
    "platform/media-controls": {C + "vexa-audio"},
}
COMPONENTS = {f for f in ARROWS if f.startswith(C)}
ARROWS["src/account"] = COMPONENTS
ARROWS["src/app"] = {"src/account", "platform/shell"} | COMPONENTS
ARROWS["src/routes"] = {"src/app", "src/account"} | COMPONENTS
ARROWS["src/headless"] = {"src/app", "src/account"} | COMPONENTS
ARROWS["src/main"] = {"src/routes", "src/app", "src/account", "src/headless"} | COMPONENTS | {
    f for f in ARROWS if f.startswith("platform/")}

# Statuses belong to the route layer and the HTTP client only.
HTTP_STATUS = re.compile(r"\b(?:std::)?u?int(?:16|32|64)?_t\s+(?:http_)?status\b|\bstatus\s*[=:]\s*[1-5]\d\d\b|"
                         r"\b[1-5]\d\d\s*,\s*\"[a-z_]+\"")
STATUS_EXEMPT = {C + "vexa-net"}

# SQL statements in string literals: a keyword that starts a statement, then what follows it in SQL.
SQL_TEXT = re.compile(r"\b(?:SELECT\b.*\bFROM|INSERT\s+(?:OR\s+\w+\s+)?INTO|UPDATE\s+\w+\s+SET|DELETE\s+FROM|"
                      r"CREATE\s+(?:UNIQUE\s+)?(?:TABLE|INDEX)|PRAGMA\s+\w+)\b", re.S)
STRING = re.compile(r'R"\((.*?)\)"|"((?:\\.|[^"\\\n])*)"', re.S)
SQL_HOMES = {C + "vexa-store"}
SQLITE_API = re.compile(r"\bsqlite3_\w+\s*\(|#\s*include\s*<sqlite3\.h>")

SOURCE = re.compile(r"\.(h|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(vexa/[^"]+)"', re.M)
TARGET_DECL = re.compile(r"(?:add_library|vexa_component)\(\s*([A-Za-z0-9_]+)")
LINKS = re.compile(r"target_link_libraries\(\s*([A-Za-z0-9_-]+)(.*?)\)", re.S)
COMPONENT_DEPS = re.compile(r"vexa_component\(\s*([A-Za-z0-9_]+)(.*?)\)", re.S)


def folder_of(root, path):
    rel = path.relative_to(root).as_posix()
    parts = rel.split("/")
    if parts[0] in ("components", "platform", "src") and len(parts) > 1:
        return parts[0] + "/" + parts[1]
    return None


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def code_only(text):
    """The text without comments, keeping string literals."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r'//[^\n"]*(?:\n|$)', "\n", text)


def sql_home(folder, rel):
    return folder in SQL_HOMES or "storage/" in rel


MAP_BEGIN = "<!-- arrows: written by tests/architecture/check_arrows.py --write-map -->"
MAP_END = "<!-- end of arrows -->"


def short(folder):
    return folder[len(C):] if folder.startswith(C) else folder


def map_text():
    """The table as the map's list: each folder and what it may use, lowest layers first."""
    order, placed = [], set()
    while len(order) < len(ARROWS):
        for f in sorted(ARROWS):
            if f not in placed and ARROWS[f] <= placed | {f}:
                order.append(f)
                placed.add(f)
    lines = [MAP_BEGIN, "", "| folder | may use |", "|---|---|"]
    for f in order:
        uses = ARROWS[f]
        if f.startswith("src/") and COMPONENTS <= uses:
            text = ", ".join(sorted(short(u) for u in uses - COMPONENTS) + ["every component"])
        else:
            text = ", ".join(short(u) for u in sorted(uses, key=order.index)) or "nothing"
        lines.append(f"| `{short(f)}` | {text} |")
    lines += ["", MAP_END]
    return "\n".join(lines) + "\n"


def quoted_map(path):
    text = Path(path).read_text()
    if MAP_BEGIN not in text or MAP_END not in text:
        return None
    return text[text.index(MAP_BEGIN):text.index(MAP_END) + len(MAP_END)] + "\n"


def write_map(path):
    text = Path(path).read_text()
    begin, end = text.index(MAP_BEGIN), text.index(MAP_END) + len(MAP_END)
    Path(path).write_text(text[:begin] + map_text().rstrip("\n") + text[end:])


def main():
    root = Path(sys.argv[1]).resolve()
    if len(sys.argv) == 4 and sys.argv[2] == "--write-map":
        write_map(sys.argv[3])
        return 0
    if len(sys.argv) == 4 and sys.argv[2] == "--check-map":
        if quoted_map(sys.argv[3]) != map_text():
            print(f"{sys.argv[3]}: its map differs from the table in check_arrows.py: run check_arrows.py "
                  f"{sys.argv[1]} --write-map {sys.argv[3]}")
            return 1
        print("the map quotes the table")
        return 0
    folders = sorted({folder_of(root, p) for p in root.glob("*/*/CMakeLists.txt") if folder_of(root, p)})
    problems = []
    unknown = [f for f in folders if f not in ARROWS]
    for f in unknown:
        problems.append(f"{f}: a folder the map does not know: add its arrows to the table")

    # Where each public header lives.
    header_home = {}
    for f in folders:
        for inc in (root / f).glob("include/vexa/**/*.h"):
            header_home[inc.relative_to(root / f / "include").as_posix()] = f

    # Target names and their folders.
    target_home = {}
    for f in folders:
        for cm in (root / f).rglob("CMakeLists.txt"):
            if "/tests/" in cm.as_posix():
                continue
            for name in TARGET_DECL.findall(cm.read_text()):
                target_home[name] = f

    edges = {}
    for f in folders:
        allowed = ARROWS.get(f, set())
        base = root / f
        # Includes of the folder's own (non-test) code.
        for src in base.rglob("*"):
            rel = src.relative_to(base).as_posix()
            if not src.is_file() or not SOURCE.search(src.name) or rel.startswith("tests/") or "/tests/" in rel:
                continue
            text = src.read_text(errors="replace")
            for inc in INCLUDE.findall(text):
                home = header_home.get(inc)
                if home is None or home == f:
                    continue
                edges.setdefault(f, set()).add(home)
                if home not in allowed:
                    problems.append(f"{f}/{rel}: includes {inc} ({home}), which the map does not let {f} use")
            code = code_only(text)
            if not sql_home(f, rel):
                for m in STRING.finditer(code):
                    literal = m.group(1) if m.group(1) is not None else m.group(2)
                    if SQL_TEXT.search(literal):
                        n = code.count("\n", 0, m.start()) + 1
                        problems.append(f"{f}/{rel}:{n}: SQL outside a storage unit: {literal.strip()[:60]}")
            if f not in SQL_HOMES:
                for n, line in enumerate(strip_comments(text).splitlines(), 1):
                    if SQLITE_API.search(line):
                        problems.append(f"{f}/{rel}:{n}: SQLite called outside vexa-store: {line.strip()}")
            if f.startswith(C) and f not in STATUS_EXEMPT and rel.startswith("include/"):
                for n, line in enumerate(strip_comments(text).splitlines(), 1):
                    if HTTP_STATUS.search(line):
                        problems.append(f"{f}/{rel}:{n}: an HTTP status in a component's interface: {line.strip()}")
        # CMake links of the folder's own targets.
        for cm in base.rglob("CMakeLists.txt"):
            text = cm.read_text()
            if "/tests/" in cm.as_posix():
                continue
            linked = []
            for target, rest in LINKS.findall(text):
                if target_home.get(target) != f:
                    continue  # test programs and tools
                linked += rest.split()
            for target, rest in COMPONENT_DEPS.findall(text):
                # TEST_LIBS are the tests' own.
                rest = rest.split("TEST_LIBS")[0]
                linked += rest.split()
            for lib in linked:
                home = target_home.get(lib)
                if home is None or home == f:
                    continue
                edges.setdefault(f, set()).add(home)
                if home not in allowed:
                    problems.append(f"{cm.relative_to(root)}: links {lib} ({home}), which the map does not let {f} use")

    # Every arrow drawn between components and platform layers is one the code uses (the layers
    # under src/ may use any component).
    for f in folders:
        if f.startswith("src/"):
            continue
        for unused in sorted(ARROWS.get(f, set()) - edges.get(f, set())):
            problems.append(f"{f}: the map lets it use {unused}, which it does not: remove the arrow from the table")

    # No cycles among the arrows actually used.
    state = {}

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                problems.append("a cycle: " + " -> ".join(path + [node, nxt]))
            elif nxt not in state:
                visit(nxt, path + [node])
        state[node] = 2

    for f in folders:
        if f not in state:
            visit(f, [])

    for p in problems:
        print(p)
    print(f"{len(folders)} folders, {sum(len(v) for v in edges.values())} arrows, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
