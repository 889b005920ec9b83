#!/usr/bin/python3
"""Writes a letter whose placeholders stand in drawing shapes, as .odt and .doc, through a
running LibreOffice: a rectangle holding "Shape <<Name>>" and a group of two shapes, one
holding "Group <<Name>>", beside the body "Dear <<Name>>,".

Usage (Debian's /usr/bin/python3 with python3-uno):
  soffice --headless --accept="pipe,name=N;urp;" &
  make_shape_letter.py N OUT_WITHOUT_EXTENSION
"""
import sys

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def shape(doc, kind, x, y, text):
    s = doc.createInstance("com.sun.star.drawing.%sShape" % kind)
    s.setSize(Size(4000, 1500))
    s.setPosition(Point(x, y))
    s.AnchorType = uno.Enum("com.sun.star.text.TextContentAnchorType", "AT_PARAGRAPH")  # a group takes no other
    return s, text


def main():
    pipe, out = sys.argv[1], sys.argv[2]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
    doc.Text.setString("Dear <<Name>>,")
    page = doc.DrawPage
    rect, text = shape(doc, "Rectangle", 1000, 3000, "Shape <<Name>>")
    page.add(rect)
    rect.setString(text)
    members = [shape(doc, "Rectangle", 1000, 6000, "Group <<Name>>"), shape(doc, "Ellipse", 6000, 6000, "")]
    for s, t in members:
        page.add(s)
        if t:
            s.setString(t)
    group = ctx.ServiceManager.createInstanceWithContext("com.sun.star.drawing.ShapeCollection", ctx)
    for s, _ in members:
        group.add(s)
    page.group(group)
    doc.storeToURL(uno.systemPathToFileUrl(out + ".odt"), (prop("FilterName", "writer8"),))
    doc.storeToURL(uno.systemPathToFileUrl(out + ".doc"), (prop("FilterName", "MS Word 97"),))
    doc.close(True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
