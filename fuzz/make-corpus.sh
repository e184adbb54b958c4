#!/usr/bin/env bash
# Makes the small seed corpus of every harness under fuzz/corpus/ (committed; run again only to
# renew it). Uses python3, ffmpeg and ImageMagick from scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf corpus
mkdir -p corpus/{profile,list_file,command_frames,base64,json,office_package,media_probe,picture}

python3 - <<'PY'
import base64, io, zipfile

def put(harness, name, data):
    with open(f"corpus/{harness}/{name}", "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))

def utf16(text):
    return text.encode("utf-16-le")

# Settings: a file, NUL, then section 0x01 key 0x01 value.
put("profile", "utf8", "; note\r\n[PUBLIC]\r\nfolder=/home/u/out\r\nquality=80\r\n\x00PUBLIC\x01folder\x01/home/u/new ")
put("profile", "utf16", b"\xff\xfe" + utf16("[GENERAL]\r\nlang=zh\r\n[PUBLIC]\r\nk=\"quoted\"\r\n") + b"\x00GENERAL\x01lang\x01\xe4\xb8\xad")
put("profile", "empty", "\x00NEW\x01key\x01 padded value ")

# List files: Base64 of the path's UTF-16LE units and a NUL, CR LF per line.
def line(path):
    return base64.b64encode(utf16(path) + b"\x00\x00").decode() + "\r\n"
put("list_file", "two", line("/home/u/图片/a.jpg") + line("/home/u/b.png"))
put("list_file", "plain", "/home/u/c.gif")
put("list_file", "mixed", line("/x") + "not base64!\r\n" + line("/x"))

# Command frames: a chunk-size byte, then frame bytes; also a WM_COPYDATA payload.
frame = utf16("//||compressimage\nAbCdEfGh12345678||//")
put("command_frames", "frame", b"\x07" + frame)
put("command_frames", "two_frames", b"\x40" + frame + utf16("junk||//") + utf16("//||compressgif\nZZZZYYYY00001111||//"))
put("command_frames", "copydata", b"\x03" + utf16("compressaudio") + b"\x00\x00" + utf16("列表") + b"\x00\x00")

put("base64", "text", "SGVsbG8sIOS4lueVjA==")
put("base64", "lines", "QUJD\r\nREVG\r\n")
put("base64", "bytes", bytes(range(0, 64)))

put("json", "update", '{"version":"3.6.1","ForceUpdate":1,"verinfo":"v=3.6.1"}')
put("json", "update_text", '{"version":"3.6.0","ForceUpdate":"2x"}')
put("json", "script", '{"name":"jsAboutDlgNotify","args":[2,"https://example.invalid/",true,1.5]}')

# Office packages: a small document, a workbook-like one and an empty archive.
def package(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()
types = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
put("office_package", "docx", package([("[Content_Types].xml", types), ("word/document.xml", "<w:document/>"),
                                       ("word/media/image1.png", b"\x89PNG\r\n\x1a\n")]))
put("office_package", "xlsx", package([("[Content_Types].xml", types), ("xl/workbook.xml", "<workbook/>"),
                                       ("xl/media/", b"")]))
put("office_package", "empty", package([]))
PY

# Compound files: an encrypted workbook (the container of an encrypted Office document, from
# our own writer: the header, one FAT sector, a directory with EncryptionInfo and
# EncryptedPackage) and a legacy Word document written by LibreOffice.
python3 - <<'PY'
import struct
free, end, fatsect = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
header = bytearray(512)
header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
struct.pack_into("<IIIIIIIII", header, 0x28, 0, 1, 1, 0, 4096, end, 0, end, 0)
struct.pack_into("<109I", header, 0x4C, 0, *([free] * 108))
fat = struct.pack("<128I", fatsect, end, *([free] * 126))
def entry(name, kind, child=free, right=free, size=0):
    e = bytearray(128)
    raw = name.encode("utf-16-le") + b"\0\0"
    e[0:len(raw)] = raw
    struct.pack_into("<HBB", e, 0x40, len(raw), kind, 1)
    struct.pack_into("<III", e, 0x44, free, right, child)
    struct.pack_into("<IQ", e, 0x74, end, size)
    return bytes(e)
d = entry("Root Entry", 5, child=1) + entry("EncryptionInfo", 2, right=2) + entry("EncryptedPackage", 2)
open("corpus/office_package/encrypted_xlsx", "wb").write(bytes(header) + fat + d + bytes(512 - len(d)))
# The same with names a ZIP could never have: an empty one and one with "..".
d = entry("Root Entry", 5, child=1) + entry("", 2, right=2) + entry("a/../b", 1)
open("corpus/office_package/compound_odd_names", "wb").write(bytes(header) + fat + d + bytes(512 - len(d)))
PY
profile=$(mktemp -d)
python3 -c "import docx, sys; d = docx.Document(); d.add_paragraph('Legacy'); d.save(sys.argv[1])" "$profile/legacy.docx"
soffice -env:UserInstallation=file://"$profile" --headless --convert-to doc --outdir "$profile" "$profile/legacy.docx" >/dev/null
mv "$profile/legacy.doc" corpus/office_package/legacy_doc
rm -rf "$profile"

# Media: a short sound and a one-frame video.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.05" -ac 1 -ar 8000 corpus/media_probe/tone.wav
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.05" -ac 1 -ar 8000 -b:a 8k corpus/media_probe/tone.mp3
ffmpeg -loglevel error -f lavfi -i "color=c=red:s=16x16:d=0.04:r=25" -frames:v 1 -c:v mpeg4 corpus/media_probe/frame.avi

# Pictures: a few formats, a few pixels each.
for fmt in png gif bmp jpg tif webp; do
  convert -size 4x4 gradient:red-blue "corpus/picture/grad.$fmt"
done
# A JPEG whose EXIF orientation is out of range (1542): read as a number, taken as upright.
python3 - <<'PY'
jpg = open("corpus/picture/grad.jpg", "rb").read()
exif = b"Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0" + (1542).to_bytes(2, "little") + b"\0" * 6
open("corpus/picture/orient1542.jpg", "wb").write(jpg[:2] + b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif + jpg[2:])
PY
echo "corpus: $(find corpus -type f | wc -l) files, $(du -sk corpus | cut -f1) KiB"
