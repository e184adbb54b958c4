"""Loads the GNOME Files extension with a stand-in for Nautilus' Python binding, prints the menu
it offers for the files named on the command line and activates its first item.
usage: nautilus_driver.py EXTENSION PATH..."""
import importlib.util
import sys
import time
import types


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
        self.name = name
        self.label = label
        self.submenu = None
        self.handlers = []

    def set_submenu(self, menu):
        self.submenu = menu

    def connect(self, signal, handler, *data):
        self.handlers.append((signal, handler, data))


class _Menu:
    def __init__(self):
        self.items = []

    def append_item(self, item):
        self.items.append(item)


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

provider = module.LumapackMenuProvider()
items = provider.get_file_items([_FileInfo(p) for p in sys.argv[2:]])
for root in items:
    print(root.label)
    for item in root.submenu.items:
        print("  " + item.label)
if items:
    first = items[0].submenu.items[0]
    signal, handler, data = first.handlers[0]
    assert signal == "activate"
    handler(first, *data)
    time.sleep(0.5)
