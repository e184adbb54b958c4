#include "pdf_structure.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <exception>
#include <vector>

namespace docpdf {
namespace {

// Bookmarks nest; a damaged file may loop, so depth and total are bounded.
int CountOutlines(std::vector<QPDFOutlineObjectHelper> level, int depth, int& budget) {
  int n = 0;
  for (QPDFOutlineObjectHelper& item : level) {
    if (--budget < 0 || depth > 64) break;
    n += 1 + CountOutlines(item.getKids(), depth + 1, budget);
  }
  return n;
}

}  // namespace

PdfStructure ReadPdfStructure(const std::string& path) {
  PdfStructure s;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    s.pages = static_cast<int>(pages.size());
    for (QPDFPageObjectHelper& page : pages)
      s.links += static_cast<int>(page.getAnnotations("/Link").size());
    s.formFields = static_cast<int>(QPDFAcroFormDocumentHelper(pdf).getFormFields().size());
    QPDFOutlineDocumentHelper outlines(pdf);
    int budget = 1000000;
    s.outlineEntries = CountOutlines(outlines.getTopLevelOutlines(), 0, budget);
    s.readable = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdf structure: %s: %s\n", path.c_str(), e.what());
  }
  return s;
}

std::wstring LostStructure(const PdfStructure& source, const PdfStructure& output) {
  if (!source.readable) return {};
  if (!output.readable) return L"文件内容";
  std::wstring lost;
  auto add = [&lost](bool fewer, const wchar_t* what) {
    if (!fewer) return;
    if (!lost.empty()) lost += L"、";
    lost += what;
  };
  add(output.pages < source.pages, L"页面");
  add(output.formFields < source.formFields, L"表单域");
  add(output.outlineEntries < source.outlineEntries, L"书签");
  add(output.links < source.links, L"链接");
  return lost;
}

}  // namespace docpdf
