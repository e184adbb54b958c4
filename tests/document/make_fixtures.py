#!/usr/bin/python3
"""Makes the document test fixtures in the folder given as the only argument."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

from PIL import Image, ImageDraw, ImageFilter

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def photo(w, h, seed, mode="RGB"):
    """Noise blurred into soft shapes over a gradient: compresses like a scan, not like flat art."""
    noise = Image.effect_noise((w // 8, h // 8), 90).resize((w, h), Image.BICUBIC)
    grad = Image.linear_gradient("L").resize((w, h)).rotate(seed * 37 % 360)
    r = Image.blend(noise, grad, 0.5)
    g = Image.blend(grad, noise.transpose(Image.FLIP_LEFT_RIGHT), 0.4)
    b = Image.effect_mandelbrot((w, h), (-2 + seed * 0.1, -1.5, 1, 1.5), 60)
    im = Image.merge("RGB", (r, g, b)).filter(ImageFilter.GaussianBlur(1))
    grain = Image.effect_noise((w, h), 12).convert("RGB")
    im = Image.blend(im, grain, 0.15)
    return im.convert(mode) if mode != "RGB" else im


# PDFs ---------------------------------------------------------------------
pages = [photo(2400, 3200, i) for i in range(3)]
pages[0].save(path("scan_raw.pdf"), resolution=600, save_all=True, append_images=pages[1:], quality=92)
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("scan.pdf"), path("scan_raw.pdf"))
pages[1].transpose(Image.FLIP_LEFT_RIGHT).convert("L").save(path("grey_raw.pdf"), resolution=600, quality=92)
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("grey.pdf"), path("grey_raw.pdf"))
# Many distinct pages, for stopping a run in the middle.
more = [p.transpose(t) for t in (Image.FLIP_LEFT_RIGHT, Image.FLIP_TOP_BOTTOM, Image.ROTATE_180) for p in pages]
pages[0].save(path("long_raw.pdf"), resolution=600, save_all=True, append_images=pages[1:] + more, quality=92)
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("long.pdf"), path("long_raw.pdf"))
for f in ("scan_raw.pdf", "grey_raw.pdf", "long_raw.pdf"):
    os.remove(path(f))

with open(path("text.ps"), "w") as f:
    f.write("""/Times-Roman findfont 18 scalefont setfont
72 720 moveto (Quarterly report: text set in a real font.) show
/Courier findfont 12 scalefont setfont
72 690 moveto (Fixed width line 1234567890) show
showpage
/Helvetica-Bold findfont 30 scalefont setfont 72 700 moveto (Page two) show showpage
""")
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("text.pdf"), path("text.ps"))

with open(path("links.ps"), "w") as f:
    f.write("""/Helvetica findfont 24 scalefont setfont 72 700 moveto (Links and notes) show
