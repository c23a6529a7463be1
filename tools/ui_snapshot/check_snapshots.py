#!/usr/bin/env python3
"""Runs ui_snapshot for every scenario in both languages and checks the dumps and pixel probes.

usage: check_snapshots.py [EMULATOR...] UI_SNAPSHOT OUT_DIR

Fonts differ between machines, so nothing is compared against golden images: only geometry from the
widget dumps and the colours of large areas."""
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from png_rgb import read_png  # noqa: E402

SIDEBAR = (0x34, 0x36, 0x45)
PAGE = (0x1E, 0x1F, 0x31)
SURFACE = (0x3C, 0x3F, 0x52)
NAV = {
    "zh-CN": ["舵机管理", "舵机调试", "参数配置", "升级固件", "系统设置"],
    "en-US": ["Dashboard", "Monitor", "Config", "Firmware", "Settings"],
}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)



def by_name(dump, name):
    return [w for w in dump["widgets"] if w["objectName"] == name and w["visible"]]


# The page each scenario shows; the dashboard unless named here.
PAGE_OF = {"parameters-loaded": "page-parameter-config", "settings": "page-system-settings",
           "realtime-live": "page-realtime-plot", "firmware-batch": "page-firmware-upgrade",
           "firmware-report": "page-firmware-upgrade", "firmware-force": "page-firmware-upgrade",
           "realtime-target-typed": "page-realtime-plot", "page-after-hover": "page-system-settings",
           "parameters-focus-moved": "page-parameter-config", "realtime-timediv-open": "page-realtime-plot",
           "file-dialog": "page-firmware-upgrade", "text-field-menu": "page-parameter-config"}


