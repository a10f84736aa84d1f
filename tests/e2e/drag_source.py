"""A small window that offers one URI to drag, as a file manager offers a file or a browser a
link. Prints "ready" once it is shown, and what becomes of each drag.

  drag_source.py <uri> <x> <y>     the window at x, y (140 by 100)
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URI_LIST, TEXT = 0, 1


def say(text):
    print(text, flush=True)


def main():
    uri, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window(title="drag source")
    window.set_default_size(140, 100)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)

    targets = [Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST)]
    if not uri.startswith("file:"):
        targets.append(Gtk.TargetEntry.new("text/plain", 0, TEXT))
    box.drag_source_set(
        Gdk.ModifierType.BUTTON1_MASK,
        targets,
        Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE,
    )

    def data_get(_widget, _context, data, info, _time):
        if info == URI_LIST:
            data.set_uris([uri])
        else:
            data.set_text(uri, -1)
        say("data requested")

    def failed(_widget, _context, result):
        say(f"drag failed: {result.value_nick}")
        return True  # no animation of the icon flying back

    box.connect("drag-begin", lambda *_: say("drag began"))
    box.connect("drag-data-get", data_get)
    box.connect("drag-failed", failed)
    box.connect("drag-end", lambda *_: say("drag ended"))
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
