#!/usr/bin/python3
"""Checks the resource package: the index, every XML file, every reference between them, the
elements and texts the program's code looks for, and the generated tables.

  check_resources.py [RESOURCE_FOLDER]      prints each problem, exit 1 when there is one
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE_DIRS = ("uidef", "global", "values", "layout", "layout_global", "menu", "image", "icon", "gif", "xml", "lang")
SKIN_ATTRS = {"skin", "ncskin", "btnskin", "thumbskin", "bkgndskin", "posskin", "sbskin", "itemskin", "dividerskin",
              "checkskin", "iconskin", "radioskin", "starfore", "starchoose", "bkgndskinselect", "focusskin"}
NOT_WINDOWS = {"template", "item", "items", "listStyle", "class", "style", "themeStyle", "itemtitle", "itemtext",
               "skin", "page"}

# What the code looks for, by layout: (element name, text or None, {attribute: value}).
REQUIRED = {
    "LAYOUT:XML_MAINWND": [
        ("mainWindow", None, {"width": "1204", "height": "688", "minsize": "1204,688", "resizable": "1", "margin": "10,10,10,10"}),
        ("part_caption", None, {}), ("part_bottom", None, {}), ("tab_home", None, {}), ("tray_ui", None, {"menu": "SMENUEX:menu_tray"}),
    ],
    "LAYOUT:page_home": [(n, None, {}) for n in (
        "moudle_imagecompress", "moudle_videocompress", "moudle_audiocompress", "moudle_pdfcompress", "moudle_gifcompress",
        "moudle_pptcompress", "moudle_wordcompress", "moudle_excelcompress")] + [
        (m + "_moudle_" + s, None, {}) for m in ("img", "gif", "video", "audio", "pdf", "word", "ppt", "excel") for s in ("normal", "hove")],
    "LAYOUT:page_moudle": [("btn_back", "返回首页", {}), ("tab_moudle", None, {})] + [
        ("btn_" + n, None, {}) for n in ("imagecomress", "videocompress", "audiocompress", "pdfcompress", "gifcompress",
                                          "pptcompress", "wordcompress", "excelcompress")] + [
        ("part_" + n, None, {}) for n in ("image", "video", "audio", "pdf", "gif", "ppt", "word", "excel")],
    "LAYOUT:part_main_caption_own": [("text_title", None, {}), ("img_head", None, {"size": "30,30", "shape": "circle", "skin": "gs_icon_wechat"}),
                                     ("btn_sign", None, {"skin": "gs_btn_sign"}), ("btn_menu", None, {"tip": "菜单"}), ("btn_min", None, {}),
                                     ("btn_restore", None, {}), ("btn_max", None, {}), ("btn_close", None, {})],
    "LAYOUTGLOBAL:part_main_bottom": [("btn_web", "官方网站", {"tip": "官方网站"}), ("btn_customer", "在线客服", {"tip": "在线客服"}),
                                      ("ui_ad", None, {"visible": "0"}), ("btn_update", None, {"tip": "软件升级"}), ("version", None, {})],
    "LAYOUT:XML_TIP": [("title_name", "标题", {}), ("btn_close", None, {"accel": "esc", "tip": "关闭"}), ("wnd_bkgnd", None, {}),
                       ("wnd_content", None, {}), ("img_tip", None, {}), ("wnd_tip", None, {}), ("btn_no", None, {"accel": "n"}),
                       ("btn_ok", None, {"accel": "enter"})],
    "LAYOUT:dlg_toast_own": [("toast_img_tip", None, {}), ("toast_wnd_tip", None, {})],
    "LAYOUTGLOBAL:dlg_tooltip": [("txt_tip", None, {"class": "tsdcls_txt"})],
    "LAYOUT:dlg_tooltip": [("txt_tip", None, {}), ("tt_bg_tooltip", None, {"size": "18,18"})],
    "LAYOUT:XML_MODALDLG": [("do_loading", None, {"colorBkgnd": "#00000055"}), ("gif_loading", None, {"size": "80,80", "skin": "skin_gif_loading"}),
                            ("text_describe", "请稍候，正在努力处理中...", {})],
    "LAYOUTGLOBAL:dlg_mask": [("bg_mask", None, {"class": "gts_mask_bkgnd"})],
    "LAYOUTGLOBAL:XML_DLG_ERROR_RESULT": [
        ("imgLogo", None, {"visible": "0"}), ("caption_text", None, {"pos": "0,|0"}), ("btn_outset_close", None, {"skin": "gs_btn_close"}),
        ("text_message", None, {}), ("lv_filter", None, {}), ("img_header", None, {}), ("text_header", None, {}), ("edit_txt", None, {}),
        ("window_bottom", None, {}), ("btn_cancel", "问题反馈", {}), ("btn_ok", "确定", {"accel": "enter"})],
    "LAYOUT:XML_LOADINGFILES": [("title_name", "文件解析中...", {}), ("btn_close", None, {"skin": "ic_dlg_cancel", "accel": "esc"}),
                                ("proProgress", None, {"size": "266,6", "showPercent": "0"})],
    "LAYOUT:dlg_file_com_set": [("title_name", "通用设置", {}), ("btn_close", None, {"accel": "esc"}),
                                ("check_done_creatNewDir", "导出文件时创建新文件夹保存输出文件", {"skin": "bg_checkbox"}),
                                ("check_video_openHW", "硬编码加速", {}), ("btn_set_ok", "确定", {"size": "82,32"}),
                                ("gif_loading", None, {"visible": "0"}), ("gif_loading_previewFile", None, {})],
    "LAYOUT:XML_TIPBOXH": [("tab_page", None, {"tabHeight": "0", "tabSize": "0"}), ("imgLogo", None, {}), ("title_name", "导出成功", {}),
                           ("btn_close", None, {"accel": "esc"}), ("btn_ok", "前往导出文件夹", {"id": "1", "size": "130,32"}), ("btn_help", None, {})],
    "LAYOUTGLOBAL:XML_WKEDLG": [("wnd_root", None, {}), ("caption_wke", None, {}), ("title_name", None, {}), ("btn_close", None, {}),
                                ("wke_test", None, {}), ("wnd_loading", None, {"size": "140,140"}), ("wnd_error", None, {"size": "140,140"}),
                                ("btn_flush", "刷新", {}), ("btn_fail_cutomer", "联系客服", {})],
    "LAYOUT:dlg_video_compress_setting": [
        ("title_name", "压缩设置", {}), ("btn_close", None, {"accel": "esc"}), ("rdoVideoQuick", " 速度优先", {}),
        ("rdoVideoBlance", " 平衡模式", {"checked": "1"}), ("rdoVideoQuality", " 画质优先", {}),
        ("video_slider", None, {"min": "0", "max": "90", "value": "50"}), ("video_slider_tooltip_img", None, {"size": "29,16"}),
        ("video_slider_tooltip_text", "10%", {}), ("edit_bitrate", "4000", {"number": "1", "maxBuf": "6"}), ("suggest_bitrate", None, {}),
        ("link_apply", "应用", {}), ("txt_estimatedsize", "10.00 MB", {}), ("btn_compress", "立即压缩", {})],
    "LAYOUT:part_image_compress": [
        ("btn_img_addfile", "添加文件", {}), ("btn_img_addfolder", "添加文件夹", {}), ("btn_img_delete", "清空", {}),
        ("lnk_helper", "点击查看教程！", {}), ("lnk_helper_img", None, {}), ("win_image_dropall", None, {}), ("btnDropfile", None, {}),
        ("proTotalProgress", None, {}), ("txtTotalStatus", None, {}), ("winImageRight", None, {}),
        ("radio_cmpsJPG", "jpg", {"data": "0"}), ("radio_cmpsPNG", "png", {"data": "1"}), ("radio_cmpsBMP", "bmp", {"data": "2"}),
        ("btn_title_help_pixel", None, {}), ("radio_cmpsValFast", "快速压缩", {"data": "0"}), ("radio_cmpsRatio", "按比例压缩", {"data": "1"}),
        ("radio_cmpsPixel", "指定像素", {"data": "2"}), ("radio_cmpsSize", "指定大小", {"data": "3"}),
        ("wnd_cmpsFast", None, {}), ("wnd_cmpsRatio", None, {}), ("wnd_cmpsPixel", None, {}), ("wnd_cmpsSize", None, {}),
        ("cbx_cmpsValFast", None, {}), ("edit_cmpsValRatio", None, {"maxBuf": "3"}), ("btn_ValRatio_up", None, {}), ("btn_ValRatio_down", None, {}),
        ("btn_helpVal", None, {}), ("edit_cmpsSizeRatio", None, {"maxBuf": "3"}), ("btn_SizeRatio_up", None, {}), ("btn_SizeRatio_down", None, {}),
        ("btn_helpRatio", None, {}), ("edit_cmpsPixelWidth", None, {"maxBuf": "5"}), ("edit_cmpsPixelHeight", None, {"maxBuf": "5"}),
        ("btn_PixelWidth_up", None, {}), ("btn_PixelWidth_down", None, {}), ("btn_PixelHeight_up", None, {}), ("btn_PixelHeight_down", None, {}),
        ("edit_cmpsSize", None, {"maxBuf": "6", "cueText": "请输入数值"}), ("cbbx_size_unit", None, {}), ("btn_helpSize", None, {}),
        ("cbx_outdir", None, {}), ("btn_opendir", None, {}), ("btn_img_convert", "立即压缩", {}),
        # the list comes from part_image_list
        ("lv_image", None, {}), ("lv_header", None, {}), ("imgname", None, {}), ("imgsize", None, {}), ("zipsize", None, {}),
        ("imgresolute", None, {}), ("win_image_state", None, {}), ("winStatus", None, {}), ("img_state", None, {"size": "16,16", "visible": "0"}),
        ("item_txt_status", "待处理", {}), ("win_imgprogress", None, {"visible": "0"}), ("imgprogress", None, {"size": "148,4", "bkgndSkin": "list_progress_bar_empty"}),
        ("btn_lvstart", None, {"skin": "list_btn_start", "tip": "开始"}), ("btn_lvopenfiledir", None, {"skin": "list_btn_openfiledir", "tip": "打开文件夹"}),
        ("btn_lvremove", None, {"skin": "list_btn_delete", "tip": "移除"})],
    "LAYOUT:part_gif_compress": [
        ("btnDropfile", None, {}), ("btn_add", "添加文件", {}), ("btn_addFolder", "添加文件夹", {}), ("btn_empty", "清空", {}),
        ("btn_convert", "立即压缩", {}), ("btn_opendir", None, {"tip": "输出目录"}), ("cbx_outdir", None, {}), ("proTotalProgress", None, {}),
        ("txtTotalStatus", None, {}), ("win_gif_dropall", None, {}), ("winGifRight", None, {}), ("lv_gif", None, {}), ("lv_gif_header", None, {}),
        ("cbx_compresslevel", None, {}), ("edit_wantpixel", None, {"maxBuf": "3", "number": "1"}), ("btn_wantpixel_up", None, {}),
        ("btn_wantpixel_down", None, {}), ("btn_help_pixel", None, {}), ("name", None, {}), ("size", None, {}), ("compresssize", None, {}),
        ("ratio", None, {}), ("win_state", None, {}), ("winStatus", None, {}), ("icon_status", None, {}), ("item_txt_status", "待处理", {}),
        ("win_progress", None, {}), ("progress", None, {}), ("btn_lvstart", None, {}), ("btn_lvopenfiledir", None, {}), ("btn_lvremove", None, {})],
    "LAYOUT:part_video_compress": [
        ("btnDropfile", None, {}), ("btn_add", "添加文件", {}), ("btn_addFolder", "添加文件夹", {}), ("btn_empty", "清空", {}),
        ("btn_convert", "立即压缩", {}), ("btn_opendir", None, {"tip": "输出目录"}), ("cbx_outdir", None, {}), ("proTotalProgress", None, {}),
        ("txtTotalStatus", None, {}), ("winVideoDropall", None, {}), ("winVideoRight", None, {}), ("lv_video", None, {}), ("lv_video_header", None, {}),
        ("rdoSourceFormat", "源格式输出", {}), ("rdoMP4", "MP4", {"checked": "1"}), ("btn_title_help_pixel", None, {}),
        ("rdoVideoQuick", "速度优先", {}), ("rdoVideoBlance", "平衡模式", {"checked": "1"}), ("rdoVideoQuality", "画质优先", {}),
        ("video_slider", None, {"min": "0", "max": "90", "value": "50", "bkgndSkin": "img_compressset", "posSkin": "img_compressset_on", "thumbSkin": "compressdlg_slider"}),
        ("video_slider_tooltip_img", None, {"size": "29,16"}), ("video_slider_tooltip_text", "10%", {}),
        ("name", None, {}), ("size", None, {}), ("estimatedsize", None, {}), ("time", None, {}), ("ratio", None, {}),
        ("btn_lvstart", None, {}), ("btn_lvsetting", None, {"skin": "list_video_btn_setting", "tip": "设置"}), ("btn_lvopenfiledir", None, {}), ("btn_lvremove", None, {})],
    "LAYOUT:part_pdf_compress": [
        ("btnAdd", "添加文件", {}), ("btnAddFolder", "添加文件夹", {}), ("btnEmpty", "清空", {}), ("winPDFDropall", None, {}), ("lvPDF", None, {}),
        ("lvPDFHeader", None, {}), ("btnDropfile", None, {}), ("proTotalProgress", None, {}), ("txtTotalStatus", None, {}), ("winPDFRight", None, {}),
        ("cbxPDFCompressModel", None, {}), ("winCompressLevel", None, {}), ("cbxPDFCompressLevel", None, {}), ("winCompressRatio", None, {}),
        ("cbxPDFCompressRatio", None, {}), ("cbx_outdir", None, {}), ("btn_opendir", None, {"tip": "输出目录"}), ("btnPDFConvert", "立即压缩", {}),
        ("itemFileName", None, {}), ("itemSize", None, {}), ("itemCompressSize", None, {}), ("iconStatus", None, {}), ("itemTextStatus", None, {}),
        ("proProgress", None, {}), ("btnLvStart", None, {}), ("btn_lvopenfiledir", None, {}), ("btnLvRemove", None, {})],
    "LAYOUT:part_office_compress": [
        ("btnAdd", "添加文件", {}), ("btnAddFolder", "添加文件夹", {}), ("btnEmpty", "清空", {}), ("winOfficeDropall", None, {}), ("lvOffice", None, {}),
        ("lvOfficeHeader", None, {}), ("btnDropfile", None, {}), ("proTotalProgress", None, {}), ("txtTotalStatus", None, {}),
        ("winOfficeRight", None, {}), ("cbxOfficeCompressModel", None, {}), ("winCompressLevel", None, {}), ("cbxOfficeCompressLevel", None, {}),
        ("winCompressRatio", None, {}), ("editOfficeCompressRatio", None, {}), ("btnCompressRatioUp", None, {}), ("btnCompressRatioDown", None, {}),
        ("btnHelpCompressRatio", None, {}), ("txtSupportFileFormats", None, {}), ("cbx_outdir", None, {}), ("btn_opendir", None, {}),
        ("btnOfficeConvert", "立即压缩", {}), ("itemFileName", None, {}), ("itemSize", None, {}), ("itemCompressSize", None, {}),
        ("winState", None, {}), ("winStatus", None, {}), ("iconStatus", None, {}), ("itemTextStatus", None, {}), ("winProgress", None, {}),
        ("proProgress", None, {}), ("btnLvStart", None, {}), ("btn_lvopenfiledir", None, {}), ("btnLvRemove", None, {})],
    "LAYOUT:part_audio_compress": [
        ("radio_mp3", "MP3", {"data": "1"}), ("radio_various", "源格式输出", {"data": "0"}), ("win_audio_dropall", None, {}),
        ("com_ExpectSize", None, {}), ("com_cmpsLevel", None, {}), ("com_audioMode", None, {}), ("btn_addFile", "添加文件", {}),
        ("btnDropfile", None, {}), ("btn_addFolder", "添加文件夹", {}), ("btn_empty", "清空", {}), ("btn_start", "立即压缩", {}),
        ("lv_convert", None, {}), ("wnd_cmpsLevel", None, {}), ("wnd_cmpsSize", None, {}), ("winAudioRight", None, {}),
        ("lv_audio_header", None, {}), ("proTotalProgress", None, {}), ("txtTotalStatus", None, {}), ("cbx_outdir", None, {}),
        ("btn_opendir", None, {}), ("txtCompressName", "压缩强度", {})],
    "LAYOUT:page_audio_compress": [
        ("lv_convert", None, {}), ("lv_audio_header", None, {}), ("col0", None, {}), ("col1", None, {}), ("col2", None, {}), ("col3", None, {}),
        ("col4", None, {}), ("col5", None, {}), ("txt_item_fileName", None, {}), ("txt_item_size", None, {}), ("txt_item_result", None, {}),
        ("txt_item_duration", None, {}), ("win_audio_state", None, {}), ("winStatus", None, {}), ("img_state", None, {}),
        ("item_txt_status", None, {}), ("win_transformProgress", None, {}), ("transformProgress", None, {"size": "148,4"}),
        ("btn_pause", None, {"tip": "开始"}), ("btn_lvopenfiledir", None, {"tip": "打开文件夹"}), ("btn_remove", None, {"tip": "移除"})],
}
# Header columns of the file lists: (layout, header, [(text, width), ...]); the first is marked to stretch.
# The fixed columns are as narrow as their texts allow, so the name column keeps at least 160 px
# at the main window's default size.
HEADERS = [
    ("LAYOUT:part_image_list", "lv_header", [("文件名称", 100), ("原文件大小", 88), ("压缩后大小", 88), ("尺寸", 100), ("状态", 160), ("操作", 118)]),
    ("LAYOUT:part_gif_compress", "lv_gif_header", [("文件名称", 266), ("原文件大小", 88), ("压缩后大小", 88), ("尺寸", 100), ("状态", 160), ("操作", 118)]),
    ("LAYOUT:part_video_compress", "lv_video_header", [("文件名称", 160), ("原文件大小", 84), ("预计压缩后大小", 110), ("时长", 66), ("分辨率", 80), ("状态", 114), ("操作", 105)]),
    ("LAYOUT:part_pdf_compress", "lvPDFHeader", [("文件名称", 260), ("原文件大小", 88), ("压缩后大小", 88), ("状态", 180), ("操作", 118)]),
    ("LAYOUT:part_office_compress", "lvOfficeHeader", [("文件名称", 260), ("原文件大小", 88), ("压缩后大小", 88), ("状态", 188), ("操作", 118)]),
    ("LAYOUT:page_audio_compress", "lv_audio_header", [("文件名称", 100), ("原文件大小", 88), ("压缩后大小", 88), ("时长", 88), ("状态", 160), ("操作", 118)]),
]
MENU_ITEMS = [("14", "通用设置"), ("1", "软件教程"), ("4", "检查更新"), ("3", "问题反馈"), ("6", "关于我们")]
# Names that two windows of one layout share on purpose (the web dialog's error view has its own close button).
SHARED_NAMES = {"LAYOUTGLOBAL:XML_WKEDLG": {"btn_close"}}


class Package:
    def __init__(self, folder):
        self.folder = folder
        self.problems = []
        self.index = {}
        root = ET.parse(os.path.join(folder, "uires.idx")).getroot()
        for t in root:
            for f in t.findall("file"):
                key = (t.tag.upper() + ":" + f.get("name").upper())
                if key in self.index:
                    self.fail("uires.idx lists %s twice" % key)
                self.index[key] = f.get("path")
        self.docs = {}

    def fail(self, text):
        self.problems.append(text)

    def has(self, ref):
        return ref.upper() in self.index

    def path(self, ref):
        return os.path.join(self.folder, self.index[ref.upper()])

    def xml(self, ref):
        key = ref.upper()
        if key not in self.docs:
            self.docs[key] = ET.parse(self.path(key)).getroot()
        return self.docs[key]


def theme_classes(node, theme="default"):
    out = set()
    ts = node.find("themeStyle")
    if ts is not None:
        for block in ts.findall("style"):
            if block.get("theme") == theme:
                out |= {c.get("name") for c in block}
    return out


def main():
    pkg = Package(HERE)
    # 1. Index against files: every entry exists, every file of the package is listed.
    listed = set()
    for ref, rel in pkg.index.items():
        if not os.path.isfile(os.path.join(HERE, rel)):
            pkg.fail("%s names %s, which does not exist" % (ref, rel))
        listed.add(os.path.normpath(rel))
    for d in PACKAGE_DIRS:
        for base, _, files in os.walk(os.path.join(HERE, d)):
            for f in files:
                rel = os.path.normpath(os.path.relpath(os.path.join(base, f), HERE))
                if rel not in listed:
                    pkg.fail("%s is in the package folder but not in uires.idx" % rel)
    # 2. Every XML resource parses.
    for ref, rel in pkg.index.items():
        if rel.endswith(".xml"):
            try:
                pkg.xml(ref)
            except ET.ParseError as e:
                pkg.fail("%s (%s) does not parse: %s" % (ref, rel, e))
    if pkg.problems:
        return report(pkg)
    # 3. Value tables.
    skins, styles, colors, strings = set(), set(), set(), set()
    for ref in ("VALUES:SKIN", "XML:SYS_XML_SKIN"):
        skins |= {s.get("name") for s in pkg.xml(ref)}
    for s in pkg.xml("UIDEFGLOBAL:GLOBAL_SKIN").find("skin"):
        skins.add(s.get("name"))
    styles |= {c.get("name") for c in pkg.xml("VALUES:STYLE")}
    styles |= {c.get("name") for c in pkg.xml("UIDEFGLOBAL:GLOBAL_STYLE").find("style")}
    styles |= theme_classes(pkg.xml("UIDEFGLOBAL:GLOBAL_THEME_STYLE"))
    colors |= {c.tag for c in pkg.xml("VALUES:COLOR")}
    strings |= {c.tag for c in pkg.xml("VALUES:STRING")}
    for want in ("red", "green", "blue", "white", "gray", "border", "font_nm"):
        if want not in colors:
            pkg.fail("VALUES:COLOR has no %s" % want)
    if {c.tag for c in pkg.xml("UIDEFGLOBAL:GLOBAL_COLOR").find("color")} != {"border", "font_nm"}:
        pkg.fail("UIDEFGLOBAL:GLOBAL_COLOR should repeat border and font_nm")
    if strings != {"title", "title_child", "title_tutorial", "title_describe", "title_dlg"}:
        pkg.fail("VALUES:STRING should hold the five window titles")
    init = pkg.xml("UIDEF:XML_INIT")
    font = init.find("font")
    if font is None or font.get("face") != "微软雅黑" or font.get("size") != "14":
        pkg.fail("XML_INIT: the default font is 微软雅黑 14")
    for tag in ("string", "skin", "color", "style"):
        node = init.find(tag)
        if node is None or node.get("src") != "values:" + tag:
            pkg.fail("XML_INIT: <%s src=\"values:%s\"/> missing" % (tag, tag))
    theme = pkg.xml("UIDEFGLOBAL:GLOBAL_THEME_STYLE").find("themeStyle")
    for t in ("default", "panda", "dark"):
        if not any(b.get("theme") == t for b in theme.findall("style")):
            pkg.fail("global theme styles have no block for %s" % t)
    mask = [c for b in theme.findall("style") for c in b if c.get("name") == "gts_mask_bkgnd" and b.get("theme") == "default"]
    if not mask or mask[0].get("colorBkgnd") != "#33333388":
        pkg.fail("gts_mask_bkgnd is #33333388 in the default theme")

    # 4. Skin sources name resources of the package.
    def check_skin_table(where, nodes):
        for s in nodes:
            src = s.get("src")
            if src and not pkg.has(src):
                pkg.fail("%s: skin %s takes %s, which the package lacks" % (where, s.get("name"), src))
            if not s.get("name"):
                pkg.fail("%s: a %s skin without a name" % (where, s.tag))
    check_skin_table("VALUES:SKIN", pkg.xml("VALUES:SKIN"))
    check_skin_table("GLOBAL_SKIN", pkg.xml("UIDEFGLOBAL:GLOBAL_SKIN").find("skin"))
    check_skin_table("SYS_XML_SKIN", pkg.xml("XML:SYS_XML_SKIN"))
    for s in list(pkg.xml("VALUES:SKIN")) + list(pkg.xml("UIDEFGLOBAL:GLOBAL_SKIN").find("skin")):
        if s.get("name", "").startswith("gs_") != (s in pkg.xml("UIDEFGLOBAL:GLOBAL_SKIN").find("skin")):
            pkg.fail("skin %s: global skins and only they begin with gs_" % s.get("name"))
    # objattr defaults and classes refer to skins too.
    attr_nodes = [("XML_INIT objattr", n) for n in init.find("objattr")]
    attr_nodes += [("VALUES:STYLE", n) for n in pkg.xml("VALUES:STYLE")]
    attr_nodes += [("GLOBAL_STYLE", n) for n in pkg.xml("UIDEFGLOBAL:GLOBAL_STYLE").find("style")]

    # 5. Layouts: roots, references, names.
    layouts = [k for k in pkg.index if k.split(":")[0] in ("LAYOUT", "LAYOUTGLOBAL")]
    names_by_layout = {}
    for ref in layouts:
        root = pkg.xml(ref)
        if root.tag not in ("SOUI", "include", "menu"):
            pkg.fail("%s: root <%s>, expected <SOUI>, <include> or <menu>" % (ref, root.tag))
            continue
        if root.tag == "SOUI" and root.find("root") is None:
            pkg.fail("%s: <SOUI> without <root>" % ref)
        own_skins = {s.get("name") for b in root.findall("skin") for s in b}
        own_styles = {c.get("name") for b in root.findall("style") for c in b} | theme_classes(root)
        if root.find("themeStyle") is not None:
            for t in ("default", "panda", "dark"):
                if not any(b.get("theme") == t for b in root.find("themeStyle").findall("style")):
                    pkg.fail("%s: its theme styles have no block for %s" % (ref, t))
            attr_nodes.extend((ref, c) for b in root.find("themeStyle").findall("style") for c in b)
        attr_nodes.extend((ref, c) for b in root.findall("style") for c in b)
        names_by_layout[ref] = {}
        in_template = set()
        for tpl in root.iter("template"):
            in_template |= set(tpl.iter())
        for el in root.iter():
            where = "%s <%s name=%s>" % (ref, el.tag, el.get("name"))
            for a, v in el.attrib.items():
                la = a.lower()
                if la in SKIN_ATTRS and v and el.tag not in ("class",) and v not in skins | own_skins:
                    pkg.fail("%s: %s=%s is no skin" % (where, a, v))
                # "class" may name several classes, separated by spaces.
                if la == "class" and el.tag not in NOT_WINDOWS:
                    for one in v.split():
                        if one not in styles | own_styles:
                            pkg.fail("%s: class %s is not defined" % (where, one))
                if v.startswith("@string/") and v[8:] not in strings:
                    pkg.fail("%s: %s names no string" % (where, v))
                if v.startswith("@color/") and v[7:] not in colors:
                    pkg.fail("%s: %s names no colour" % (where, v))
                if la in ("src", "menu") and el.tag in ("include", "part", "trayicon"):
                    if not pkg.has(v) and not pkg.has("LAYOUT:" + v):
                        pkg.fail("%s: %s=%s is not in the package" % (where, a, v))
                if (la in ("src", "ico", "bigicon", "smallicon") and el.tag in ("icon", "trayicon", "SOUI")) and v.upper().startswith("ICON_"):
                    group, _, size = v.partition(":")
                    if not pkg.has("ICON:%s_%s" % (group, size)) and not pkg.has("ICON:" + group):
                        pkg.fail("%s: icon %s is not in the package" % (where, v))
            n = el.get("name")
            if n and el.tag not in NOT_WINDOWS:
                if n in names_by_layout[ref] and el not in in_template and n not in SHARED_NAMES.get(ref, ()) \
                        and names_by_layout[ref][n] not in in_template:
                    pkg.fail("%s: two windows are named %s" % (ref, n))
                names_by_layout[ref].setdefault(n, el)
    for where, node in attr_nodes:
        for a, v in node.attrib.items():
            if a.lower() in SKIN_ATTRS and v and v not in skins:
                pkg.fail("%s <%s>: %s=%s is no skin" % (where, node.get("name", node.tag), a, v))

    # 6. What the code looks for.
    def find_all(ref, seen=None):
        """Elements of a layout with the layouts it includes."""
        seen = seen or set()
        if ref.upper() in seen or not pkg.has(ref):
            return []
        seen.add(ref.upper())
        out = []
        for el in pkg.xml(ref).iter():
            out.append(el)
            if el.tag == "include" and el.get("src"):
                out += find_all(el.get("src"), seen)
        return out

    for ref, wants in REQUIRED.items():
        if not pkg.has(ref):
            pkg.fail("the package has no %s" % ref)
            continue
        els = find_all(ref)
        for name, text, attrs in wants:
            found = [e for e in els if e.get("name") == name and e.tag not in NOT_WINDOWS]
            if not found:
                pkg.fail("%s: no element %s" % (ref, name))
                continue
            el = found[0]
            if text is not None and el.get("text") != text:
                pkg.fail("%s: %s reads %r, expected %r" % (ref, name, el.get("text"), text))
            for a, v in attrs.items():
                if el.get(a) != v:
                    pkg.fail("%s: %s has %s=%r, expected %r" % (ref, name, a, el.get(a), v))
    for ref, header, cols in HEADERS:
        els = [e for e in find_all(ref) if e.get("name") == header]
        if not els:
            pkg.fail("%s: no header %s" % (ref, header))
            continue
        items = els[0].find("items").findall("item")
        got = [((i.text or "")[2:], int(i.get("width"))) for i in items]
        if got != cols:
            pkg.fail("%s: %s columns %s, expected %s" % (ref, header, got, cols))
        if items and items[0].get("weight") != "1":
            pkg.fail("%s: the first column of %s stretches" % (ref, header))
        for i, item in enumerate(items):
            lead = "\u3000 " if i == 0 else "\u00a0 "
            if not (item.text or "").startswith(lead):
                pkg.fail("%s: column %d of %s lacks its leading space" % (ref, i, header))
    menu = pkg.xml("SMENUEX:MENU")
    got = [(i.get("id"), i.get("text")) for i in menu.findall("item")]
    if got != MENU_ITEMS:
        pkg.fail("SMENUEX:menu items %s, expected %s" % (got, MENU_ITEMS))
    for ref in ("SMENUEX:MENU_CAPTION_OVS", "SMENUEX:MENU_EMPTY", "SMENUEX:XML_MENU_PAGE", "SMENUEX:MENU_TRAY"):
        if not pkg.has(ref):
            pkg.fail("the package has no %s" % ref)

    # 7. Font classes the code sets at run time ("ft-..." literals); an unknown class leaves the
    # window's previous font and colour in place, which a reused list row shows.
    for folder, rel, line, name in code_font_classes():
        if name not in styles:
            pkg.fail("%s:%d: font class %s is not defined" % (rel, line, name))

    # 8. The generated tables match the layouts.
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resource_tables.py")
    if os.path.abspath(HERE) == os.path.dirname(os.path.dirname(os.path.abspath(__file__))):
        r = subprocess.run([sys.executable, tool, "--check"], capture_output=True, text=True)
        if r.returncode != 0:
            pkg.fail(r.stderr.strip())
    return report(pkg)


SOURCE_DIRS = ("app", "engine", "foundation", "modules", "platform", "shell", "shellext", "uikit")
FONT_CLASS_LITERAL = re.compile(r'"(ft-[A-Za-z0-9_-]+)"')


def code_font_classes(root=None):
    """Every "ft-..." string literal in the program's sources: (folder, path, line, class)."""
    root = root or os.path.dirname(HERE)
    out = []
    for d in SOURCE_DIRS:
        for base, _, files in os.walk(os.path.join(root, d)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h", ".hpp", ".cc")):
                    continue
                path = os.path.join(base, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    for n, text in enumerate(fh, 1):
                        for m in FONT_CLASS_LITERAL.finditer(text):
                            out.append((d, os.path.relpath(path, root), n, m.group(1)))
    return out


def report(pkg):
    for p in pkg.problems:
        print("check_resources: " + p, file=sys.stderr)
    if not pkg.problems:
        print("check_resources: %d resources, all references resolve" % len(pkg.index))
    return 1 if pkg.problems else 0


if __name__ == "__main__":
    sys.exit(main())
