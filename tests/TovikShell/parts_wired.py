"""Every input field of the parts the program hands its windows is set by the program.

Reads the fields of each struct from its header and the program's wiring (src/Tovik/main.cpp,
the shell's AppController sources), and fails naming each field the program leaves unset, unless
the field's comment says "Optional:" with the reason beside it. A field left out of an
aggregate, or given as {} there, counts as unset.

    python3 parts_wired.py <source folder>
"""

import re
import sys

# (header, struct, wiring file, region start, region end, how, name)
#   how "member": `<name>.<field> =` inside the region; "designated": `.<field> =` inside it;
#   "positional": the braces that follow the region start, element by element.
PARTS = [
    ("src/TovikKit/chat/ChatPanelModel.h", "ChatPanelParts", "src/Tovik/main.cpp",
     "environment.views.chatView =", "environment.views.setupView =", "member", "panel"),
    ("src/TovikKit/shell/ShellSeams.h", "ChatViewParts", "src/TovikKit/shell/AppController.cpp",
     "ChatViewParts parts{", "};", "designated", None),
    ("src/TovikKit/shell/ShellSeams.h", "SettingsViewParts", "src/TovikKit/shell/AppControllerWindows.cpp",
     "SettingsViewParts AppController::settingsParts()", "\n}\n", "member", "parts"),
    ("src/TovikKit/settings_window/SettingsWindow.h", "Inputs", "src/Tovik/main.cpp",
     "environment.views.settingsView =", "environment.views.showTicket =", "member", "inputs"),
    ("src/TovikKit/setup/SetupWindow.h", "Options", "src/Tovik/main.cpp",
     "new tovik::SetupWindow(session, ", None, "positional", None),
    ("src/TovikKit/memory_views/MemoryView.h", "Parts", "src/TovikKit/shell/AppControllerWindows.cpp",
     "new MemoryView(MemoryView::Parts", None, "positional", None),
]

OPTIONAL = re.compile(r"\bOptional:\s*\S+(\s+\S+){2,}")


def struct_body(text, name):
    match = re.search(r"\bstruct\s+" + re.escape(name) + r"\s*\{", text)
    if not match:
        raise SystemExit(f"struct {name} not found")
    depth, at = 1, match.end()
    while depth:
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        at += 1
    return text[match.end():at - 1]


def fields(body):
    """[(name, comment)] of the data members at the struct's own level, in order."""
    found, comment, statement, depth = [], [], "", 0
    for line in body.splitlines():
        stripped = line.strip()
        if depth == 0 and not statement and stripped.startswith("//"):
            comment.append(stripped[2:].strip())
            continue
        code = re.sub(r"//.*", "", line)
        trailing = re.search(r"//(.*)", line)
        if trailing and depth == 0:
            comment.append(trailing.group(1).strip())
        for ch in code:
            if ch in "{(":
                depth += 1
            elif ch in "})":
                depth -= 1
            if depth == 0 and ch == ";":
                decl = re.sub(r"\s*(=[^;]*|\{[^;]*\})$", "", statement.strip())
                name = re.search(r"(\w+)\s*$", decl)
                if name and not re.search(r"\)\s*(const)?\s*(override)?$", decl) and not decl.startswith(("using ", "static ", "friend ")):
                    found.append((name.group(1), " ".join(comment)))
                statement, comment = "", []
                continue
            statement += ch
        statement += " "
        if not stripped:
            comment = []
    return found


def region(text, start, end):
    at = text.find(start)
    if at < 0:
        raise SystemExit(f"{start!r} not found in the wiring")
    stop = text.find(end, at + len(start)) if end else len(text)
    return text[at:stop if stop >= 0 else len(text)]


def elements(text, start):
    """The top-level elements of the braces at or after `start` (comments removed)."""
    at = text.index("{", text.index(start))
    depth, item, items = 0, "", []
    for ch in re.sub(r"//[^\n]*", "", text[at:]):
        if ch in "{([":
            depth += 1
            if depth == 1:
                continue
        elif ch in "})]":
            depth -= 1
            if depth == 0:
                items.append(item.strip())
                return items
        if depth == 1 and ch == ",":
            items.append(item.strip())
            item = ""
        else:
            item += ch
    raise SystemExit(f"unclosed braces after {start!r}")


def unset(root, header, struct, wiring, start, end, how, name):
    members = fields(struct_body(open(f"{root}/{header}").read(), struct))
    text = open(f"{root}/{wiring}").read()
    missing = []
    if how == "positional":
        given = elements(text, start)
        for index, (field, comment) in enumerate(members):
            value = given[index] if index < len(given) else ""
            if value in ("", "{}", "nullptr", "std::nullopt") and not OPTIONAL.search(comment):
                missing.append(field)
        return members, missing
    body = region(text, start, end)
    for field, comment in members:
        prefix = re.escape(name) if how == "member" else ""
        if not re.search(prefix + r"\." + re.escape(field) + r"\s*=", body) and not OPTIONAL.search(comment):
            missing.append(field)
    return members, missing


def main():
    root = sys.argv[1]
    failed = False
    for part in PARTS:
        members, missing = unset(root, *part)
        print(f"{part[1]} ({part[0]}): {len(members)} fields: {', '.join(m for m, _ in members)}")
        if missing:
            failed = True
            print(f"  left unset by {part[2]}: {', '.join(missing)}")
    if failed:
        print("Set each field in the program, or write 'Optional: <why>' in its comment.")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
