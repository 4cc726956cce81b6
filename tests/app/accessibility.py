#!/usr/bin/env python3
"""Reads the window's accessibility tree through AT-SPI, as a screen reader
does, and fails on any control that takes the focus without a name.

    accessibility.py PROGRAM [ARGUMENTS...]

Starts PROGRAM (the window), finds it on the accessibility bus by its process
id, and checks: every focusable control that is showing has a name; the
group boxes are named by their captions; the product model and software
version fields are labelled by their labels. Run it on a display with a
session bus of its own (xvfb-run and dbus-run-session, as ctest does). Exits
0 when all hold, 1 with every problem listed, 77 (skipped) when pyatspi is
missing.
"""

import os
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("skipped: python3-pyatspi is not installed (scripts/deps.sh installs it)")
    sys.exit(77)


def find_application(pid, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            try:
                if application is not None and application.get_process_id() == pid:
                    # The tree is there once the window is.
                    if application.childCount > 0:
                        return application
            except Exception:
                continue
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def describe(node):
    return f"{node.getRoleName()} {node.name!r}"


def problems_of(application):
    problems, lines = [], []
    labelled = {}
    for node in walk(application):
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        lines.append(("  " if showing else "  (hidden) ") + describe(node))
        if showing and states.contains(pyatspi.STATE_FOCUSABLE) and not node.name.strip():
            problems.append(f"a focusable {node.getRoleName()} has no name")
        if node.getRole() == pyatspi.ROLE_FILLER and node.childCount > 0 and not node.name.strip():
            problems.append("a group of controls has no name")
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labelled[node.name] = relation.getTarget(0).name
    for field in ("Product Model", "Software Version"):
        if not labelled.get(field, "").startswith(field):
            problems.append(f"the field {field!r} is not labelled by its label")
    return problems, lines


def main():
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    # The accessibility bus and its registry start on first use; a window
    # that looks for them before they are up stays off the bus for good.
    list(pyatspi.Registry.getDesktop(0))
    window = subprocess.Popen(sys.argv[1:], env=environment)
    try:
        application = find_application(window.pid, 30)
        if application is None:
            print("the window never appeared on the accessibility bus")
            return 1
        problems, lines = problems_of(application)
        print("\n".join(lines))
        for problem in problems:
            print("problem:", problem)
        return 1 if problems else 0
    finally:
        window.terminate()
        window.wait(10)


if __name__ == "__main__":
    sys.exit(main())
