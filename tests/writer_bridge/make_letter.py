#!/usr/bin/python3
"""Writes a small letter as .docx: placeholders in the body, a table, the header and the
footer, one of them split across two formatting runs ("<<Na" plain, "me>>" bold).

Usage: make_letter.py OUT.docx LINE...
       make_letter.py --layout OUT.docx [FOLLOW]
Each LINE becomes a body paragraph; a "|" in it starts the next run, bold and plain in turn.
--layout writes a one-page letter laid out as real ones are: a letterhead header on the first
page, follow-page headers "Re <<Na|me>>" (odd pages; FOLLOW instead, given) and "Even <<Name>>"
and a footer (not in use while the letter is one page long), a DOCPROPERTY and a MERGEFIELD
field each showing "<<Name>>", a footnote, an endnote and a text frame holding "<<Name>>".
OUT.dotx makes a template of the same letter.
"""
import sys
import zipfile
from xml.sax.saxutils import escape

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def runs(line):
    out = []
    for n, piece in enumerate(line.split("|")):
        bold = "<w:rPr><w:b/></w:rPr>" if n % 2 else ""
        out.append('<w:r>%s<w:t xml:space="preserve">%s</w:t></w:r>' % (bold, escape(piece)))
    return "".join(out)


def para(line):
    return "<w:p>%s</w:p>" % runs(line)


def field(instr, shown):
    """A complex field as Word writes it: its code, then its last shown result."""
    return ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            '<w:r><w:instrText xml:space="preserve"> %s </w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>%s'
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>' % (escape(instr), runs(shown)))


def part(tag, content, ns=W):
    return '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:%s %s>%s</w:%s>' % (tag, ns, content, tag)


def write(out, document, parts, rels="", extra_types=""):
    """A .docx of the document, the parts of word/ it refers to by the relationships given."""
    types = "".join('<Override PartName="/word/%s" ContentType="application/vnd.openxmlformats-officedocument.'
                    'wordprocessingml.%s+xml"/>' % (name, kind) for name, (kind, _, _) in parts.items())
    ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.%s.main+xml"/>'
          '%s%s</Types>' % ("template" if out.endswith(".dotx") else "document", types, extra_types))
    doc_rels = "".join('<Relationship Id="rId%s" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                       'relationships/%s" Target="%s"/>' % (name.split(".")[0], rel, name)
                       for name, (_, rel, _) in parts.items())
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                   '%s</Relationships>' % rels)
        z.writestr("word/document.xml", document)
        z.writestr("word/_rels/document.xml.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '%s</Relationships>' % doc_rels)
        for name, (_, _, content) in parts.items():
            z.writestr("word/" + name, content)


def layout_letter(out, follow="Re <<Na|me>>"):
    notes = lambda kind: part(kind + "s", "".join(
        '<w:%s w:type="%s" w:id="%d"><w:p><w:r><w:%s/></w:r></w:p></w:%s>' % (kind, t, i, sep, kind)
        for i, (t, sep) in enumerate([("separator", "separator"), ("continuationSeparator", "continuationSeparator")], -1))
        + '<w:%s w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:%sRef/></w:r>%s</w:p></w:%s>'
        % (kind, kind, runs(" Note <<Name>>"), kind))
    body = "".join([
        para("Dear <<Name>>,"),
        "<w:p>%s%s</w:p>" % (runs("Patient: "), field("DOCPROPERTY Patient \\* MERGEFORMAT", "<<Name>>")),
        "<w:p>%s%s</w:p>" % (runs("Name: "), field("MERGEFIELD Name", "<<Name>>")),
        '<w:p>%s<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'
        '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:endnoteReference w:id="1"/></w:r></w:p>'
        % runs("Seen today"),
        '<w:p><w:pPr><w:framePr w:w="3000" w:h="800" w:wrap="around" w:vAnchor="text" w:hAnchor="margin" '
        'w:x="5500" w:y="200"/></w:pPr>%s</w:p>' % runs("Frame <<Name>>"),
        para("Regards"),
    ])
    sect = ('<w:sectPr><w:headerReference w:type="default" r:id="rIdheader2"/>'
            '<w:headerReference w:type="first" r:id="rIdheader1"/>'
            '<w:headerReference w:type="even" r:id="rIdheader3"/>'
            '<w:footerReference w:type="default" r:id="rIdfooter2"/>'
            '<w:footerReference w:type="first" r:id="rIdfooter1"/>'
            '<w:pgSz w:w="11906" w:h="16838"/><w:titlePg/></w:sectPr>')
    hf = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    parts = {
        "header1.xml": ("header", "header", part("hdr", para("Clinic letterhead <<Doctor>>"))),
        "header2.xml": ("header", "header", part("hdr", para(follow))),
        "header3.xml": ("header", "header", part("hdr", para("Even <<Name>>"))),
        "footer1.xml": ("footer", "footer", part("ftr", para("Clinic address"))),
        "footer2.xml": ("footer", "footer", part("ftr", para("Letter for <<Name>>"))),
        "footnotes.xml": ("footnotes", "footnotes", notes("footnote")),
        "endnotes.xml": ("endnotes", "endnotes", notes("endnote")),
        "settings.xml": ("settings", "settings", part("settings", "<w:evenAndOddHeaders/>")),
    }
    custom = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
              '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
              'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
              '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Patient">'
              '<vt:lpwstr>&lt;&lt;Name&gt;&gt;</vt:lpwstr></property></Properties>')
    write(out, part("document", "<w:body>%s%s</w:body>" % (body, sect)), parts,
          '<Relationship Id="rId2" Type="%scustom-properties" Target="docProps/custom.xml"/>'
          % "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
          '<Override PartName="/docProps/custom.xml" ContentType="application/vnd.openxmlformats-officedocument.custom-properties+xml"/>')
    with zipfile.ZipFile(out, "a", zipfile.ZIP_DEFLATED) as z:
        z.writestr("docProps/custom.xml", custom)
    return 0


def main():
    if sys.argv[1] == "--layout":
        return layout_letter(*sys.argv[2:4])
    out, lines = sys.argv[1], sys.argv[2:]
    body = "".join(para(l) for l in lines)
    table = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>'
             '<w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid><w:tr>'
             '<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>%s</w:tc>'
             '<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>%s</w:tc></w:tr></w:tbl>'
             % (para("Table <<Name>>"), para("<<City>>")))
    document = part("document", '<w:body>%s%s%s<w:sectPr><w:headerReference w:type="default" r:id="rIdheader1"/>'
                    '<w:footerReference w:type="default" r:id="rIdfooter1"/></w:sectPr></w:body>' % (body, table, para("")))
    write(out, document, {
        "header1.xml": ("header", "header", part("hdr", para("Header <<Na|me>>"))),
        "footer1.xml": ("footer", "footer", part("ftr", para("Footer <<City>>"))),
    })
    return 0


if __name__ == "__main__":
    sys.exit(main())
