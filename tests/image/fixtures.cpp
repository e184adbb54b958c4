/*
 * Provides shell helpers and a once-per-process set of picture files for the image tests. Run and
 * Capture execute shell commands, MakeTempDir makes a private folder, and PictureFixtures::Get
 * builds the fixture set on first use by writing and running a Python script that draws each
 * picture. With LP_BINARY_DIR set, processes share one folder guarded by a file lock and a done
 * stamp; otherwise each process works in its own temporary folder, which is removed at exit.
 * Identify reports a file's format and first-frame size.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace lptest {

int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  // Returns the exit status, or -1 when the command did not exit normally, for example when a
  // signal killed it.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::filesystem::path MakeTempDir(const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp fills in the six X characters in place, so templ holds the created path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

const PictureFixtures& PictureFixtures::Get() {
  // Built on the first call and kept for the life of the process.
  static PictureFixtures f;
  return f;
}

// Each test case runs in its own process: the pictures are made once per build folder
// (under a lock) and shared; without a build folder each process makes its own.
PictureFixtures::PictureFixtures() {
  const char* build = getenv("LP_BINARY_DIR");
  int lockFd = -1;
  if (build && *build) {
    dir = std::filesystem::path(build) / "test-fixtures" / "pictures-v1";
    std::filesystem::create_directories(dir);
    lockFd = open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // The exclusive lock makes concurrent test processes wait while one of them generates the
    // pictures.
    if (lockFd >= 0) flock(lockFd, LOCK_EX);
    shared_ = true;
    // A done stamp means another process already finished the set, so this one only uses it.
    if (std::filesystem::exists(dir / "done")) {
      if (lockFd >= 0) close(lockFd);
      return;
    }
  } else {
    dir = MakeTempDir("lp-pictures-");
  }
  const std::string d = dir.string();
  const std::string script = R"PY(
import sys, os
from PIL import Image, ImageDraw
d = sys.argv[1]
# A photo-like picture: smooth gradients with noise and shapes.
import random
random.seed(7)
im = Image.new('RGB', (640, 480))
px = im.load()
for y in range(480):
    for x in range(640):
        px[x, y] = ((x * 255) // 639, (y * 255) // 479, ((x + y) * 3 + random.randint(0, 40)) % 256)
dr = ImageDraw.Draw(im)
dr.ellipse((100, 80, 400, 380), fill=(200, 60, 40))
dr.rectangle((420, 50, 600, 300), fill=(30, 140, 220))
im.save(os.path.join(d, 'photo.jpg'), quality=95)
im.save(os.path.join(d, 'photo.bmp'))
im.convert('P', palette=Image.ADAPTIVE).save(os.path.join(d, 'photo.gif'))
# PNG with alpha.
a = Image.new('RGBA', (200, 150), (0, 0, 0, 0))
ImageDraw.Draw(a).ellipse((20, 10, 180, 140), fill=(255, 0, 0, 128))
a.save(os.path.join(d, 'alpha.png'))
# EXIF orientation 6: stored 300x200, shown 200x300.
o = im.resize((300, 200))
exif = o.getexif()
exif[0x0112] = 6
o.save(os.path.join(d, 'orient6.jpg'), exif=exif, quality=90)
# Wider than ImageMagick's limit.
Image.new('L', (20000, 10), 255).save(os.path.join(d, 'huge.png'))
# Two frames of different sizes.
Image.new('RGB', (100, 50), (255, 0, 0)).save(os.path.join(d, 'two.tif'), save_all=True,
    append_images=[Image.new('RGB', (80, 40), (0, 255, 0))])
# An icon with a 16 px and a 48 px frame.
Image.new('RGBA', (48, 48), (0, 0, 255, 255)).save(os.path.join(d, 'two.ico'), sizes=[(16, 16), (48, 48)])
# CMYK JPEG.
im.resize((160, 120)).convert('CMYK').save(os.path.join(d, 'cmyk.jpg'), quality=90)
# A truncated JPEG and a text file with a picture's name.
data = open(os.path.join(d, 'photo.jpg'), 'rb').read()
open(os.path.join(d, 'truncated.jpg'), 'wb').write(data[:len(data) // 3])
open(os.path.join(d, 'text.jpg'), 'w').write('hello, this is not a picture\n' * 20)
# Drawing commands that must never be interpreted.
open(os.path.join(d, 'draw.mvg'), 'w').write('push graphic-context\nviewbox 0 0 64 64\nfill red\nrectangle 0 0 64 64\npop graphic-context\n')
)PY";
  const std::string py = d + "/make.py";
  FILE* f = fopen(py.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the fixture script");
  fputs(script.c_str(), f);
  fclose(f);
  int rc = Run("/usr/bin/python3 '" + py + "' '" + d + "'");
  // The stamp is written only after a successful run and before the lock is released, so waiting
  // processes either find a complete set or build it again themselves.
  if (rc == 0 && shared_) {
    if (FILE* stamp = fopen((d + "/done").c_str(), "w")) fclose(stamp);
  }
  if (lockFd >= 0) close(lockFd);
  if (rc != 0) throw std::runtime_error("fixtures failed");
}

PictureFixtures::~PictureFixtures() {
  // A shared folder is kept for later processes; only a private one is removed.
  if (shared_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string Identify(const std::filesystem::path& file) {
  // [0] limits identify to the first frame and the format prints format name, width and height;
  // errors are discarded, so an unreadable file yields an empty string.
  return Capture("identify -format '%m %w %h\\n' '" + file.string() + "[0]' 2>/dev/null");
}

}  // namespace lptest
