#include "writer_bridge/Placeholders.h"

#include <QChar>

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/drawing/XDrawPageSupplier.hpp>
#include <com/sun/star/drawing/XShapes.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/ControlCharacter.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextField.hpp>
#include <com/sun/star/text/XTextFieldsSupplier.hpp>
#include <com/sun/star/text/XTextTable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <rtl/ustrbuf.hxx>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zuvo::writer {
namespace {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

// Private-use characters: in no letter and in no value the editor sends.
const sal_Unicode kMarkerCharacters[] = {0xE010, 0xE011, 0xE012};
const OUString kMarker(kMarkerCharacters, 3);

struct Search {
  OUString tag;
  bool wholeWord;
  std::vector<OUString> lines;  // the value, split at its line breaks
};

std::vector<OUString> linesOf(const OUString& value) {
  std::vector<OUString> lines;
  sal_Int32 start = 0;
  for (sal_Int32 i = 0; i < value.getLength(); ++i) {
    if (value[i] != '\r' && value[i] != '\n') continue;
    lines.push_back(value.copy(start, i - start));
    if (value[i] == '\r' && i + 1 < value.getLength() && value[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(value.copy(start));
  return lines;
}

// As Writer's whole-word search: no letter or digit right before or after the tag.
bool isWordCharacter(sal_Unicode c) { return QChar(c).isLetterOrNumber(); }

// Where the tag stands in s, front to back, without overlaps.
std::vector<sal_Int32> matches(const OUString& s, const Search& search) {
  std::vector<sal_Int32> found;
  const sal_Int32 len = search.tag.getLength();
  for (sal_Int32 at = s.indexOf(search.tag); at >= 0; at = s.indexOf(search.tag, at + 1)) {
    const bool word = !search.wholeWord ||
                      ((at == 0 || !isWordCharacter(s[at - 1])) && (at + len == s.getLength() || !isWordCharacter(s[at + len])));
    if (!word) continue;
    found.push_back(at);
    at += len - 1;
  }
  return found;
}

// Writes the lines over the range of the text, a line break between each two. A line break,
// not a paragraph break: it keeps the paragraph's style, numbering and spacing, and reads the
// same in the body, a table cell, a header and a shape's text.
void writeLines(const Reference<css::text::XText>& text, const Reference<css::text::XTextRange>& range,
                const std::vector<OUString>& lines) {
  Reference<css::text::XTextCursor> cursor = text->createTextCursorByRange(range);
  cursor->setString(lines.front());  // selects what it wrote
  cursor->collapseToEnd();
  for (size_t i = 1; i < lines.size(); ++i) {
    text->insertControlCharacter(cursor.get(), css::text::ControlCharacter::LINE_BREAK, false);
    text->insertString(cursor.get(), lines[i], false);
  }
}

int fillText(const Reference<css::text::XText>& text, const Search& search);

// One paragraph of the text. Its text runs are read as one string, so that a tag split across
// formatting runs is found; anything else between runs (a field, a footnote's mark) ends a word.
int fillParagraph(const Reference<css::text::XText>& text, const Reference<css::container::XEnumerationAccess>& paragraph,
                  const Search& search) {
  if (Reference<css::text::XTextRange>(paragraph, UNO_QUERY_THROW)->getString().indexOf(search.tag) < 0) return 0;
  struct Run {
    Reference<css::text::XTextRange> range;
    sal_Int32 at;  // where its text starts in the string
  };
  std::vector<Run> runs;
  rtl::OUStringBuffer string;
  Reference<css::container::XEnumeration> portions = paragraph->createEnumeration();
  while (portions->hasMoreElements()) {
    Reference<css::text::XTextRange> portion(portions->nextElement(), UNO_QUERY_THROW);
    const OUString s = portion->getString();
    if (s.isEmpty()) continue;  // a bookmark, a soft page break: no character
    OUString type;
    Reference<css::beans::XPropertySet>(portion, UNO_QUERY_THROW)->getPropertyValue("TextPortionType") >>= type;
    if (type == "Text" && string.getLength() + s.getLength() <= SAL_MAX_INT16) {
      runs.push_back({portion, string.getLength()});
      string.append(s);
    } else {
      string.append(OUString(sal_Unicode(0xFFFF)));  // no character of a tag
    }
  }
  const std::vector<sal_Int32> found = matches(string.makeStringAndClear(), search);
  int replaced = 0;
  // Back to front: what comes before a replaced tag stays where it was.
  for (auto at = found.rbegin(); at != found.rend(); ++at) {
    auto run = runs.rbegin();
    while (run != runs.rend() && run->at > *at) ++run;
    if (run == runs.rend()) continue;
    Reference<css::text::XTextCursor> cursor = text->createTextCursorByRange(run->range->getStart());
    cursor->goRight(sal_Int16(*at - run->at), false);
    cursor->goRight(sal_Int16(search.tag.getLength()), true);
    if (cursor->getString() != search.tag) continue;
    writeLines(text, cursor.get(), search.lines);
    ++replaced;
  }
  return replaced;
}

// Every paragraph of the text, and those of the cells of its tables.
int fillText(const Reference<css::text::XText>& text, const Search& search) {
  if (!text.is() || text->getString().indexOf(search.tag) < 0) return 0;
  int replaced = 0;
  Reference<css::container::XEnumeration> parts = Reference<css::container::XEnumerationAccess>(text, UNO_QUERY_THROW)->createEnumeration();
  while (parts->hasMoreElements()) {
    const Any part = parts->nextElement();
    if (Reference<css::text::XTextTable> table{part, UNO_QUERY}; table.is()) {
      for (const OUString& cell : table->getCellNames())
        replaced += fillText(Reference<css::text::XText>(table->getCellByName(cell), UNO_QUERY), search);
    } else if (Reference<css::container::XEnumerationAccess> paragraph{part, UNO_QUERY}; paragraph.is()) {
      replaced += fillParagraph(text, paragraph, search);
    }
  }
  return replaced;
}

// Body, tables, text frames, footnotes, endnotes and the headers and footers of the page styles
// in use: Writer's own search finds the tag there, also split across formatting runs.
int fillSearchable(const Reference<css::util::XReplaceable>& doc, const Search& search) {
  Reference<css::util::XReplaceDescriptor> desc = doc->createReplaceDescriptor();
  desc->setSearchString(search.tag);
  Reference<css::beans::XPropertySet> props(desc, UNO_QUERY_THROW);
  props->setPropertyValue("SearchWords", Any(search.wholeWord));
  props->setPropertyValue("SearchCaseSensitive", Any(true));
  props->setPropertyValue("SearchRegularExpression", Any(false));
  if (search.lines.size() == 1) {
    desc->setReplaceString(search.lines.front());
    return int(doc->replaceAll(desc.get()));
  }
  // A replace string cannot hold a line break: each place found gets the lines written.
  Reference<css::container::XIndexAccess> found = doc->findAll(desc.get());
  const sal_Int32 count = found.is() ? found->getCount() : 0;
  for (sal_Int32 i = 0; i < count; ++i) {
    Reference<css::text::XTextRange> range(found->getByIndex(i), UNO_QUERY_THROW);
    writeLines(range->getText(), range, search.lines);
  }
  return int(count);
}

// The header and footer texts of every page style, each once (a shared header is one text under
// several names, the same proxy).
std::vector<Reference<css::text::XText>> readPageTexts(const Reference<css::frame::XModel>& document) {
  std::vector<Reference<css::text::XText>> texts;
  Reference<css::style::XStyleFamiliesSupplier> families(document, UNO_QUERY);
  if (!families.is()) return texts;
  Reference<css::container::XNameAccess> styles(families->getStyleFamilies()->getByName("PageStyles"), UNO_QUERY_THROW);
  const OUString kinds[] = {"HeaderText", "HeaderTextFirst", "HeaderTextLeft", "FooterText", "FooterTextFirst", "FooterTextLeft"};
  const Sequence<OUString> names(kinds, std::size(kinds));
  for (const OUString& name : styles->getElementNames()) {
    Reference<css::beans::XMultiPropertySet> style(styles->getByName(name), UNO_QUERY_THROW);
    for (const Any& value : style->getPropertyValues(names)) {
      Reference<css::text::XText> text(value, UNO_QUERY);
      if (text.is() && std::none_of(texts.begin(), texts.end(), [&](const auto& t) { return t.get() == text.get(); }))
        texts.push_back(text);
    }
  }
  return texts;
}

struct Field {
  Reference<css::text::XTextField> field;
  OUString shown;
};

std::vector<Field> readFields(const Reference<css::frame::XModel>& document) {
  std::vector<Field> fields;
  Reference<css::text::XTextFieldsSupplier> supplier(document, UNO_QUERY);
  if (!supplier.is()) return fields;
  Reference<css::container::XEnumeration> all = supplier->getTextFields()->createEnumeration();
  while (all->hasMoreElements()) {
    Reference<css::text::XTextField> field(all->nextElement(), UNO_QUERY);
    if (field.is()) fields.push_back({field, field->getPresentation(false)});
  }
  return fields;
}

// What the fills of one letter read once. The editor fills a letter's placeholders one call
// after another within moments, and reading these costs LibreOffice round trips (some 10 ms
// for a .docx's ten page styles); placeholders fill text, which changes neither list.
struct Parts {
  Reference<css::frame::XModel> document;  // held: no other document takes its address
  std::chrono::steady_clock::time_point read;
  std::vector<Reference<css::text::XText>> pageTexts;
  std::vector<Field> fields;
};

// The parts of the document, as read at most a few seconds ago. Only the worker thread calls here.
Parts& partsOf(const Reference<css::frame::XModel>& document, bool fresh) {
  // Never destroyed: its references must not be released after the connection ended at exit.
  static auto* last = new Parts;
  const auto now = std::chrono::steady_clock::now();
  if (fresh || last->document.get() != document.get() || now - last->read > std::chrono::seconds(5))
    *last = {document, now, readPageTexts(document), readFields(document)};
  return *last;
}

// The headers and footers of every page style: Writer's search skips those of a style no page
// uses yet, such as the follow-page style of a letter that is still one page long.
int fillPageStyles(Parts& parts, const Search& search) {
  int replaced = 0;
  for (const auto& text : parts.pageTexts) replaced += fillText(text, search);
  return replaced;
}

int fillShapes(const Reference<css::drawing::XShapes>& shapes, const Search& search) {
  int replaced = 0;
  for (sal_Int32 i = 0, n = shapes->getCount(); i < n; ++i) {
    const Any shape = shapes->getByIndex(i);
    if (Reference<css::drawing::XShapes> group{shape, UNO_QUERY}; group.is())
      replaced += fillShapes(group, search);
    else
      replaced += fillText(Reference<css::text::XText>(shape, UNO_QUERY), search);
  }
  return replaced;
}

// Drawing shapes with text (a text frame is one too; Writer's search filled it already).
int fillDrawPage(const Reference<css::frame::XModel>& document, const Search& search) {
  Reference<css::drawing::XDrawPageSupplier> supplier(document, UNO_QUERY);
  if (!supplier.is()) return 0;
  // Deprecated for documents of many draw pages; a text document has this one only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Reference<css::drawing::XShapes> page(supplier->getDrawPage(), UNO_QUERY_THROW);
#pragma GCC diagnostic pop
  return fillShapes(page, search);
}

// A field whose shown text holds the tag (a .docx's DOCPROPERTY or MERGEFIELD showing it)
// becomes that text, filled. Setting the field's content would not last: the next update
// shows the document property or the mail-merge column again, and the letter must keep the
// value the doctor saw.
int fillFields(Parts& parts, const Search& search) {
  rtl::OUStringBuffer joined;
  for (size_t i = 0; i < search.lines.size(); ++i) {
    if (i) joined.append("\n");
    joined.append(search.lines[i]);
  }
  const OUString value = joined.makeStringAndClear();
  int replaced = 0;
  for (auto f = parts.fields.begin(); f != parts.fields.end();) {
    const std::vector<sal_Int32> found = matches(f->shown, search);
    if (found.empty()) {
      ++f;
      continue;
    }
    rtl::OUStringBuffer filled;
    sal_Int32 from = 0;
    for (sal_Int32 at : found) {
      filled.append(f->shown.copy(from, at - from)).append(value);
      from = at + search.tag.getLength();
    }
    filled.append(f->shown.copy(from));
    Reference<css::text::XTextRange> anchor = f->field->getAnchor();
    writeLines(anchor->getText(), anchor, linesOf(filled.makeStringAndClear()));
    replaced += int(found.size());
    f = parts.fields.erase(f);  // the field is gone
  }
  return replaced;
}

// The places Writer's search does not reach. Read anew once when what was read went stale
// (a header switched off, a field deleted since).
int fillOtherPlaces(const Reference<css::frame::XModel>& document, const Search& search) {
  auto fillAll = [&](bool fresh) {
    Parts& parts = partsOf(document, fresh);
    return fillPageStyles(parts, search) + fillDrawPage(document, search) + fillFields(parts, search);
  };
  try {
    return fillAll(false);
  } catch (const css::uno::RuntimeException&) {
    return fillAll(true);
  }
}

int fill(const Reference<css::frame::XModel>& document, const Reference<css::util::XReplaceable>& searchable,
         const Search& search) {
  return fillSearchable(searchable, search) + fillOtherPlaces(document, search);
}

}  // namespace

int fillPlaceholder(const Reference<css::frame::XModel>& document, const OUString& tag, const OUString& value) {
  Reference<css::util::XReplaceable> searchable(document, UNO_QUERY_THROW);
  if (tag.isEmpty()) return 0;
  // Places are visited one after another and Writer's search reaches some of them too: a value
  // holding its own tag would be filled twice. It goes in through a marker no letter holds.
  if (value.indexOf(tag) >= 0) {
    const int replaced = fill(document, searchable, {tag, true, {kMarker}});
    fill(document, searchable, {kMarker, false, linesOf(value)});
    return replaced;
  }
  return fill(document, searchable, {tag, true, linesOf(value)});
}

}  // namespace zuvo::writer
