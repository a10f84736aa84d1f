"""Reads and drives the program's window through the accessibility bus, as assistive technology
does: what the page shows is what this reads.

  a11y_probe.py wait-text <prefix> <seconds>   waits for a node whose text starts with <prefix>
  a11y_probe.py has-text <prefix>              exit 0 when such a node exists now, 1 otherwise
  a11y_probe.py press <button name> <seconds>  presses the window's title-bar button
  a11y_probe.py wait-text-in <pid> <prefix> <seconds>
  a11y_probe.py press-in <pid> <button name> <seconds>
                                               the same, in the windows of process <pid> alone:
                                               no other application is asked anything, so a
                                               stopped one beside it does not hold the probe
"""

import sys
import warnings
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)


def nodes(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        yield from nodes(child, depth + 1)


def texts_of(node):
    found = []
    try:
        found.append(node.get_name() or "")
    except Exception:
        pass
    try:
        text = Atspi.Accessible.get_text_iface(node)
        if text is not None:
            found.append(Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)))
    except Exception:
        pass
    return found


def applications_of(pid):
    """The applications of process <pid>; the bus daemon, not the application, tells its pid."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        try:
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == pid:
                yield application
        except Exception:
            continue


def find_text(prefix, roots=None):
    for node in (n for root in (roots or [Atspi.get_desktop(0)]) for n in nodes(root)):
        for text in texts_of(node):
            if text.startswith(prefix):
                return text
    return None


def find_button(name, roots=None):
    for node in (n for root in (roots or [Atspi.get_desktop(0)]) for n in nodes(root)):
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
                return node
        except Exception:
            continue
    return None


def wait_for(look, seconds):
    deadline = time.monotonic() + seconds
    while True:
        found = look()
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.25)


def main(argv):
    command = argv[1]
    if command == "wait-text":
        found = wait_for(lambda: find_text(argv[2]), float(argv[3]))
        if found is None:
            return 1
        print(found)
        return 0
    if command == "has-text":
        return 0 if find_text(argv[2]) is not None else 1
    if command == "press":
        button = wait_for(lambda: find_button(argv[2]), float(argv[3]))
        if button is None:
            return 1
        Atspi.Action.do_action(Atspi.Accessible.get_action_iface(button), 0)
        return 0
    if command == "wait-text-in":
        pid = int(argv[2])
        found = wait_for(lambda: find_text(argv[3], list(applications_of(pid)) or [None]),
                         float(argv[4]))
        if found is None:
            return 1
        print(found)
        return 0
    if command == "press-in":
        pid = int(argv[2])
        button = wait_for(lambda: find_button(argv[3], list(applications_of(pid)) or [None]),
                          float(argv[4]))
        if button is None:
            return 1
        Atspi.Action.do_action(Atspi.Accessible.get_action_iface(button), 0)
        return 0
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
