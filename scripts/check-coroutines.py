#!/usr/bin/env python3
"""Fails on a call made inside a co_await expression (see the rule in src/platform/async/BackgroundWorker.h).

GCC 12 destroys temporaries with destructors inside a co_await expression twice: the by-value
argument copies of the coroutine called there (a lambda, a stop_token, a QString) and the
awaitable itself. So a task or awaitable is made in a statement of its own and awaited by name:

    QCoro::Task<int> counting = count(files, token);
    const int n = co_await std::move(counting);

The calls below take only trivially destructible arguments (pointers, numbers, enums, durations),
so they may stay inside the expression."""
import os
import re
import sys

TRIVIAL_CALLS = {
    "nextTurn",          # MainThreadAsync::nextTurn(QObject*)
    "sleepFor",          # QCoro::sleepFor(std::chrono duration)
    "NextTurn",          # MainThreadAsync::NextTurn{QObject*}
    "trimPreviews",      # std::optional<WorkbenchTab>
}

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def calls(code, at):
    """The calls of the postfix expression starting at `at`: (name, argument text) in order."""
    found = []
    name = ""
    i = at
    while i < len(code):
        c = code[i]
        if c.isalnum() or c == "_":
            j = i
            while j < len(code) and (code[j].isalnum() or code[j] == "_"):
                j += 1
            name = code[i:j]
            i = j
        elif code.startswith("::", i) or code.startswith("->", i):
            i += 2
        elif c == ".":
            i += 1
        elif c in "<({":
            close = {"<": ">", "(": ")", "{": "}"}[c]
            depth, j = 0, i
            while j < len(code):
                if code[j] == c:
                    depth += 1
                elif code[j] == close:
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            if c != "<":
                found.append((name, code[i + 1:j].strip()))
            i = j + 1
        else:
            break
    return found


failures = []
for top in ("src", "bench", "tests"):
    for directory, _, files in os.walk(os.path.join(root, top)):
        for file in files:
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, file)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            code = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)
            for m in re.finditer(r"\bco_await\b\s*", code):
                unsafe = [name for name, arguments in calls(code, m.end())
                          if arguments and name not in TRIVIAL_CALLS
                          and not (name == "move" and re.fullmatch(r"[A-Za-z_][\w.]*", arguments))]
                if unsafe:
                    line = code.count("\n", 0, m.start()) + 1
                    failures.append(f"{os.path.relpath(path, root)}:{line}: co_await on a call of {unsafe[-1]}(...)")

for failure in failures:
    print(failure)
if failures:
    print(f"check-coroutines: {len(failures)} call(s) inside a co_await expression; make the task in a statement "
          "of its own (src/platform/async/BackgroundWorker.h)", file=sys.stderr)
    sys.exit(1)
