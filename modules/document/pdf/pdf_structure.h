#pragma once
// What a PDF holds besides its page content, counted with libqpdf: a rewrite that loses any
// of it (fillable fields, bookmarks, links, pages) is no smaller copy of the same document.
#include <string>

namespace docpdf {

struct PdfStructure {
  bool readable = false;
  int pages = 0;
  int formFields = 0;      // terminal fields of the AcroForm
  int outlineEntries = 0;  // bookmarks at every level
  int links = 0;           // link annotations on all pages
};

PdfStructure ReadPdfStructure(const std::string& path);

// What the output lacks compared with the source, as the row's words ("表单域、书签");
// empty when nothing was lost or the source could not be read.
std::wstring LostStructure(const PdfStructure& source, const PdfStructure& output);

}  // namespace docpdf