def check_common(dump, png, label, tiles_locked=False, page_probes=True):
    width, height, rows = png
    ww, wh = dump["window"]
    check((width, height) == (ww, wh), "%s: picture %dx%d, window %dx%d" % (label, width, height, ww, wh))
    sidebar = by_name(dump, "sidebar-frame")
    check(len(sidebar) == 1 and sidebar[0]["geometry"] == [0, 0, 170, wh], "%s: sidebar geometry %r" % (label, sidebar))
    tiles = [w for w in dump["widgets"] if w["objectName"].startswith("nav-tile-")]
    check([t["text"] for t in tiles] == NAV[dump["locale"]], "%s: navigation labels %r" % (label, [t["text"] for t in tiles]))
    check(all(t["disabled"] == tiles_locked for t in tiles), "%s: tiles locked should be %r" % (label, tiles_locked))
    page = PAGE_OF.get(dump["scenario"], "page-dashboard")
    check(len(by_name(dump, page)) == 1, "%s: %s is not shown" % (label, page))
    panel = by_name(dump, "connection-panel")
    check(len(panel) == 1 and panel[0]["geometry"][2] == 170 and sum(panel[0]["geometry"][1::2]) == wh - 20,
          "%s: connection panel geometry %r" % (label, panel))
    panel_top = panel[0]["geometry"][1] if panel else height - 20
    # Probes in areas no text, card or toast covers.
    probes = [(85, panel_top - 10, SIDEBAR, "sidebar"), (160, height // 2, SIDEBAR, "sidebar"),
              (4, panel_top + 4, SURFACE, "connection panel")]
    if page_probes:
        probes += [(180, height // 2, PAGE, "page margin")]
    if page == "page-dashboard":
        probes += [(700, height - 60, PAGE, "page area"), (ww - 30, height // 2, PAGE, "page area")]
    if page == "page-system-settings":
        probes += [(700, height - 60, PAGE, "page area")]
    # An open list and its shadow cover what lies under them.
    lists = [w["geometry"] for w in by_name(dump, "dropdown-panel")]
    probes = [p for p in probes
              if not any(lx - 40 <= p[0] < lx + lw + 40 and ly - 40 <= p[1] < ly + lh + 40 for lx, ly, lw, lh in lists)]
    for x, y, want, what in probes:
        got = rows[y][x]
        check(got == want, "%s: %s at (%d, %d) is #%02X%02X%02X, not #%02X%02X%02X" % ((label, what, x, y) + got + want))
    return tiles


def check_toasts(dump, png, label):
    width, _, rows = png
    cards = sorted(by_name(dump, "toast-card"), key=lambda w: w["geometry"][1])
    check(len(cards) == 3, "%s: %d toast cards" % (label, len(cards)))
    check([c["text"] for c in cards] == dump["toasts"], "%s: cards not in the store's order (oldest first)" % label)
    check(len(cards) == len(dump["toasts"]) and cards and cards[0]["geometry"][1] == 12, "%s: first card not 12 px down" % label)
    for previous, card in zip(cards, cards[1:]):
        py, ph = previous["geometry"][1], previous["geometry"][3]
        check(card["geometry"][1] == py + ph + 8, "%s: cards not 8 px apart" % label)
    for card in cards:
        x, y, w, h = card["geometry"]
        check(w <= min(width - 32, 720), "%s: card %d px wide" % (label, w))
        check(abs((x + w / 2) - width / 2) <= 1, "%s: card not centred (x %d, w %d)" % (label, x, w))
        check(rows[y + h // 2][x + w - 8] == (255, 255, 255), "%s: card not white inside" % label)
    check(cards[-1]["geometry"][2] == 720, "%s: the long toast does not use the widest card" % label)


# Per link state: dot colour, status text and button per locale, whether the dropdowns are locked.
LINK = {
    "connection-idle": ((0xF4, 0x43, 0x36), {"zh-CN": ("未连接", "连接"), "en-US": ("Disconnected", "Connect")}, False),
    "connection-connecting": ((0xFA, 0x8F, 0x01), {"zh-CN": ("正在连接", "断开连接"),
                                                   "en-US": ("Connecting", "Disconnect")}, True),
    "connection-connected": ((0x4C, 0xAF, 0x50), {"zh-CN": ("已连接 (/dev/ttyUSB0)", "断开连接"),
                                                  "en-US": ("Connected (/dev/ttyUSB0)", "Disconnect")}, True),
    "connection-reconnecting": ((0xFA, 0x8F, 0x01), {"zh-CN": ("等待设备重新连接 (/dev/ttyUSB0)", "断开连接"),
                                                     "en-US": ("Waiting for device reconnect (/dev/ttyUSB0)",
                                                               "Disconnect")}, True),
}


def check_link(dump, png, label, expected):
    _, _, rows = png
    dot, texts, locked = expected
    text, button = texts[dump["locale"]]
    status = by_name(dump, "connection-status")
    check(status and status[0]["text"] == text, "%s: status %r" % (label, status))
    if status:
        x, y, _, h = status[0]["geometry"]
        got = rows[y + h // 2][x + 6]
        check(got == dot, "%s: dot #%02X%02X%02X" % ((label,) + got))
    buttons = by_name(dump, "connection-button")
    check(buttons and buttons[0]["text"] == button and not buttons[0]["disabled"], "%s: button %r" % (label, buttons))
    for name in ("connection-port", "connection-baud"):
        box = by_name(dump, name)
        check(box and box[0]["disabled"] == locked, "%s: %s locked %r" % (label, name, box))


def check_scanning(dump, label):
    progress = by_name(dump, "scan-progress")
    check(len(progress) == 1 and "87" in progress[0]["text"].split("\n")[0], "%s: progress %r" % (label, progress))
    check(len(by_name(dump, "dashboard-cancel-scan")) == 1 and not by_name(dump, "dashboard-scan"),
          "%s: the scan row does not offer Cancel only" % label)
    check(not by_name(dump, "dashboard-empty") and len(by_name(dump, "servo-card")) == 1, "%s: grid not shown" % label)
    status = by_name(dump, "connection-status")
    check(status and "/dev/ttyUSB0" in status[0]["text"], "%s: connection status %r" % (label, status))


def check_servos(dump, png, label):
    _, _, rows = png
    cards = by_name(dump, "servo-card")
    check(len(cards) == 3, "%s: %d servo cards" % (label, len(cards)))
    check(not by_name(dump, "dashboard-empty"), "%s: empty state shown" % label)
    # Only the selected card (the second) has the white border.
    for i, card in enumerate(cards):
        x, y, w, h = card["geometry"]
        # The card is painted inside its widget's hover room: look along the outer band.
        edge = max((rows[y + h // 2][x + i] for i in range(8)), key=sum)
        white = all(c >= 0xE0 for c in edge)
        check(white == (i == 1), "%s: card %d border #%02X%02X%02X" % ((label, i) + edge))
    tops = {c["geometry"][1] for c in cards}
    check(len(tops) == 1, "%s: cards not in one row %r" % (label, tops))


ACCENT = (0xFA, 0x8F, 0x01)
PARAMETER_GROUPS = ["basicSettings", "runningMode", "powerControl", "positionControlParams", "positionLoopParams",
                    "velocityLoopParams", "underOverVoltage", "overcurrentProtection", "overloadProtection",
                    "overtempProtection", "protectionControl", "ledAlert"]
PARAMETER_TEXTS = {
    "zh-CN": {"title": "舵机ID: 2", "sections": ["基础配置", "运动控制", "安全保护"], "mode": "闭环速度模式",
              "first": "基本设置", "write": "写入"},
    "en-US": {"title": "Servo ID: 2", "sections": ["Basic", "Motion", "Protection"], "mode": "Velocity (Closed-Loop)",
              "first": "General", "write": "Write"},
}


def stepper_text(dump, field):
    stepper = by_name(dump, "parameter-%s-stepper" % field)
    if not stepper:
        return None
    x, y, w, h = stepper[0]["geometry"]
    for widget in by_name(dump, "parameter-stepper-edit"):
        ex, ey, _, _ = widget["geometry"]
        if x <= ex < x + w and y <= ey < y + h:
            return widget["text"]
    return None


def check_parameters(dump, png, label):
    _, _, rows = png
    texts = PARAMETER_TEXTS[dump["locale"]]
    title = by_name(dump, "servo-page-title-text")
    check(title and title[0]["text"] == texts["title"], "%s: title %r" % (label, title))
    sections = [w["text"] for w in by_name(dump, "parameter-section-title")]
    check(sections == texts["sections"], "%s: sections %r" % (label, sections))
    cards = {g: by_name(dump, "parameter-card-" + g) for g in PARAMETER_GROUPS}
    check(all(len(c) == 1 for c in cards.values()), "%s: cards %r" % (label, {g: len(c) for g, c in cards.items()}))
    if all(cards.values()):
        first = [cards[g][0]["geometry"] for g in PARAMETER_GROUPS[:3]]
        check(len({g[1] for g in first}) == 1 and len({g[3] for g in first}) == 1, "%s: first row %r" % (label, first))
        check(first[1][0] - (first[0][0] + first[0][2]) == 20, "%s: cards not 20 px apart %r" % (label, first))
        x, y, w, h = first[0]
        got = rows[y + h - 8][x + w // 2]
        check(got == SURFACE, "%s: card inside #%02X%02X%02X" % ((label,) + got))
    card_titles = [w["text"] for w in by_name(dump, "parameter-card-title")]
    check(card_titles[:1] == [texts["first"]] and len(card_titles) == 12, "%s: card titles %r" % (label, card_titles))
    writes = [w for w in dump["widgets"] if w["objectName"].endswith("-write") and w["visible"]]
    check(len(writes) == 12 and all(w["text"] == texts["write"] and not w["disabled"] for w in writes),
          "%s: write buttons %r" % (label, writes))
    # The servo's values, and the one edit on top of them.
    for field, want in (("servoId", "2"), ("positionCorrection", "-12"), ("maxAngleLimit", "4095"),
                        ("overCurrentThreshold", "2500"), ("voltageLowerLimit", "45"), ("positionP", "48")):
        got = stepper_text(dump, field)
        check(got == want, "%s: %s shows %r, not %r" % (label, field, got, want))
    baud = by_name(dump, "parameter-baudrate-list")
    check(baud and baud[0]["text"] == "1000000", "%s: baud rate %r" % (label, baud))
    mode = by_name(dump, "parameter-runningMode-list")
    check(mode and mode[0]["text"] == texts["mode"], "%s: control mode %r" % (label, mode))
    check(dump["dirtyParameterFields"] == ["positionP"], "%s: dirty %r" % (label, dump["dirtyParameterFields"]))


SETTINGS_TEXTS = {
    "zh-CN": (["系统信息", "界面设置", "曲线优化", "数据管理"], "简体中文", "恢复默认"),
    "en-US": (["System Info", "Interface", "Visualization", "Update Rate"], "English", "Restore Defaults"),
}


def check_settings(dump, png, label):
    _, _, rows = png
    titles, language, restore = SETTINGS_TEXTS[dump["locale"]]
    cards = [by_name(dump, "settings-card-" + c) for c in ("system", "interface", "chart", "data")]
    check(all(len(c) == 1 for c in cards), "%s: cards %r" % (label, [len(c) for c in cards]))
    card_titles = [w["text"] for w in by_name(dump, "app-card-title")]
    check(card_titles == titles, "%s: card titles %r" % (label, card_titles))
    if all(cards):
        g = [c[0]["geometry"] for c in cards]
        check(g[0][1] == g[1][1] and g[0][3] == g[1][3] and g[2][1] == g[3][1] and g[2][3] == g[3][3],
              "%s: cards not in equal pairs %r" % (label, g))
        check(g[1][0] - (g[0][0] + g[0][2]) == 20 and g[2][1] - (g[0][1] + g[0][3]) == 20, "%s: gaps %r" % (label, g))
    values = [w["text"] for w in by_name(dump, "settings-slider-value")]
    check(values == ["1.5px", "0.85", "2Hz", "20Hz", "10Hz"], "%s: slider values %r" % (label, values))
    runtime = by_name(dump, "settings-runtime")
    check(runtime and runtime[0]["text"] == "0h 0m 0s", "%s: runtime %r" % (label, runtime))
    box = by_name(dump, "settings-language")
    check(box and box[0]["text"] == language, "%s: language %r" % (label, box))
    button = by_name(dump, "settings-restore-defaults")
    check(button and button[0]["text"] == restore, "%s: restore button %r" % (label, button))
    switch = by_name(dump, "settings-smoothing")
    if switch:
        x, y, w, h = switch[0]["geometry"]
        got = rows[y + h // 2][x + 5]
        check(got == ACCENT, "%s: smoothing switch not on #%02X%02X%02X" % ((label,) + got))


REALTIME = {"zh-CN": ("正常", "数据采集中", "舵机ID: 5"), "en-US": ("Normal", "Recording", "Servo ID: 5")}
FIRMWARE = {"zh-CN": "正在更新第 2/3 台 · ID: 2", "en-US": "Updating 2/3 · ID: 2"}


def check_realtime(dump, png, label):
    _, _, rows = png
    chip_text, collecting, title = REALTIME[dump["locale"]]
    chip = by_name(dump, "realtime-status-chip")
    check(chip and chip[0]["text"] == chip_text, "%s: status chip %r" % (label, chip))
    if chip:
        x, y, w, h = chip[0]["geometry"]
        r, g, b = rows[y + 2][x + 2]
        # A faint green over the panel surface (#3C3F52): green rises, red does not.
        check(g - SURFACE[1] >= 8 and r - SURFACE[0] < 8, "%s: chip not green #%02X%02X%02X" % (label, r, g, b))
    state = by_name(dump, "realtime-collecting")
    check(state and state[0]["text"] == collecting, "%s: collection chip %r" % (label, state))
    head = by_name(dump, "servo-page-title-text")
    check(bool(head), "%s: no title" % label)
    check(dump["chartSamples"] >= 6000 and dump["chartLatestT"] >= 9.9,
          "%s: chart holds %d samples up to %.3f s" % (label, dump["chartSamples"], dump["chartLatestT"]))
    chart = by_name(dump, "realtime-chart")
    check(len(chart) == 1, "%s: no chart" % label)
    if chart:
        x, y, w, h = chart[0]["geometry"]
        # The position series is drawn in white across the plot (margins 22, 14, 48, 24).
        white = sum(1 for yy in range(y + 14, y + h - 24) for xx in range(x + 22, x + w - 48, 3)
                    if rows[yy][xx] == (255, 255, 255))
        check(white >= 60, "%s: %d white plot pixels" % (label, white))
        # The oldest seconds too: they are older than the raw ring holds and come from the retained strips.
        left = x + 22 + (w - 70) // 5
        early = sum(1 for yy in range(y + 14, y + h - 24) for xx in range(x + 22, left) if rows[yy][xx] == (255, 255, 255))
        check(early >= 10, "%s: %d white pixels in the first fifth of the plot" % (label, early))


def check_card_titles(dump, label):
    """The two top cards' titles on one line."""
    middles = [w["geometry"][1] + w["geometry"][3] / 2 for name in ("firmware-servo-title", "firmware-file-title")
               for w in by_name(dump, name)]
    check(len(middles) == 2 and abs(middles[0] - middles[1]) <= 1, "%s: card title middles %r" % (label, middles))


def check_legend_knob(dump, png, label):
    """The position series' switch is on and white: its knob has a dark ring on the white track."""
    _, _, rows = png
    switch = by_name(dump, "realtime-legend-switch-position")
    check(len(switch) == 1, "%s: no position switch" % label)
    if switch:
        x, y, w, h = switch[0]["geometry"]
        darkest = min(luminance(rows[y + h // 2][xx]) for xx in range(x + w // 2 - 6, x + w // 2 + 6))
        check(darkest < 140, "%s: the white knob does not stand out (%d)" % (label, darkest))


def check_typed_target(dump, png, label):
    """The position slider's thumb (#F5F7FB) at the typed target 3900 of 0..4095."""
    _, _, rows = png
    slider = by_name(dump, "realtime-position-slider")
    check(len(slider) == 1, "%s: no position slider" % label)
    if slider:
        x, y, w, h = slider[0]["geometry"]
        got = rows[y + h // 2][x + 9 + round(3900 / 4095 * (w - 18))]
        check(got == (0xF5, 0xF7, 0xFB), "%s: no thumb at the target #%02X%02X%02X" % ((label,) + got))


def check_firmware(dump, png, label):
    _, _, rows = png
    check_card_titles(dump, label)
    status = by_name(dump, "firmware-batch-status")
    check(status and status[0]["text"] == FIRMWARE[dump["locale"]], "%s: batch status %r" % (label, status))
    percent = by_name(dump, "firmware-percent")
    check(percent and percent[0]["text"] == "40%", "%s: percent %r" % (label, percent))
    check(abs(dump["firmwareProgress"] - 0.4) < 1e-6, "%s: progress %r" % (label, dump["firmwareProgress"]))
    bar = by_name(dump, "firmware-progress-bar")
    if bar:
        x, y, w, h = bar[0]["geometry"]
        check(rows[y + h // 2][x + int(w * 0.38)] == (0xFA, 0x8F, 0x01), "%s: bar not orange up to 40 %%" % label)
        check(rows[y + h // 2][x + int(w * 0.45)] != (0xFA, 0x8F, 0x01), "%s: bar orange past 40 %%" % label)
    cancel = by_name(dump, "firmware-cancel")
    check(cancel and not cancel[0]["disabled"] and not by_name(dump, "firmware-start"),
          "%s: the main button is not the enabled cancel %r" % (label, cancel))
    rows_ = by_name(dump, "firmware-servo-row")
    check(len(rows_) == 3 and all(r["disabled"] for r in rows_), "%s: servo rows %r" % (label, rows_))
    check(len(by_name(dump, "firmware-log-line")) >= 10, "%s: few log lines" % label)
    for name in ("firmware-select-all", "firmware-force", "firmware-erase-nvs"):
        box = by_name(dump, name)
        check(box and box[0]["disabled"], "%s: %s not locked" % (label, name))


def luminance(rgb):
    r, g, b = rgb
    return 0.299 * r + 0.587 * g + 0.114 * b


def check_no_light_groove(png, label):
    """No stock scroll bar: no column of the right-hand 40 px holds a near-white run 30 px long."""
    width, height, rows = png
    for x in range(width - 40, width):
        run = 0
        for y in range(height):
            run = run + 1 if min(rows[y][x]) >= 0xD8 else 0
            if run >= 30:
                failures.append("%s: a light scroll bar groove at x %d, y %d" % (label, x, y))
                return


def check_port_list(dump, png, label):
    _, _, rows = png
    panel = by_name(dump, "dropdown-panel")
    check(len(panel) == 1, "%s: %d open lists" % (label, len(panel)))
    items = by_name(dump, "dropdown-item")
    check(len(items) == 3, "%s: %d rows" % (label, len(items)))
    if len(items) != 3:
        return
    # The first row is not the choice: its fill is dark and its text light.
    x, y, w, h = items[0]["geometry"]
    fill = rows[y + h // 2][x + 4]
    check(luminance(fill) < 80, "%s: unselected row fill #%02X%02X%02X" % ((label,) + fill))
    brightest = max(luminance(rows[yy][xx]) for yy in range(y, y + h) for xx in range(x + 8, x + w // 2))
    check(brightest >= 180, "%s: unselected row text not light (%d)" % (label, brightest))
    # The second row is the choice: orange.
    x, y, w, h = items[1]["geometry"]
    check(rows[y + h // 2][x + 4] == ACCENT, "%s: chosen row not orange #%02X%02X%02X" % ((label,) + rows[y + h // 2][x + 4]))


def check_tooltip(dump, png, label):
    _, _, rows = png
    tips = [w for w in dump["widgets"] if w["class"] == "QTipLabel" and w["visible"]]
    check(len(tips) == 1 and tips[0]["text"] == NAV[dump["locale"]][0], "%s: tooltip %r" % (label, tips))
    if tips:
        x, y, w, h = tips[0]["geometry"]
        got = rows[y + h // 2][x + 2]
        check(got == SURFACE, "%s: tooltip box #%02X%02X%02X" % ((label,) + got))


LONG_PORTS = ["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7Q3KX2L-if00-port0",
              "/dev/serial/by-id/usb-1a86_USB_Single_Serial_5434012345-if00", "/dev/ttyUSB0"]


def tooltips(dump):
    return [w["text"] for w in dump["widgets"] if w["class"] == "QTipLabel" and w["visible"]]


def check_long_port_open(dump, png, label):
    """The by-id names without their folder in the box and the list; the full path in the tooltip."""
    box = by_name(dump, "connection-port")
    check(box and box[0]["text"] == LONG_PORTS[0][len("/dev/serial/by-id/"):] and box[0]["toolTip"] == LONG_PORTS[0],
          "%s: port box %r" % (label, box))
    rows = by_name(dump, "dropdown-item")
    check([r["toolTip"] for r in rows] == LONG_PORTS[:3] + [""], "%s: row tooltips %r" % (label, [r["toolTip"] for r in rows]))
    check(tooltips(dump) == [LONG_PORTS[1]], "%s: tooltip shown %r" % (label, tooltips(dump)))


def check_long_port_connected(dump, png, label, index=0):
    word = {"zh-CN": "已连接", "en-US": "Connected"}[dump["locale"]]
    port = LONG_PORTS[index]
    status = by_name(dump, "connection-status")
    want = "%s (%s)" % (word, port[len("/dev/serial/by-id/"):])
    check(status and status[0]["text"] == want and status[0]["toolTip"] == port, "%s: status %r" % (label, status))
    check(tooltips(dump) == [port], "%s: tooltip shown %r" % (label, tooltips(dump)))
    box = by_name(dump, "connection-port")
    check(box and box[0]["toolTip"] == port, "%s: port box %r" % (label, box))


def frame_points(geometry):
    x, y, w, h = geometry
    points = []
    for inset in (0, 1):
        points += [(px, y + inset) for px in range(x + 8, x + w - 8, 4)] + [(px, y + h - 1 - inset) for px in range(x + 8, x + w - 8, 4)]
        points += [(x + inset, py) for py in range(y + 8, y + h - 8, 4)] + [(x + w - 1 - inset, py) for py in range(y + 8, y + h - 8, 4)]
    return points


def near(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def check_focus_moved(dump, png, label):
    """On screen after a click from one field to the next: the whole 2 px frame of the second is accent,
    none of the first's."""
    _, _, rows = png
    left, caret = by_name(dump, "parameter-positionP-stepper"), by_name(dump, "parameter-positionI-stepper")
    check(left and caret, "%s: steppers %r %r" % (label, left, caret))
    if left and caret:
        stale = [p for p in frame_points(left[0]["geometry"]) if near(rows[p[1]][p[0]], ACCENT)]
        missing = [p for p in frame_points(caret[0]["geometry"]) if not near(rows[p[1]][p[0]], ACCENT)]
        check(not stale, "%s: accent left on the field the caret left at %r" % (label, stale[:4]))
        check(not missing, "%s: frame of the focused field not accent at %r" % (label, missing[:4]))


def check_timediv_open(dump, png, label):
    """Every entry of the open list fits its row: none is cut (a cut one would carry a tooltip)."""
    panel = by_name(dump, "dropdown-panel")
    rows = by_name(dump, "dropdown-item")
    check(len(panel) == 1 and len(rows) == 7, "%s: %d lists, %d rows" % (label, len(panel), len(rows)))
    check(all(r["toolTip"] == "" for r in rows), "%s: cut entries %r" % (label, [r["toolTip"] for r in rows if r["toolTip"]]))
    box = by_name(dump, "realtime-xdiv")
    if panel and box:
        check(panel[0]["geometry"][2] >= box[0]["geometry"][2], "%s: list narrower than its box" % label)


# Qt's own catalogue: its text field's Undo is written with 消.
QT_TEXTS = {"zh-CN": {"dialog": ["查找范围：", "文件名称(&N)：", "打开(&O)", "取消"], "menu": "撤消(&U)"},
            "en-US": {"dialog": ["Look in:", "File &name:", "&Open", "Cancel"], "menu": "&Undo"}}


def check_file_dialog(dump, png, label):
    dialogs = by_name(dump, "firmware-file-dialog")
    check(len(dialogs) == 1, "%s: %d file dialogs" % (label, len(dialogs)))
    texts = {w["text"] for w in dump["widgets"] if w["visible"]}
    for want in QT_TEXTS[dump["locale"]]["dialog"]:
        check(want in texts, "%s: the file dialog has no %r" % (label, want))


def check_text_menu(dump, png, label):
    menus = [w for w in dump["widgets"] if w["class"] == "QMenu" and w["visible"]]
    check(len(menus) == 1, "%s: %d menus" % (label, len(menus)))
    if menus:
        first = menus[0]["text"].split("\n")[0]
        check(first.startswith(QT_TEXTS[dump["locale"]]["menu"]), "%s: menu begins %r" % (label, first))


REPORT = {"zh-CN": ("固件更新结果", "成功 2 台，失败 1 台，未执行 0 台"),
          "en-US": ("Firmware Update Results", "2 succeeded, 1 failed, 0 skipped")}
NOTICE = {"zh-CN": "更新方式提示", "en-US": "Update Mode"}


def check_dialog(dump, png, label, name, title):
    _, _, rows = png
    dialog = by_name(dump, name)
    check(len(dialog) == 1, "%s: %d %s dialogs" % (label, len(dialog), name))
    titles = [w["text"] for w in by_name(dump, "app-dialog-title")]
    check(titles == [title], "%s: dialog titles %r" % (label, titles))
    if dialog:
        x, y, w, h = dialog[0]["geometry"]
        got = rows[y + h // 2][x + 6]
        check(luminance(got) < 80, "%s: dialog fill #%02X%02X%02X" % ((label,) + got))
    return dialog


def check_report(dump, png, label):
    title, summary = REPORT[dump["locale"]]
    check_dialog(dump, png, label, "firmware-report", title)
    text = by_name(dump, "firmware-report-summary")
    check(text and text[0]["text"] == summary, "%s: summary %r" % (label, text))
    check(len(by_name(dump, "firmware-report-line")) == 3, "%s: report lines" % label)


def check_force(dump, png, label):
    check_dialog(dump, png, label, "firmware-mode-notice", NOTICE[dump["locale"]])
    check_card_titles(dump, label)
    check(len(by_name(dump, "firmware-cold-start-hint")) == 1, "%s: no cold-start hint" % label)
    box = by_name(dump, "firmware-force")
    check(box and not box[0]["disabled"], "%s: force box %r" % (label, box))


def check_hover(dump, png, label):
    _, _, rows = png
    cards = by_name(dump, "servo-card")
    check(len(cards) == 3, "%s: %d cards" % (label, len(cards)))
    if len(cards) == 3:
        # The hovered card's light outline on all four edges, inside its widget.
        x, y, w, h = cards[1]["geometry"]
        bands = {"left": [(x + i, y + h // 2) for i in range(8)], "right": [(x + w - 1 - i, y + h // 2) for i in range(8)],
                 "top": [(x + w // 2, y + i) for i in range(8)], "bottom": [(x + w // 2, y + h - 1 - i) for i in range(8)]}
        for edge, points in bands.items():
            check(max(luminance(rows[py][px]) for px, py in points) >= 150, "%s: hovered card has no %s edge" % (label, edge))
    scan = by_name(dump, "dashboard-scan")
    if scan:
        # The glow lies beyond the button above and to the right too: not cut at the page's edge.
        x, y, w, h = scan[0]["geometry"]
        for what, (px, py) in (("above", (x + w // 2, y - 3)), ("right", (x + w + 2, y + h // 2))):
            got = rows[py][px]
            check(luminance(got) > luminance(PAGE) + 6, "%s: no glow %s the Scan button #%02X%02X%02X" % ((label, what) + got))


# The scenarios of what a user trips over: texts, tooltips and frames.
NEW_CHECKS = {"connection-long-port-open": check_long_port_open, "connection-long-port-connected": check_long_port_connected,
              "connection-long-port-connected-other": lambda dump, png, label: check_long_port_connected(dump, png, label, 1),
              "parameters-focus-moved": check_focus_moved, "realtime-timediv-open": check_timediv_open,
              "file-dialog": check_file_dialog, "text-field-menu": check_text_menu}


def main():
    tool, out = sys.argv[1:-1], sys.argv[-1]  # the program, behind the cross build's emulator
    scenarios = ("dashboard-empty", "dashboard-scanning", "dashboard-servos", "toasts-three", "parameters-loaded",
                 "settings", "realtime-live", "firmware-batch", "connection-port-open", "tooltip", "firmware-report",
                 "firmware-force", "dashboard-hover", "realtime-target-typed", "page-after-hover",
                 "connection-long-port-open", "connection-long-port-connected", "connection-long-port-connected-other",
                 "parameters-focus-moved",
                 "realtime-timediv-open", "file-dialog", "text-field-menu") + tuple(LINK)
    # Each run is a process of its own (under Wine one takes seconds to start): several at once, checked
    # in order.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(4, (os.cpu_count() or 2) // 2)))
    runs = {(scenario, locale): pool.submit(subprocess.run, tool + ["--scenario", scenario, "--locale", locale, "--out",
                                                                    os.path.join(out, locale)],
                                            capture_output=True, text=True, timeout=300)
            for scenario in scenarios for locale in ("zh-CN", "en-US")}
    for scenario in scenarios:
        for locale in ("zh-CN", "en-US"):
            folder = os.path.join(out, locale)
            label = "%s/%s" % (scenario, locale)
            run = runs[(scenario, locale)].result()
            if run.returncode != 0:
                failures.append("%s: ui_snapshot failed (%d): %s" % (label, run.returncode, run.stderr))
                continue
            with open(os.path.join(folder, scenario + ".json"), encoding="utf-8") as f:
                dump = json.load(f)
            png = read_png(os.path.join(folder, scenario + ".png"))
            check(dump["scenario"] == scenario and dump["locale"] == locale, "%s: dump names %r" % (label, dump["scenario"]))
            if scenario == "realtime-live":
                check_common(dump, png, label, page_probes=False)
                check_realtime(dump, png, label)
                check_legend_knob(dump, png, label)
                continue
            if scenario == "realtime-target-typed":
                check_common(dump, png, label, page_probes=False)
                check_typed_target(dump, png, label)
                continue
            if scenario == "firmware-batch":
                check_common(dump, png, label, tiles_locked=True, page_probes=False)
                check_firmware(dump, png, label)
                check_no_light_groove(png, label)
                continue
            if scenario in NEW_CHECKS:
                check_common(dump, png, label, page_probes=False)
                NEW_CHECKS[scenario](dump, png, label)
                continue
            if scenario in ("firmware-report", "firmware-force"):
                check_common(dump, png, label, page_probes=False)
                (check_report if scenario == "firmware-report" else check_force)(dump, png, label)
                continue
            check_common(dump, png, label)
            if scenario == "dashboard-empty":
                check(not by_name(dump, "toast-card") and dump["toasts"] == [], "%s: toasts shown" % label)
                check(len(by_name(dump, "dashboard-empty")) == 1, "%s: no empty state" % label)
            elif scenario in LINK:
                check_link(dump, png, label, LINK[scenario])
            elif scenario == "dashboard-scanning":
                check_scanning(dump, label)
            elif scenario == "dashboard-servos":
                check_servos(dump, png, label)
            elif scenario == "parameters-loaded":
                check_parameters(dump, png, label)
                check_no_light_groove(png, label)
            elif scenario == "settings":
                check_settings(dump, png, label)
                check_no_light_groove(png, label)
            elif scenario == "connection-port-open":
                check_port_list(dump, png, label)
            elif scenario == "tooltip":
                check_tooltip(dump, png, label)
            elif scenario == "dashboard-hover":
                check_hover(dump, png, label)
            elif scenario == "page-after-hover":
                check(not by_name(dump, "servo-card"), "%s: the dashboard's cards still shown" % label)
            else:
                check_toasts(dump, png, label)
    # Bad input: an unknown scenario or locale is refused with the usage text.
    for args in (["--scenario", "nope", "--locale", "zh-CN", "--out", out],
                 ["--scenario", "dashboard-empty", "--locale", "fr-FR", "--out", out],
                 ["--scenario", "dashboard-empty", "--locale", "zh-CN", "--out", out, "--hold", "-5"],
                 ["--scenario"]):
        run = subprocess.run(tool + args, capture_output=True, text=True, timeout=60)
        check(run.returncode == 2 and "usage" in run.stderr, "bad arguments %r: exit %d" % (args, run.returncode))
    for failure in failures:
        print("FAIL:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
