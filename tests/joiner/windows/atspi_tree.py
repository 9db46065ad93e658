#!/usr/bin/python3
"""The joiner's windows as a screen reader reaches them: over AT-SPI, through pyatspi.

    atspi_tree.py tree                 prints the joiner's accessible tree as JSON
    atspi_tree.py press CAPTION NAME   runs the press action of the button NAME in the window
                                       whose caption starts with CAPTION

Each waits up to ten seconds for the joiner to show on the accessibility bus, and for the
button to press.
"""
import json
import sys
import time

import pyatspi


def interface(node, query):
    try:
        return query(node)
    except NotImplementedError:
        return None


def describe(node):
    states = node.getState()
    out = {
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "actions": [],
        "children": [describe(child) for child in node if child is not None],
    }
    value = interface(node, lambda n: n.queryValue())
    if value is not None:
        out["value"] = value.currentValue
    action = interface(node, lambda n: n.queryAction())
    if action is not None:
        out["actions"] = [action.getName(i) for i in range(action.nActions)]
    return out


def joiner():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Tessaroy":
            return app
    return None


def button(window, name):
    if window.name == name and window.getRoleName() == "push button":
        return window
    for child in window:
        found = button(child, name) if child is not None else None
        if found is not None:
            return found
    return None


def press(app, caption, name):
    for window in app:
        if window is None or not window.name.startswith(caption):
            continue
        found = button(window, name)
        if found is None:
            continue
        action = found.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))
        return True
    return False


def main():
    until = time.monotonic() + 10
    while time.monotonic() < until:
        app = joiner()
        if app is not None:
            if sys.argv[1] == "tree":
                print(json.dumps(describe(app)))
                return 0
            if press(app, sys.argv[2], sys.argv[3]):
                return 0
        time.sleep(0.2)
    print("the joiner, or the button, did not show on the accessibility bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
