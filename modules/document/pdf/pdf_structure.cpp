/*
 * Opens a PDF with qpdf and counts its pages, link annotations, form fields and outline entries
 * into a PdfStructure. Any exception leaves readable false and is logged to stderr. LostStructure
 * compares the counts of a source and an output, and names the kinds the output has fewer of.
 * NeedsPassword reports whether qpdf refused the file for a password.
 */
#include "pdf_structure.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <exception>
#include <set>
#include <vector>

namespace docpdf {
namespace {

// Bookmarks are walked on the objects themselves, each object once: a damaged or hostile
// file may point /First and /Next back at earlier entries, and a walk that follows every
// link expands such a loop without end. False when the budget ran out first.
bool CountOutlines(QPDF& pdf, int budget, int& count) {
  count = 0;
  QPDFObjectHandle root = pdf.getRoot().getKey("/Outlines");
  if (!root.isDictionary()) return true;
  std::set<QPDFObjGen> seen;
  // The root is marked as seen, so an entry pointing back at it ends the walk.
  if (root.isIndirect()) seen.insert(root.getObjGen());
  // Each stack entry is the head of one sibling chain; a child chain is pushed as its parent is
  // counted.
  std::vector<QPDFObjectHandle> levels{root.getKey("/First")};
  while (!levels.empty()) {
    QPDFObjectHandle item = levels.back();
    levels.pop_back();
    while (item.isDictionary()) {
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;
      // The check comes before the increment: a budget of 3 passes with 3 entries and fails on the
      // fourth.
      if (count >= budget) return false;
      ++count;
      levels.push_back(item.getKey("/First"));
      item = item.getKey("/Next");
    }
  }
  return true;
}

}  // namespace

PdfStructure ReadPdfStructure(const std::string& path, int outlineBudget) {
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
    s.outlineOverBudget = !CountOutlines(pdf, outlineBudget, s.outlineEntries);
    s.readable = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdf structure: %s: %s\n", path.c_str(), e.what());
  }
  return s;
}

bool NeedsPassword(const std::string& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
  } catch (const QPDFExc& e) {
    // Only qpdf's password error returns true; every other failure returns false.
    return e.getErrorCode() == qpdf_e_password;
  } catch (const std::exception&) {
  }
  return false;
}

std::wstring LostStructure(const PdfStructure& source, const PdfStructure& output) {
  // With an unreadable source there is nothing to compare against, and an empty result means
  // nothing lost.
  if (!source.readable) return {};
  if (!output.readable) return L"文件内容";
  std::wstring lost;
  auto add = [&lost](bool fewer, const wchar_t* what) {
    if (!fewer) return;
    if (!lost.empty()) lost += L"、";
    lost += what;
  };
  // For example, a source with 10 pages and 2 links, and an output with 10 pages and 0 links,
  // gives "链接".
  add(output.pages < source.pages, L"页面");
  add(output.formFields < source.formFields, L"表单域");
  add(output.outlineEntries < source.outlineEntries, L"书签");
  add(output.links < source.links, L"链接");
  return lost;
}

}  // namespace docpdf
