#!/usr/bin/python3
"""Writes a small .odt letter whose body links to another file: a section linked to a
document, or a picture linked to an image. The letter holds the linked content's last copy
("Cached copy" for the section), as a saved letter does.

Usage: make_linked.py OUT.odt section|picture URL LINE...
Each LINE becomes a body paragraph before the link.
"""
import sys
import zipfile
from xml.sax.saxutils import escape, quoteattr

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3"')


def linked(kind, url):
    if kind == "section":
        return ('<text:section text:name="Linked"><text:section-source xlink:href=%s xlink:type="simple"/>'
                '<text:p>Cached copy</text:p></text:section>' % quoteattr(url))
    return ('<text:p><draw:frame draw:name="Picture" text:anchor-type="as-char" svg:width="2cm" svg:height="2cm">'
            '<draw:image xlink:href=%s xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
            '</draw:frame></text:p>' % quoteattr(url))


def main():
    out, kind, url, lines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if kind not in ("section", "picture"):
        return 2
    body = "".join("<text:p>%s</text:p>" % escape(l) for l in lines) + linked(kind, url)
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s><office:body>'
               '<office:text>%s</office:text></office:body></office:document-content>' % (NS, body))
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, compress_type=zipfile.ZIP_DEFLATED)
    return 0


if __name__ == "__main__":
    sys.exit(main())
