#pragma once
// What a PDF holds besides its page content, counted with libqpdf: a rewrite that loses any
// of it (fillable fields, bookmarks, links, pages) is no smaller copy of the same document.
#include <string>

namespace docpdf {

// More bookmarks than any real document has; a file beyond it is not walked further.
inline constexpr int kOutlineBudget = 100000;

struct PdfStructure {
  bool readable = false;
  int pages = 0;
  int formFields = 0;      // terminal fields of the AcroForm
  int outlineEntries = 0;  // bookmarks at every level, each object once
  int links = 0;           // link annotations on all pages
  bool outlineOverBudget = false;  // the walk stopped at the budget: the count proves nothing
};

PdfStructure ReadPdfStructure(const std::string& path, int outlineBudget = kOutlineBudget);

// True when the PDF opens only with a password (a user password is set). A file with only
// an owner password opens without one, and Ghostscript rewrites it: that is false.
bool NeedsPassword(const std::string& path);

// What the output lacks compared with the source, as the row's words ("表单域、书签");
// empty when nothing was lost or the source could not be read.
std::wstring LostStructure(const PdfStructure& source, const PdfStructure& output);

}  // namespace docpdf
