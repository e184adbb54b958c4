// Process-wide set-up and the module's three entry points.
#include "module.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "converter.h"
#include "imgconv/imgconv.h"
#include "magick_handles.h"
#include "win32/processors.h"

namespace imgconv {
namespace {

// Coders the module may use: the picture table's formats and the names ImageMagick reads
// them by. Everything else (MVG, MSL, TEXT, URL, scripts, delegates) is refused, so a
// crafted file cannot make ImageMagick draw, run programs or fetch anything.
constexpr const char* kAllowedCoders =
    "AAI,ART,ARW,AVS,BMP,BMP2,BMP3,BRF,CALS,CAL,CIN,CR2,CRW,CUR,DCX,DDS,DXT1,DXT5,DIB,DNG,"
    "DPX,EMF,EXR,FAX,G3,FITS,FTS,HDR,HEIC,HRZ,ICO,ICON,JPG,JPEG,JPE,JNG,JP2,J2C,J2K,JPC,"
    "MIFF,MNG,MPC,MRW,MTV,NEF,ORF,OTB,PAM,PBM,PCD,PCDS,PCX,PEF,PES,PFA,PFB,PGM,PICT,PCT,PIX,"
    "PNG,PNG00,PNG8,PNG24,PNG32,PNG48,PNG64,PNM,PPM,PSB,PSD,PTIF,PWP,SFW,RLA,SCT,SGI,SUN,RAS,SVG,"
    "TGA,ICB,VDA,VST,TIM,TIF,TIFF,TIFF64,VICAR,VIFF,XV,WBMP,WEBP,WMF,WPG,XBM,XCF,XPM,PICON";

std::string PolicyXml() {
  std::string xml =
      "<policymap>"
      "<policy domain=\"resource\" name=\"width\" value=\"16000\"/>"
      "<policy domain=\"resource\" name=\"height\" value=\"16000\"/>"
      "<policy domain=\"resource\" name=\"area\" value=\"128000000\"/>"
      "<policy domain=\"resource\" name=\"list-length\" value=\"1024\"/>"
      "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
      "<policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>"
      "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
      "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>";
  xml += "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{";
  xml += kAllowedCoders;
  xml += "}\"/>";
  // GIF pictures inside Office documents are read, never written.
  xml += "<policy domain=\"coder\" rights=\"read\" pattern=\"GIF\"/>";
  xml += "<policy domain=\"coder\" rights=\"none\" pattern=\"{MVG,MSL,TEXT,TXT,URL,HTTP,HTTPS,FTP,MSVG,EPHEMERAL,SHOW,WIN,X}\"/>";
  xml += "</policymap>";
  return xml;
}

void MakeFolders(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty()) mkdir(cur.c_str(), 0700);
    }
    if (i < path.size()) cur += path[i];
  }
}

// OpenMP's idle threads spin for milliseconds after every parallel region before they sleep
// (libgomp's default; its wait policy is read from the environment when it is loaded, before
// any of this code runs), and libimagequant runs many short regions: every extra thread in
// its team burns a processor between regions, and on a busy machine it slows the working
// ones down. A caller converting one picture at a time gets a team of two while processors
// are idle, which keeps most of a large team's speed; on a busy machine a second thread
// gains nothing, so it works alone.
constexpr int kFewPaletteThreads = 2;
thread_local int t_paletteThreads = 0;

std::once_flag g_once;
std::mutex g_folderLock;

}  // namespace

void EnsureMagick(const char* programPath, const char* cacheFolder) {
  std::call_once(g_once, [&] {
    // The environment is read before ImageMagick starts its threads; the registry
    // below keeps the folder right for the module's own temporary files either way.
    if (cacheFolder && *cacheFolder) {
      MakeFolders(cacheFolder);
      setenv("MAGICK_TEMPORARY_PATH", cacheFolder, 1);
    }
    Magick::InitializeMagick(programPath && *programPath ? programPath : nullptr);
    Exception ex;
    mc::SetMagickSecurityPolicy(PolicyXml().c_str(), ex.get());
    mc::SetMagickResourceLimit(mc::WidthResource, kMaxSide);
    mc::SetMagickResourceLimit(mc::HeightResource, kMaxSide);
    mc::SetMagickResourceLimit(mc::AreaResource, kMaxArea);
    // The picture pool already runs one conversion per two usable processors; more
    // OpenMP threads per conversion would only fight over the same processors.
    unsigned hw = win32::UsableProcessorCount();
    unsigned workers = std::max(1u, hw / 2);
    mc::SetMagickResourceLimit(mc::ThreadResource, std::max<unsigned>(1, hw / workers));
  });
  if (cacheFolder && *cacheFolder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    MakeFolders(cacheFolder);
    Exception ex;
    mc::SetImageRegistry(mc::StringRegistryType, "temporary-path", cacheFolder, ex.get());
    // With the registry set ImageMagick no longer reads the variable; it is kept in step
    // for the programs and libraries that do.
    setenv("MAGICK_TEMPORARY_PATH", cacheFolder, 1);
  }
}

int PaletteThreads() {
  if (t_paletteThreads > 0) return t_paletteThreads;
  const double processors = win32::UsableProcessorCount();
  double load = 0;
  if (getloadavg(&load, 1) == 1 && load + kFewPaletteThreads > processors) return 1;
  return std::min<int>(kFewPaletteThreads, static_cast<int>(processors));
}

std::string OutputCoder(const std::string& name) {
  // MAT output ends the process in Debian's build and FLIF has no coder there.
  static const std::set<std::string> kRefused = {"MAT", "FLIF", "GIF", ""};
  static const std::set<std::string> kOutputs = {
      "AAI", "ART", "BMP", "CIN", "DCX", "DDS", "DIB", "DPX", "EXR", "FAX", "FITS", "HDR", "HRZ",
      "JPG", "JPEG", "JNG", "JP2", "J2C", "J2K", "MIFF", "MNG", "MPC", "MTV", "OTB", "PAM", "PBM",
      "PCD", "PCDS", "PCX", "PGM", "PICT", "PNG", "PNG8", "PNG24", "PNG32", "PNG48", "PNG64", "PNM",
      "PPM", "PSB", "PSD", "PTIF", "SGI", "SUN", "TGA", "TIF", "TIFF", "VICAR", "VIFF", "WBMP",
      "WEBP", "XBM", "XPM", "BRF"};
  if (kRefused.count(name) || !kOutputs.count(name)) return {};
  std::string coder = name;
  if (name == "JPG") coder = "JPEG";
  if (name == "TIF") coder = "TIFF";
  EnsureMagick();
  Exception ex;
  const mc::MagickInfo* info = mc::GetMagickInfo(coder.c_str(), ex.get());
  if (!info || !info->encoder) return {};
  return coder;
}

}  // namespace imgconv

int OnInitMagick(const char* programPath, const char* cacheFolder, int) {
  imgconv::EnsureMagick(programPath, cacheFolder);
  return 0;
}

IImgConvert* CrceateImgConvert() {
  imgconv::EnsureMagick();
  return new imgconv::Converter();
}

void ReleaseImgConvert(IImgConvert* converter) {
  delete static_cast<imgconv::Converter*>(converter);
}

void SetImgConvertThreads(int threads) { imgconv::t_paletteThreads = threads > 0 ? threads : 0; }
