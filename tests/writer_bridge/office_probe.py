#!/usr/bin/python3
"""Looks into the test's LibreOffice over its UNO pipe, as the user would see it.

Usage (Debian's /usr/bin/python3 with python3-uno):
  office_probe.py PIPE documents            the URLs of the open documents, one a line
  office_probe.py PIPE text PATH            the document's text as JSON: body paragraphs,
                                            table cells, header and footer texts (of the page
                                            styles with them on); also every place the user may
                                            come to see: "page_styles" (each style's header and
                                            footer texts, in use or not), "page_styles_in_use",
                                            "shapes" (drawing shapes with text, groups opened),
                                            "frames", "fields" (their shown text), "footnotes",
                                            "endnotes"
  office_probe.py PIPE refresh PATH         updates every field of the document, as printing does
  office_probe.py PIPE select PATH TEXT     selects the first TEXT of the body in the view
  office_probe.py PIPE type PATH TEXT       types TEXT at the view cursor (over its selection),
                                            without saving
  office_probe.py PIPE press TITLE BUTTON   presses the button of the shown dialog whose title
                                            holds TITLE, through LibreOffice's own accessibility
                                            (a dialog up after a crash still answers there)
  office_probe.py PIPE terminate            ends LibreOffice
  office_probe.py PIPE modified PATH        "true" when the document has changes not saved
  office_probe.py PIPE store PATH           saves the document to its own file
  office_probe.py PIPE dialog PATH COMMAND  opens a dialog (a .uno: command) on the document
                                            without waiting for it, until it shows
  office_probe.py PIPE dialogs              the titles of LibreOffice's dialogs on screen
  office_probe.py PIPE close-dialogs        closes them as Cancel does
"""
import json
import os
import sys
import time

import uno
from com.sun.star.accessibility.AccessibleRole import PUSH_BUTTON
from com.sun.star.connection import NoConnectException


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    return ctx, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def find(desktop, path):
    url = uno.systemPathToFileUrl(path)
    for c in desktop.Components:
        if hasattr(c, "getURL") and c.getURL() == url:
            return c
    raise SystemExit("not open: " + path)


def dispatch(ctx, frame, command, args=()):
    url = uno.createUnoStruct("com.sun.star.util.URL")
    url.Complete = command
    _, url = ctx.ServiceManager.createInstanceWithContext("com.sun.star.util.URLTransformer", ctx).parseStrict(url)
    target = frame.queryDispatch(url, "", 0)
    if target is None:
        raise SystemExit("no dispatch for " + command)
    target.dispatch(url, tuple(args))  # one-way: returns while a dialog runs


def dialogs(ctx):
    toolkit = ctx.ServiceManager.createInstanceWithContext("com.sun.star.awt.Toolkit", ctx)
    windows = (toolkit.getTopWindow(i) for i in range(toolkit.getTopWindowCount()))
    return [w for w in windows if w.isVisible() and hasattr(w, "endExecute")]


def title(window):
    return window.getAccessibleContext().getAccessibleName()


def text_of(doc):
    body, tables, headers, footers = [], [], [], []
    for part in doc.Text.createEnumeration():
        if part.supportsService("com.sun.star.text.Paragraph"):
            body.append(part.getString())
    for t in doc.TextTables:
        tables.append([t.getCellByName(n).getString() for n in t.getCellNames()])
    for style in doc.StyleFamilies.getByName("PageStyles"):
        if style.HeaderIsOn and style.HeaderText.getString():
            headers.append(style.HeaderText.getString())
        if style.FooterIsOn and style.FooterText.getString():
            footers.append(style.FooterText.getString())
    return {"body": body, "tables": tables, "headers": headers, "footers": footers,
            "page_styles": page_styles(doc),
            "page_styles_in_use": [s.Name for s in doc.StyleFamilies.getByName("PageStyles") if s.isInUse()],
            "shapes": shape_texts(doc.DrawPage),
            "frames": [doc.TextFrames.getByName(n).getString() for n in doc.TextFrames.ElementNames],
            "fields": [f.getPresentation(False) for f in doc.TextFields],
            "footnotes": [n.getString() for n in doc.Footnotes],
            "endnotes": [n.getString() for n in doc.Endnotes]}


