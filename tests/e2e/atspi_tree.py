#!/usr/bin/python3
# Prints, as JSON, what a screen reader sees of one program: every accessible node of the
# application with process id argv[1], depth first, as {"depth", "role", "name", "states"}.
# Runs with the system's Python (python3-pyatspi) on the session bus in the environment.
import json
import sys

import pyatspi

STATES = {pyatspi.STATE_SHOWING: "showing", pyatspi.STATE_VISIBLE: "visible",
          pyatspi.STATE_FOCUSED: "focused", pyatspi.STATE_ACTIVE: "active"}


def walk(node, depth, out):
    try:
        states = node.getState()
        out.append({"depth": depth, "role": node.getRoleName(), "name": node.name,
                    "states": [name for state, name in STATES.items() if states.contains(state)]})
        count = node.childCount
    except Exception:  # a node that went away while it was read
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == pid:
                walk(application, 0, out)
        except Exception:
            continue
    print(json.dumps(out, ensure_ascii=False))


main()