[ /Rect [72 600 300 630] /Border [0 0 1] /Action << /Subtype /URI /URI (https://example.com/) >> /Subtype /Link /ANN pdfmark
[ /Rect [72 500 200 550] /Contents (A reviewer note) /Title (Rev) /Subtype /Text /Open false /ANN pdfmark
showpage
""")
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("links.pdf"), path("links.ps"))
os.remove(path("links.ps"))


def structured_pdf(name, pages=1, links=0, fields=0, outlines=0):
    """A PDF written object by object: pages, link annotations on page 1, fillable text
    fields (AcroForm, widgets on page 1) and a flat outline."""
    objs = {}
    n_pages = list(range(10, 10 + pages))
    n_links = list(range(100, 100 + links))
    n_fields = list(range(200, 200 + fields))
    n_outl = list(range(300, 300 + outlines))
    font = 5
    objs[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    cat = "<< /Type /Catalog /Pages 2 0 R"
    if fields:
        cat += " /AcroForm << /Fields [%s] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv %d 0 R >> >> >>" % (
            " ".join("%d 0 R" % f for f in n_fields), font)
    if outlines:
        cat += " /Outlines 3 0 R /PageMode /UseOutlines"
        objs[3] = "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (n_outl[0], n_outl[-1], outlines)
        for i, o in enumerate(n_outl):
            d = "<< /Title (Chapter %d) /Parent 3 0 R /Dest [%d 0 R /Fit]" % (i + 1, n_pages[i % pages])
            if i > 0:
                d += " /Prev %d 0 R" % n_outl[i - 1]
            if i + 1 < outlines:
                d += " /Next %d 0 R" % n_outl[i + 1]
            objs[o] = d + " >>"
    objs[1] = cat + " >>"
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in n_pages), pages)
    for i, pg in enumerate(n_pages):
        content = 50 + i
        text = "BT /F1 24 Tf 72 720 Td (Page %d) Tj ET" % (i + 1)
        objs[content] = "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)
        annots = (n_links + n_fields) if i == 0 else []
        d = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R" % content
        d += " /Resources << /Font << /F1 %d 0 R >> >>" % font
        if annots:
            d += " /Annots [%s]" % " ".join("%d 0 R" % a for a in annots)
        objs[pg] = d + " >>"
    for i, l in enumerate(n_links):
        y = 600 - 30 * i
        objs[l] = ("<< /Type /Annot /Subtype /Link /Rect [72 %d 300 %d] /Border [0 0 1] "
                   "/A << /S /URI /URI (https://example.com/%d) >> >>") % (y, y + 20, i)
    for i, f in enumerate(n_fields):
        y = 400 - 40 * i
        objs[f] = ("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field%d) /V (value %d) /Rect [72 %d 300 %d] "
                   "/P %d 0 R /F 4 /DA (/Helv 12 Tf 0 g) >>") % (i, i, y, y + 24, n_pages[0])
    body = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(body)
        body += ("%d 0 obj\n%s\nendobj\n" % (num, objs[num])).encode("latin-1")
    size = max(objs) + 1
    xref = len(body)
    body += ("xref\n0 %d\n" % size).encode()
    body += b"0000000000 65535 f \n"
    for num in range(1, size):
        body += (("%010d 00000 n \n" % offsets[num]) if num in offsets else "0000000000 65535 f \n").encode()
    body += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)).encode()
    open(path(name), "wb").write(body)


# A form, bookmarks and links; the variants each lack part of it, as a rewrite that lost it.
structured_pdf("form.pdf", pages=2, links=2, fields=3, outlines=2)
structured_pdf("form_no_fields.pdf", pages=2, links=2, fields=0, outlines=2)
structured_pdf("form_no_outline.pdf", pages=2, links=2, fields=3, outlines=0)
structured_pdf("form_one_link.pdf", pages=2, links=1, fields=3, outlines=2)
structured_pdf("form_one_page.pdf", pages=1, links=2, fields=3, outlines=2)



def raw_pdf(name, objs):
    """A PDF from object texts, with a correct cross-reference table."""
    body = b"%PDF-1.7\n"
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(body)
        body += ("%d 0 obj\n%s\nendobj\n" % (num, objs[num])).encode("latin-1")
    size = max(objs) + 1
    xref = len(body)
    body += ("xref\n0 %d\n0000000000 65535 f \n" % size).encode()
    for num in range(1, size):
        body += (("%010d 00000 n \n" % offsets[num]) if num in offsets else "0000000000 65535 f \n").encode()
    body += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)).encode()
    open(path(name), "wb").write(body)


# Two bookmarks whose /First and /Next point at each other: a walk that follows every link
# never ends.
text = "BT /F1 24 Tf 72 720 Td (Loop) Tj ET"
raw_pdf("outline_loop.pdf", {
    1: "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /PageMode /UseOutlines >>",
    2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       "/Resources << /Font << /F1 8 0 R >> >> >>",
    4: "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
    5: "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>",
    6: "<< /Title (A) /Parent 5 0 R /Dest [3 0 R /Fit] /Next 7 0 R /First 7 0 R >>",
    7: "<< /Title (B) /Parent 5 0 R /Dest [3 0 R /Fit] /Next 6 0 R /First 6 0 R >>",
    8: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
})

run("qpdf", "--encrypt", "user", "owner", "256", "--", path("text.pdf"), path("enc_user.pdf"))
run("qpdf", "--encrypt", "", "owner", "256", "--", path("text.pdf"), path("enc_owner.pdf"))
data = open(path("scan.pdf"), "rb").read()
open(path("truncated.pdf"), "wb").write(data[: len(data) * 2 // 3])
buf = io.BytesIO()
photo(400, 300, 2).save(buf, "JPEG")
open(path("jpeg.pdf"), "wb").write(buf.getvalue())
os.rename(path("text.ps"), path("postscript.pdf"))

# Office -------------------------------------------------------------------
png_alpha = photo(900, 700, 3, "RGBA")
alpha = Image.new("L", png_alpha.size, 0)
ImageDraw.Draw(alpha).ellipse((50, 50, 850, 650), fill=255)
png_alpha.putalpha(alpha)
png_alpha.save(path("alpha.png"))
photo(1600, 1200, 4).save(path("photo.jpg"), quality=97)
photo(300, 200, 6).convert("P").save(path("small.gif"))
photo(500, 400, 7).save(path("shot.png"))

import docx
from docx.shared import Inches

d = docx.Document()
d.add_heading("Report", 0)
d.add_paragraph("A paragraph of text that must survive.")
for pic in ("alpha.png", "photo.jpg", "small.gif", "shot.png"):
    d.add_picture(path(pic), width=Inches(3))
d.save(path("pictures.docx"))

d = docx.Document()
d.add_paragraph("Only text here.")
d.save(path("plain.docx"))

import openpyxl
from openpyxl.drawing.image import Image as XlImage

wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = "Sales"
ws["B1"] = 42
ws.add_image(XlImage(path("photo.jpg")), "C3")
ws.add_image(XlImage(path("alpha.png")), "C30")
wb.save(path("pictures.xlsx"))

# A presentation: LibreOffice imports a PDF of pictures into Impress and writes pptx.
slides = [photo(1200, 900, 8), photo(1200, 900, 9)]
slides[0].save(path("slides.pdf"), resolution=150, save_all=True, append_images=slides[1:], quality=95)
# A profile of its own, so a LibreOffice started elsewhere does not take the job over.
with tempfile.TemporaryDirectory() as profile:
    run("soffice", "-env:UserInstallation=file://" + profile, "--headless", "--infilter=impress_pdf_import",
        "--convert-to", "pptx", "--outdir", out, path("slides.pdf"))
os.remove(path("slides.pdf"))

# A package whose entry would land outside the work folder.
with zipfile.ZipFile(path("zipslip.docx"), "w") as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("word/document.xml", "<w:document/>")
    z.writestr("../escaped.txt", "outside")

with zipfile.ZipFile(path("nofolders.zip"), "w") as z:
    z.writestr("readme.txt", "no part folder")

open(path("text.docx"), "w").write("This is a text file with a docx name.\n")


# An encrypted Office document is a compound file with an EncryptionInfo stream.
def compound(names):
    free, end, fatsect = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
    header = bytearray(512)
    header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 0x28, 0, 1, 1, 0, 4096, end, 0, end, 0)
    difat = [0] + [free] * 108
    struct.pack_into("<109I", header, 0x4C, *difat)
    fat = struct.pack("<128I", fatsect, end, *([free] * 126))

    def entry(name, kind, child=free, right=free):
        e = bytearray(128)
        raw = name.encode("utf-16-le") + b"\0\0"
        e[0:len(raw)] = raw
        struct.pack_into("<HBB", e, 0x40, len(raw), kind, 1)
        struct.pack_into("<III", e, 0x44, free, right, child)
        struct.pack_into("<IQ", e, 0x74, end, 0)
        return bytes(e)

    entries = [entry("Root Entry", 5, child=1)]
    for i, n in enumerate(names):
        entries.append(entry(n, 2, right=(i + 2) if i + 1 < len(names) else free))
    d = b"".join(entries)
    d += bytes(512 - len(d))
    return bytes(header) + fat + d


open(path("encrypted.docx"), "wb").write(compound(["EncryptionInfo", "EncryptedPackage"]))
open(path("legacy.doc"), "wb").write(compound(["WordDocument"]))
for f in ("alpha.png", "photo.jpg", "small.gif", "shot.png"):
    os.remove(path(f))
