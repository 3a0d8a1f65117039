#!/usr/bin/python3
# Reads a running player the way a screen reader does, over the AT-SPI bus of the session it
# is started in: waits until its window's status reads STATUS, prints the window's tree, then
# presses the proxy settings button and prints the dialog's tree, as one JSON object.
#   a11y_dump.py STATUS PROXY_BUTTON_NAME
import json
import sys
import time

import pyatspi

STATUS, PROXY_BUTTON = sys.argv[1], sys.argv[2]
deadline = time.time() + 90


def node(accessible):
    entry = {"role": accessible.getRoleName(), "name": accessible.name, "description": accessible.description}
    try:
        entry["text"] = accessible.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    entry["states"] = [pyatspi.stateToString(s) for s in accessible.getState().getStates()]
    try:
        actions = accessible.queryAction()
        entry["actions"] = [actions.getName(i) for i in range(actions.nActions)]
    except NotImplementedError:
        entry["actions"] = []
    children = (accessible.getChildAtIndex(i) for i in range(accessible.childCount))
    entry["children"] = [node(c) for c in children if c is not None]
    return entry


def find(accessible, predicate):
    if predicate(accessible):
        return accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        found = child is not None and find(child, predicate)
        if found:
            return found
    return None


def wait_for(what, stage):
    while time.time() < deadline:
        try:
            found = what()
        except Exception:  # the tree changes while it is read
            found = None
        if found:
            return found
        time.sleep(0.2)
    sys.exit("timed out waiting for " + stage)


def player():
    return next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "LumoPlayer"), None)


app = wait_for(player, "the player on the bus")
window = wait_for(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_STATUS_BAR and a.name == STATUS)
                  and app.getChildAtIndex(0), "the status " + STATUS)
result = {"window": node(window)}
button = find(window, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == PROXY_BUTTON)
button.queryAction().doAction(0)
dialog = wait_for(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_DIALOG), "the dialog")
result["dialog"] = node(dialog)
print(json.dumps(result, ensure_ascii=False))
