// A letter's placeholders filled in a LibreOffice Writer document.
#pragma once

#include <com/sun/star/frame/XModel.hpp>
#include <rtl/ustring.hxx>

namespace zuvo::writer {

// Replaces every whole-word, case-sensitive `tag` of the document by `value`, wherever the
// user can see it: body, tables, text frames, footnotes and endnotes, the headers and footers
// of every page style (in use or not, shared or not), the text of drawing shapes (in groups
// too), and fields whose shown text holds the tag (each becomes its shown text, filled). A tag
// split across formatting runs is found; a value holding its own tag is written once. Each
// line break of the value ("\r\n", "\n" or "\r") becomes a line break of the letter. Returns
// how many tags were replaced. The document holds text (the caller has checked); throws
// LibreOffice's css::uno::Exception.
int fillPlaceholder(const com::sun::star::uno::Reference<com::sun::star::frame::XModel>& document,
                    const rtl::OUString& tag, const rtl::OUString& value);

}  // namespace zuvo::writer
