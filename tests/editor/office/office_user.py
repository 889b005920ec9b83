#!/usr/bin/python3
"""Does to the test's LibreOffice what its user would, over its UNO pipe.

Usage (Debian's /usr/bin/python3 with python3-uno):
  office_user.py PIPE save PATH           stores the open document in its own format (Ctrl+S)
  office_user.py PIPE close PATH          closes its window
  office_user.py PIPE text PATH           its body text, headers and footers as one text
  office_user.py PIPE convert SRC DST FILTER   writes SRC in another format (hidden, closed again)
  office_user.py PIPE press BUTTON        presses the button of that name in a dialog on screen
                                          through LibreOffice's accessibility (waits up to 30 s)
  office_user.py PIPE load PATH           loads PATH as the bridge does and closes it again; prints
                                          the load's milliseconds (waits up to 60 s for LibreOffice)
  office_user.py PIPE open PATH           opens PATH hidden and leaves it open (waits as load does)
Exit codes: 0 done, 1 not open or failed, 3 no LibreOffice on the pipe.
"""
import os
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.accessibility.AccessibleRole import PUSH_BUTTON
from com.sun.star.connection import NoConnectException


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def find(desktop, path):
    url = uno.systemPathToFileUrl(path)
    for c in desktop.Components:
        if hasattr(c, "getURL") and c.getURL() == url:
            return c
    sys.stderr.write("not open: %s\n" % path)
    sys.exit(1)


def text_of(doc):
    parts = [doc.Text.getString()]
    for style in doc.StyleFamilies.getByName("PageStyles"):
        if style.HeaderIsOn:
            parts.append(style.HeaderText.getString())
        if style.FooterIsOn:
            parts.append(style.FooterText.getString())
    for t in doc.TextTables:
        parts += [t.getCellByName(n).getString() for n in t.getCellNames()]
    return "\n".join(parts)


def contexts(node):
    """The accessible contexts of node (one of LibreOffice's windows) and below, depth first."""
    try:
        context = node.getAccessibleContext()
    except AttributeError:  # some of the file dialog's children are their own context
        context = node if hasattr(node, "getAccessibleChildCount") else None
    if context is None:
        return
    yield context
    for i in range(context.getAccessibleChildCount()):
        yield from contexts(context.getAccessibleChild(i))


def press(ctx, name):
    toolkit = ctx.ServiceManager.createInstanceWithContext("com.sun.star.awt.Toolkit", ctx)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for i in range(toolkit.getTopWindowCount()):
            window = toolkit.getTopWindow(i)
            if not window.isVisible() or not hasattr(window, "endExecute"):
                continue
            for c in contexts(window):
                if c.getAccessibleRole() == PUSH_BUTTON and c.getAccessibleName().replace("~", "") == name:
                    c.doAccessibleAction(0)
                    return True
        time.sleep(0.1)
    sys.stderr.write("no button: %s\n" % name)
    return False


def main():
    pipe, cmd, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # A LibreOffice that is just starting is waited for (only by "load" and "open").
    deadline = time.monotonic() + (60 if cmd in ("load", "open") else 0)
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            if time.monotonic() >= deadline:
                return 3
            time.sleep(0.05)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    if cmd == "save":
        find(desktop, rest[0]).store()
    elif cmd == "close":
        find(desktop, rest[0]).close(True)
    elif cmd == "text":
        sys.stdout.write(text_of(find(desktop, rest[0])))
    elif cmd == "press":
        return 0 if press(ctx, rest[0]) else 1
    elif cmd == "convert":
        src, dst, filt = rest
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0, (prop("Hidden", True),))
        doc.storeToURL(uno.systemPathToFileUrl(dst), (prop("FilterName", filt),))
        doc.close(True)
    elif cmd == "open":
        desktop.loadComponentFromURL(uno.systemPathToFileUrl(rest[0]), "_blank", 0, (prop("Hidden", True),))
    elif cmd == "load":
        start = time.monotonic()
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(rest[0]), "_default", 0, ())
        sys.stdout.write("%.1f\n" % ((time.monotonic() - start) * 1000))
        doc.close(True)
    else:
        return 2
    return 0


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    # The UNO bridge's threads can crash the interpreter's own shutdown: end at once.
    os._exit(rc)
