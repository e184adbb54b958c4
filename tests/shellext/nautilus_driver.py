"""Loads the GNOME Files extension, prints the menu it offers for the files named on the command
line and activates its first item, as GNOME Files would. Nautilus' Python binding is stood in for
by a small stub with the same calls, unless LP_REAL_NAUTILUS=1 asks for the installed binding.
The host gets the tests' patience to answer, not the file manager's few seconds: a slow, busy
machine makes it slow, not wrong.
usage: nautilus_driver.py EXTENSION PATH..."""
import importlib.util
import os
import sys
import time
import types

# How long the host may take to give its menu: a backstop of minutes.
PATIENCE_S = 300


class _Location:
    def __init__(self, path):
        self._path = path

    def get_path(self):
        return self._path


class _FileInfo:
    def __init__(self, path):
        self._location = _Location(path)

    def get_location(self):
        return self._location


class _MenuItem:
    def __init__(self, name, label, **_):
        self.props = types.SimpleNamespace(name=name, label=label, menu=None)
        self._handlers = []

    def set_submenu(self, menu):
        self.props.menu = menu

    def connect(self, signal, handler, *data):
        self._handlers.append((signal, handler, data))

    def activate(self):
        for signal, handler, data in self._handlers:
            if signal == "activate":
                handler(self, *data)


class _Menu:
    def __init__(self):
        self._items = []

    def append_item(self, item):
        self._items.append(item)

    def get_items(self):
        return list(self._items)


if os.environ.get("LP_REAL_NAUTILUS") == "1":
    import gi

    gi.require_version("Nautilus", "4.0")
else:
    nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=_MenuItem, Menu=_Menu)
    gobject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    gi = types.ModuleType("gi")
    repository = types.ModuleType("gi.repository")
    repository.Nautilus = nautilus
    repository.GObject = gobject
    gi.repository = repository
    sys.modules["gi"] = gi
    sys.modules["gi.repository"] = repository

spec = importlib.util.spec_from_file_location("lumapack_shellext", sys.argv[1])
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
module.MENU_TIMEOUT_S = PATIENCE_S

provider = module.LumapackMenuProvider()
items = provider.get_file_items([_FileInfo(p) for p in sys.argv[2:]]) or []
for root in items:
    print(root.props.label)
    for item in root.props.menu.get_items():
        print("  " + item.props.label)
if items:
    items[0].props.menu.get_items()[0].activate()
    time.sleep(0.5)