def page_styles(doc):
    """Each page style's non-empty header and footer texts by property name."""
    out = {}
    for style in doc.StyleFamilies.getByName("PageStyles"):
        texts = {}
        for side in ("Header", "Footer"):
            if not getattr(style, side + "IsOn"):
                continue
            for kind in ("", "First", "Left"):
                text = style.getPropertyValue(side + "Text" + kind)
                if text is not None and text.getString():
                    texts[side + "Text" + kind] = text.getString()
        if texts:
            out[style.Name] = texts
    return out


def shape_texts(shapes):
    out = []
    for i in range(shapes.Count):
        shape = shapes.getByIndex(i)
        if shape.supportsService("com.sun.star.drawing.GroupShape"):
            out += shape_texts(shape)
        elif hasattr(shape, "getString") and shape.getString():
            out.append(shape.getString())
    return out


def find_button(context, name):
    if context.getAccessibleRole() == PUSH_BUTTON and context.getAccessibleName() == name:
        return context
    for i in range(context.getAccessibleChildCount()):
        child = context.getAccessibleChild(i)
        if child is None or not hasattr(child, "getAccessibleContext"):
            continue  # the cells of a list are no buttons
        found = find_button(child.getAccessibleContext(), name)
        if found is not None:
            return found
    return None


def main():
    pipe, cmd, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        ctx, desktop = connect(pipe)
    except NoConnectException:
        print("no LibreOffice answers on the pipe " + pipe, file=sys.stderr)
        return 3
    if cmd == "documents":
        for c in desktop.Components:
            if hasattr(c, "getURL"):
                print(uno.fileUrlToSystemPath(c.getURL()) if c.getURL() else "")
    elif cmd == "text":
        print(json.dumps(text_of(find(desktop, rest[0])), ensure_ascii=False))
    elif cmd == "refresh":
        find(desktop, rest[0]).TextFields.refresh()
    elif cmd == "select":
        doc = find(desktop, rest[0])
        search = doc.createSearchDescriptor()
        search.SearchString = rest[1]
        found = doc.findFirst(search)
        if found is None:
            return 1
        doc.CurrentController.select(found)
    elif cmd == "type":
        cursor = find(desktop, rest[0]).CurrentController.getViewCursor()
        cursor.setString(rest[1])
        cursor.collapseToEnd()
    elif cmd == "press":
        for window in dialogs(ctx):
            if rest[0] in title(window):
                button = find_button(window.getAccessibleContext(), rest[1])
                if button is not None:
                    button.doAccessibleAction(0)
                    return 0
        return 1
    elif cmd == "modified":
        print("true" if find(desktop, rest[0]).isModified() else "false")
    elif cmd == "store":
        find(desktop, rest[0]).store()
    elif cmd == "dialog":
        frame = find(desktop, rest[0]).CurrentController.Frame
        frame.ContainerWindow.toFront()  # a user opens a dialog from the window in front
        frame.activate()
        dispatch(ctx, frame, rest[1])
        deadline = time.monotonic() + 30
        while not dialogs(ctx):
            if time.monotonic() > deadline:
                raise SystemExit("no dialog showed for " + rest[1])
            time.sleep(0.1)
    elif cmd == "dialogs":
        for w in dialogs(ctx):
            print(title(w))
    elif cmd == "close-dialogs":
        for w in dialogs(ctx):
            w.endExecute()
    elif cmd == "terminate":
        try:
            for c in desktop.Components:  # a visible LibreOffice would ask about unsaved changes
                if hasattr(c, "setModified"):
                    c.setModified(False)
            desktop.terminate()
        except Exception:
            pass  # the connection goes with it
    else:
        return 2
    return 0


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # The UNO bridge's threads can crash the interpreter's own shutdown: end at once.
    os._exit(rc or 0)
