/*
 * Encodes 8-bit RGB or grey samples to JPEG in memory with libjpeg. A baseline pass with optimised
 * Huffman tables reports progress row by row, then its coefficients are losslessly transcoded into
 * progressive scans, and the smaller of the two results is kept. In both passes ErrorJump turns
 * libjpeg's fatal errors into a longjmp back to the pass's setjmp, so each pass returns a status
 * code and does not end the process. EXIF and ICC markers are written in each pass, because the
 * transcode does not carry them over from the baseline.
 */
#include "jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace imgconv {
namespace {

// libjpeg reports failures by jumping out; everything it may jump over is plain data.
struct ErrorJump {
  // mgr must stay the first member: OnJpegError casts cinfo->err back to ErrorJump.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, and the setjmp branch copies it into the caller's
// buffer.
void OnJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorJump*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

// Drops warnings and trace messages, so only fatal errors get reported.
void OnJpegMessage(j_common_ptr, int) {}

// jpeg_mem_dest allocates the buffer with malloc, so free in the destructor releases it on
// success, abort and failure alike.
struct MemoryOut {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~MemoryOut() { std::free(buffer); }
};

// libjpeg only accepts these markers after compression has started and before any scanline or
// coefficient data is written.
void WriteExtras(j_compress_ptr c, const JpegInput& in) {
  if (!in.exif.empty())
    jpeg_write_marker(c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(in.exif.data()),
                      static_cast<unsigned>(in.exif.size()));
  if (!in.iccProfile.empty())
    jpeg_write_icc_profile(c, reinterpret_cast<const JOCTET*>(in.iccProfile.data()),
                           static_cast<unsigned>(in.iccProfile.size()));
}

// Baseline, Huffman tables optimised. Returns 1 done, 0 aborted, -1 failed.
int EncodeBaseline(const JpegInput& in, const PassProgress& save, MemoryOut& out, char* error) {
  jpeg_compress_struct c{};
  ErrorJump err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  // After a longjmp the compressor is destroyed here; the partial buffer is still freed by
  // MemoryOut.
  if (setjmp(err.jump)) {
    std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.text);
    jpeg_destroy_compress(&c);
    return -1;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out.buffer, &out.size);
  c.image_width = in.width;
  c.image_height = in.height;
  c.input_components = in.components;
  c.in_color_space = in.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, in.quality, TRUE);
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = TRUE;
  c.density_unit = static_cast<UINT8>(in.densityUnit);
  c.X_density = static_cast<UINT16>(in.xDensity);
  c.Y_density = static_cast<UINT16>(in.yDensity);
  // Gives 4:2:0 sampling: luma at 2x2, each chroma component at 1x1.
  if (in.components == 3) {
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  WriteExtras(&c, in);
  const size_t stride = static_cast<size_t>(in.width) * in.components;
  // 101 is never a real percent, so the first row is always reported; with a height of 200, rows 1
  // and 2 report 0 and 1.
  unsigned lastPercent = 101;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(in.samples + stride * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
    const unsigned percent = static_cast<unsigned>(c.next_scanline * 100ULL / c.image_height);
    if (percent != lastPercent && save) {
      lastPercent = percent;
      if (!save(static_cast<int>(percent))) {
        jpeg_destroy_compress(&c);
        return 0;
      }
    }
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 1;
}

// The same coefficients in progressive scans: lossless, no DCT again. 1 done, -1 failed.
int TranscodeProgressive(const JpegInput& in, const MemoryOut& baseline, MemoryOut& out, char* error) {
  // One error manager serves both objects, so a single setjmp covers failures in reading and in
  // writing.
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  ErrorJump err{};
  d.err = jpeg_std_error(&err.mgr);
  c.err = d.err;
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.text);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_mem_src(&d, baseline.buffer, baseline.size);
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
  // Copying the quantisation tables and sampling lets the coefficients be reused unchanged.
  jpeg_copy_critical_parameters(&d, &c);
  c.optimize_coding = TRUE;
  jpeg_simple_progression(&c);
  jpeg_mem_dest(&c, &out.buffer, &out.size);
  jpeg_write_coefficients(&c, coefficients);
  WriteExtras(&c, in);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The coefficient arrays belong to the decompressor's memory, so it is finished only after the
  // writer is done.
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 1;
}

}  // namespace

JpegResult EncodeJpeg(const JpegInput& in, const PassProgress& save) {
  JpegResult r;
  char error[JMSG_LENGTH_MAX] = {};
  MemoryOut baseline;
  int done = EncodeBaseline(in, save, baseline, error);
  if (done == 0) { r.aborted = true; return r; }
  if (done < 0) { r.error = std::string("libjpeg: ") + error; return r; }
  MemoryOut progressive;
  // If the transcode fails or comes out larger, the baseline is kept and the result still counts
  // as success.
  if (TranscodeProgressive(in, baseline, progressive, error) > 0 && progressive.size < baseline.size)
    r.data.assign(reinterpret_cast<const char*>(progressive.buffer), progressive.size);
  else
    r.data.assign(reinterpret_cast<const char*>(baseline.buffer), baseline.size);
  r.ok = true;
  return r;
}

}  // namespace imgconv
