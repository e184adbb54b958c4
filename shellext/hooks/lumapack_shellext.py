# GNOME Files menu provider: asks the Lumapack shell host which menu the selection gets and
# starts the host's invoke when the item is chosen. Installed by the shell extension's
# registration; the host path and the class id are filled in then.
import os
import subprocess

from gi.repository import GObject, Nautilus

HOST = @HOST@
CLSID = @CLSID@
# GNOME Files waits for the menu on its window's thread: a host that has not answered by then
# gets no entry rather than a frozen window.
MENU_TIMEOUT_S = 5


def _selected_paths(files):
    paths = []
    for f in files:
        location = f.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        paths.append(path)
    return paths


def _menu_for(paths):
    """(root title, [(item title, index)]) as the host reports them, or None."""
    try:
        out = subprocess.run([HOST, "menu", CLSID, "--"] + paths, capture_output=True, timeout=MENU_TIMEOUT_S,
                             check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    if out.returncode != 0:
        return None
    root = None
    items = []
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0] == "command" and fields[1] == "0":
            root = fields[2]
        elif len(fields) >= 3 and fields[0] == "command" and fields[1] == "1":
            items.append(fields[2])
    if root is None or not items:
        return None
    return root, items


class LumapackMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def _activate(self, _menu_item, paths):
        try:
            subprocess.Popen([HOST, "invoke", CLSID, "--"] + paths, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=True)
        except OSError:
            pass

    def get_file_items(self, *args):
        files = args[-1]
        paths = _selected_paths(files)
        if not paths or not os.access(HOST, os.X_OK):
            return []
        menu = _menu_for(paths)
        if menu is None:
            return []
        root_title, titles = menu
        root = Nautilus.MenuItem(name="Lumapack::root", label=root_title)
        submenu = Nautilus.Menu()
        root.set_submenu(submenu)
        for index, title in enumerate(titles):
            item = Nautilus.MenuItem(name="Lumapack::item%d" % index, label=title)
            item.connect("activate", self._activate, paths)
            submenu.append_item(item)
        return [root]
