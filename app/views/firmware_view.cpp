/*
 * Builds the firmware-upgrade page and keeps it in step with the store. Three cards (servo list,
 * firmware file, log) are laid out on a logical canvas inside a graphics scene, and a graphics
 * view scales them uniformly to fit the page. One store listener redoes the texts when the string
 * table changes and refreshes the servo list. A listener on the firmware revision refreshes the
 * file area, the controls and the log, and schedules a check for a finished report. The report is
 * shown once in a dialog. A notice dialog for force mode blocks row selection while it is open,
 * and files dropped on the file card reach the store through `handleDrop`.
 */
#include "app/views/firmware_view.hpp"

#include <QDialog>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/state/app_store.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/app_style.hpp"
#include "app/widgets/app_button.hpp"
#include "app/widgets/app_dialog.hpp"
#include "app/widgets/scan_progress.hpp"
#include "app/widgets/scrolling_text.hpp"
#include "app/widgets/shadow.hpp"
#include "platform/async/event_loop.hpp"

namespace corvantis::views {

namespace {

// Gap between the two top cards, and between them and the log card.
constexpr int kGap = 24;
// The logical canvas the page lays out on before it is scaled to the page area.
constexpr double kCanvasWidth = 1120;
// Together with `kCanvasWidth`, this is the smallest logical area `scale()` fits into the page;
// both are multiplied by the text scale there.
constexpr double kCanvasHeight = 820;

// The object name is set only when one is given; the colour goes in through the palette's
// WindowText role.
QLabel* textLabel(QWidget* parent, QFont font, QColor colour, const char* name = nullptr) {
  auto* label = new QLabel(parent);
  if (name) label->setObjectName(name);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// A label showing the single icon glyph `code` in its icon font.
QLabel* glyph(QWidget* parent, char32_t code, double size, QColor colour) {
  auto* label = textLabel(parent, theme::iconFont(code, size), colour);
  label->setText(theme::iconText(code));
  return label;
}

// The cold-start hint in its orange box: the power glyph and the text on one line, shrunk to fit.
class ColdStartHint final : public QWidget {
 public:
  // Ignored horizontally, so a long hint never widens the header; the height is one 12 pt text
  // line plus 8 px.
  explicit ColdStartHint(QWidget* parent) : QWidget(parent) {
    setObjectName("firmware-cold-start-hint");
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(theme::textFont(12)).height())) + 8);
  }
  void setText(QString text) {
    _text = std::move(text);
    update();
  }
  QString text() const { return _text; }

 protected:
  // The box is inset by half a pixel, so its 1 px border falls on whole pixels. Content is the
  // glyph, a 6 px gap and the text. When that is wider than the width minus 6 px on each side,
  // everything is scaled down by room / content. Example: content 300 with width 212 gives room
  // 200 and a factor of about 0.667.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme::kAccent, 1));
    p.setBrush(QColor(0xFA, 0x8F, 0x01, 30));
    p.drawRoundedRect(box, 6, 6);
    const QFont glyphFont = theme::iconFont(0xF011, 12), textFont = theme::textFont(12);
    const QString glyph = theme::iconText(0xF011);
    const double glyphW = QFontMetricsF(glyphFont).horizontalAdvance(glyph), gap = 6;
    const double content = glyphW + gap + QFontMetricsF(textFont).horizontalAdvance(_text);
    const double room = std::max(0.0, width() - 12.0);
    const double fit = content > room && content > 0 ? room / content : 1;
    // The origin is moved to the vertical middle before scaling, so the shrunk line stays centred
    // in the box.
    p.translate(6, height() / 2.0);
    p.scale(fit, fit);
    // In scaled coordinates the full height is height / fit, so this rect still spans the box from
    // top to bottom.
    const QRectF line(0, -height() / 2.0 / fit, content, height() / fit);
    p.setPen(theme::kAccent);
    p.setFont(glyphFont);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, glyph);
    p.setFont(textFont);
    p.drawText(line.adjusted(glyphW + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text);
  }

 private:
  QString _text;
};

// The loaded file's name: wrapped anywhere (a long name has no spaces to break at), at most
// `maxLines` lines, the last cut with an ellipsis. It never widens its card.
class FileNameLabel final : public QLabel {
 public:
  // Ignored horizontally, so the name never widens its card; the height follows the width through
  // `heightForWidth`.
  explicit FileNameLabel(QWidget* parent) : QLabel(parent) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // The height depends on the line count, so a change asks the layout for a new geometry.
  void setMaxLines(int lines) {
    if (lines == _maxLines) return;
    _maxLines = lines;
    updateGeometry();
    update();
  }
  QStringList shownLines(int width) const {
    QStringList out;
    const QFontMetricsF fm(font());
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1, width));
      if (out.size() + 1 == _maxLines && line.textStart() + line.textLength() < text().size()) {
        out << fm.elidedText(text().mid(line.textStart()), Qt::ElideRight, std::max(1, width));
        break;
      }
      out << text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
  }
  // Line count times line spacing, counting at least one line, so an empty name still takes one
  // line of height.
  int heightForWidth(int width) const override {
    return static_cast<int>(std::max<qsizetype>(1, shownLines(width).size())) * QFontMetrics(font()).lineSpacing();
  }
  // A width of 0 keeps the label from asking for room; the height is the one for its current
  // width.
  QSize sizeHint() const override { return {0, heightForWidth(std::max(1, width()))}; }
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).lineSpacing()}; }

 protected:
  // Each shown line gets a rect one line-spacing high, stacked from the top, matching
  // `heightForWidth`.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const int step = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : shownLines(width())) {
      p.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += step;
    }
  }

 private:
  int _maxLines = 2;
};

// The rounded card of each of the page's three areas: a header (glyph, title, then its actions) over
// the body.
class UpgradeSurface final : public QWidget {
 public:
  // The title is created without a parent and is adopted here. Callers add their actions to the
  // header after the title, and the body takes all spare height in the card.
  UpgradeSurface(char32_t icon, QLabel* title, QWidget* parent) : QWidget(parent) {
    widgets::ChildShadows::markHost(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    _header = new QHBoxLayout;
    _header->setSpacing(8);
    _header->addWidget(glyph(this, icon, 16, theme::kAccent));
    title->setParent(this);
    _header->addWidget(title);
    column->addLayout(_header);
    _body = new QVBoxLayout;
    _body->setSpacing(10);
    column->addLayout(_body, 1);
  }
  QHBoxLayout* header() const { return _header; }
  QVBoxLayout* body() const { return _body; }

 protected:
  // Only the rounded fill is drawn, with no border; the widget does not fill its own background.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kSurface);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }

 private:
  QHBoxLayout* _header;
  QVBoxLayout* _body;
};

// A tap target whose pointer shows whether it reacts.
class FileTap final : public widgets::TapArea {
 public:
  // `paint` draws onto the tap itself, so the callers size their shapes from the painter's device.
  FileTap(std::function<void()> onTap, std::function<void(QPainter&)> paint, QWidget* parent)
      : TapArea(parent), _onTap(std::move(onTap)), _paint(std::move(paint)) {}
  // `reacting()` reads the same pointer flag back, so the cursor and the reported state always
  // agree.
  void setReacting(bool on) {
    setIgnoresPointer(!on);
    setCursor(on ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  }
  bool reacting() const { return !ignoresPointer(); }

 protected:
  void tapped() override {
    if (_onTap) _onTap();
  }
  void paintEvent(QPaintEvent*) override {
    if (!_paint) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _paint(p);
  }

 private:
  std::function<void()> _onTap;
  std::function<void(QPainter&)> _paint;
};

// The batch progress: an 8 px bar.
class ProgressBar final : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent) : QWidget(parent) { setFixedHeight(8); }
  // NaN becomes 0 and other values are clamped to [0, 1]: 1.3 is drawn as full and −0.2 as empty.
  void setProgress(double progress) {
    _progress = std::isnan(progress) ? 0 : std::min(std::max(progress, 0.0), 1.0);
    update();
  }
  double progress() const { return _progress; }

 protected:
  // The track is drawn first, then the filled part at width × progress. A radius of 4 is half the
  // 8 px height, so both ends are round.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::white(0.12));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setBrush(theme::kAccent);
    p.drawRoundedRect(QRectF(0, 0, width() * _progress, height()), 4, 4);
  }

 private:
  double _progress = 0;
};

// Plain substring search on the bytes. An empty word list gives false, and an empty word matches
// any text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// Only A–Z are changed; all other bytes, including those of non-ASCII characters, are left as they
// are.
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

// The word the servo row shows: "timeout", "error" or "normal".
std::string_view firmwareRowStatus(const models::ServoListItem& servo) {
  // A silent servo first: "通信超时" is also a fault to the status class.
  if (containsAny(servo.status, {"超时"}) || containsAny(asciiLower(servo.status), {"timeout"})) return "timeout";
  if (servo.statusClass() == "error") return "error";
  return "normal";
}

FirmwareCheckbox::FirmwareCheckbox(std::function<void(bool)> onChange, QWidget* parent)
    : TapArea(parent), _onChange(std::move(onChange)) {
  setCursor(Qt::PointingHandCursor);
}

// The label, the check state and the disabled flag always change together. The label's width
// decides the size hint, so the layout is told as well.
void FirmwareCheckbox::set(QString label, bool checked, bool disabled) {
  _label = std::move(label);
  _checked = checked;
  _disabled = disabled;
  setIgnoresPointer(disabled);
  setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  updateGeometry();
  update();
}

// 18 px for the glyph plus a 4 px gap, then the label's width at 13 pt, matching where
// `paintEvent` draws the text; 24 px high.
QSize FirmwareCheckbox::sizeHint() const {
  return {22 + static_cast<int>(std::ceil(QFontMetricsF(theme::textFont(13)).horizontalAdvance(_label))), 24};
}

// The checkbox does not flip itself: it reports the opposite of its current value, and the new
// state arrives through `set`.
void FirmwareCheckbox::tapped() {
  if (!_disabled && _onChange) _onChange(!_checked);
}

// Disabled boxes are drawn at half opacity; the glyph and its colour show the check state.
void FirmwareCheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(_disabled ? 0.5 : 1.0);
  const char32_t code = _checked ? 0xF14A : 0xF0C8;
  p.setFont(theme::iconFont(code, 15));
  p.setPen(_checked ? theme::kAccent : theme::kSecondaryText);
  p.drawText(QRectF(0, 0, 18, height()), Qt::AlignCenter, theme::iconText(code));
  p.setFont(theme::textFont(13));
  p.setPen(Qt::white);
  p.drawText(QRectF(22, 0, width() - 22, height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
}

// `_selection` is an eased value starting at 0 that repaints the row when it changes. `set` moves
// its target, so selecting a row fades it in rather than switching it at once.
FirmwareServoRow::FirmwareServoRow(std::function<void(std::int64_t)> onTap, QWidget* parent)
    : TapArea(parent), _onTap(std::move(onTap)), _selection(0, 120, widgets::easeCurve(), [this] { update(); }) {
  setObjectName("firmware-servo-row");
  setFixedHeight(62);
  setCursor(Qt::PointingHandCursor);
}

// The servo is kept for its id, used in `tapped`, and its status class, used for the dot. The cut
// lines may change with the texts, so the tooltip is rebuilt.
void FirmwareServoRow::set(const models::ServoListItem& servo, QString idLine, QString detailLine, QString statusWord,
                           bool selected, bool disabled) {
  _servo = servo;
  _idLine = std::move(idLine);
  _detailLine = std::move(detailLine);
  _statusWord = std::move(statusWord);
  _selected = selected;
  _disabled = disabled;
  _selection.setTarget(selected ? 1 : 0);
  setIgnoresPointer(disabled);
  setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  _syncToolTip();
  update();
}

// The id text starts at 42 px, after the check glyph, and ends 16 px before the status area
// (status text width + 20). Example: width 400 with a status area of 80 leaves 400 − 42 − 80 − 16
// = 262 px, never below 0.
QRectF FirmwareServoRow::_idRect() const {
  const double statusWidth = QFontMetricsF(theme::textFont(12)).horizontalAdvance(_statusWord) + 20;
  return QRectF(42, 10, std::max(0.0, width() - 42 - statusWidth - 16), 22);
}

// A new width can change which lines are cut.
void FirmwareServoRow::resizeEvent(QResizeEvent*) { _syncToolTip(); }

// The lines cut at the current width, whole, one a line.
void FirmwareServoRow::_syncToolTip() {
  QStringList cut;
  const auto check = [&](const QString& line, const QFont& font, double room) {
    // A line counts as cut when eliding it to its room changes it; an empty tooltip shows nothing.
    if (QFontMetricsF(font).elidedText(line, Qt::ElideRight, room) != line) cut << line;
  };
  check(_idLine, theme::textFont(14, 700), _idRect().width());
  check(_detailLine, theme::textFont(12), _detailRect().width());
  const QString tip = cut.join('\n');
  // The tooltip is set only when its text changes.
  if (tip != toolTip()) setToolTip(tip);
}

// Only the id is reported; whether the row becomes selected comes back through `set`.
void FirmwareServoRow::tapped() {
  if (!_disabled && _onTap) _onTap(_servo.id);
}

void FirmwareServoRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = _selection.value();
  // A straight blend per channel, alpha included: t = 0 gives the unselected colour, t = 1 the
  // selected one, and t = 0.5 the midpoint.
  const auto mix = [t](QColor a, QColor b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
  };
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 8, 8);
  // The background and the 4 px strip at the left edge are clipped to the rounded box, so the
  // strip follows its corners.
  p.setClipPath(box);
  p.fillRect(rect(), mix(theme::white(0.05), QColor(0x21, 0x96, 0xF3, 0x38)));
  p.fillRect(QRectF(0, 0, 4, height()), mix(theme::kAccent, theme::kSuccess));
  p.setClipping(false);

  // The check glyph follows `_selected` at once; only the background and the strip are animated.
  const char32_t check = _selected ? 0xF14A : 0xF0C8;
  p.setFont(theme::iconFont(check, 15));
  p.setPen(_selected ? theme::kAccent : theme::kSecondaryText);
  p.drawText(QRectF(14, 0, 18, height()), Qt::AlignCenter, theme::iconText(check));

  // The same width as in `_idRect`, so the id text, the detail text and the status never overlap.
  const double statusWidth = QFontMetricsF(theme::textFont(12)).horizontalAdvance(_statusWord) + 20;
  const QRectF text = _idRect();
  p.setPen(Qt::white);
  p.setFont(theme::textFont(14, 700));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(_idLine, Qt::ElideRight, text.width()));
  p.setPen(theme::kSecondaryText);
  p.setFont(theme::textFont(12));
  const QRectF detail = _detailRect();
  p.drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(_detailLine, Qt::ElideRight, detail.width()));

  // The dot follows the status class alone, so a timeout row whose class is "error" shows the
  // error colour next to its timeout word.
  const bool error = _servo.statusClass() == "error";
  // The dot sits 8 px further in from the status area's start, and the status word starts 16 px to
  // the right of the dot.
  const double x = width() - statusWidth - 8;
  p.setPen(Qt::NoPen);
  p.setBrush(error ? theme::kError : theme::kSuccess);
  p.drawEllipse(QRectF(x, height() / 2.0 - 5, 10, 10));
  p.setPen(theme::kMutedLabel);
  p.drawText(QRectF(x + 16, 0, statusWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, _statusWord);
}

// `enabled` is asked again at each drag event, so the target follows the state of the store at
// that moment.
FirmwareDropTarget::FirmwareDropTarget(std::function<bool()> enabled, std::function<void(const QMimeData&)> onDrop,
                                       QWidget* parent)
    : QWidget(parent),
      _enabled(std::move(enabled)),
      _onDrop(std::move(onDrop)),
      _highlight(0, 120, widgets::easeCurve(), [this] { update(); }) {
  setObjectName("firmware-drop-target");
  setAcceptDrops(true);
}

void FirmwareDropTarget::_setDragging(bool on) {
  _dragging = on;
  _highlight.setTarget(on ? 1 : 0);
}

// When disabled, the drag is ignored without being highlighted, so the pointer shows no drop here.
void FirmwareDropTarget::dragEnterEvent(QDragEnterEvent* event) {
  if (!_enabled()) {
    event->ignore();
    return;
  }
  _setDragging(true);
  event->acceptProposedAction();
}

// Each move is accepted again only while drops are still enabled.
void FirmwareDropTarget::dragMoveEvent(QDragMoveEvent* event) {
  if (_enabled()) event->acceptProposedAction();
}

void FirmwareDropTarget::dragLeaveEvent(QDragLeaveEvent*) { _setDragging(false); }

// The highlight is cleared on every drop, even a refused one, before the enabled check.
void FirmwareDropTarget::dropEvent(QDropEvent* event) {
  _setDragging(false);
  if (!_enabled()) return;
  event->acceptProposedAction();
  _onDrop(*event->mimeData());
}

// Nothing is drawn at t = 0. The fill reaches 12% opacity and the 2 px border full opacity at t =
// 1, with the border inset by 1 px to stay inside.
void FirmwareDropTarget::paintEvent(QPaintEvent*) {
  const double t = _highlight.value();
  if (t <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = theme::kAccent;
  fill.setAlphaF(static_cast<float>(0.12 * t));
  QColor border = theme::kAccent;
  border.setAlphaF(static_cast<float>(t));
  p.setPen(QPen(border, 2));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

FirmwareView::FirmwareView(state::AppStore& store, QWidget* parent) : QWidget(parent), _store(store) {
  setObjectName("page-firmware-upgrade");
  // The content is laid out on the logical canvas inside a scene; the view scales it uniformly and maps
  // input back to the scaled widgets.
  _content = new QWidget;
  _content->setObjectName("firmware-content");
  _content->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  auto* top = new QHBoxLayout;
  top->setSpacing(kGap);
  // The two top cards share the width equally. The top row and the log card share the height
  // equally.
  top->addWidget(_buildServoCard(), 1);
  top->addWidget(_buildFileCard(), 1);
  column->addLayout(top, 1);
  column->addWidget(_buildLogCard(), 1);

  auto* scene = new QGraphicsScene(this);
  _takePalette();
  _canvas = scene->addWidget(_content);
  // No scroll bars, a top-left alignment and no anchors: only the transform set in `resizeEvent`
  // decides where the scaled canvas lands. The backgrounds are transparent, so the page shows
  // through.
  _canvasView = new QGraphicsView(scene, this);
  _canvasView->setObjectName("firmware-canvas");
  _canvasView->setFrameShape(QFrame::NoFrame);
  _canvasView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _canvasView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _canvasView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  _canvasView->setTransformationAnchor(QGraphicsView::NoAnchor);
  _canvasView->setResizeAnchor(QGraphicsView::NoAnchor);
  _canvasView->setBackgroundBrush(Qt::NoBrush);
  _canvasView->setAutoFillBackground(false);
  _canvasView->viewport()->setAutoFillBackground(false);
  _canvasView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(_canvasView);

  // A changed string-table pointer means a new language. `_retranslate` then redoes every text and
  // also applies the servo list and firmware state; otherwise only the servo list is refreshed.
  _storeSubscription = store.addListener([this] {
    if (_strings != &_store.strings()) _retranslate();
    _applyServoList();
  });
  _revisionSubscription = store.firmwareRevision.addListener([this] {
    _applyFirmware();
    _scheduleReportCheck();
  });
  // The first fill of all texts and states. A report that is already waiting is checked for once
  // the event loop runs.
  _retranslate();
  _scheduleReportCheck();
}

FirmwareView::~FirmwareView() {
  // The dialogs are windows of their own: they go with the page.
  if (_noticeDialog) _noticeDialog->deleteLater();
  if (_reportDialog) _reportDialog->deleteLater();
}

// The smaller ratio, so the whole logical canvas (grown by the text scale) fits both ways.
// Example: a 1400 × 820 page at text scale 1 gives min(1.25, 1.0) = 1.0.
double FirmwareView::scale() const {
  const double t = theme::textScale();
  return std::min(width() / (kCanvasWidth * t), height() / (kCanvasHeight * t));
}

void FirmwareView::_takePalette() {
  // Every role explicitly: an inherited palette carries no roles of its own to hand on.
  QPalette colours = palette();
  // Every resolve bit is set, so each role counts as set on the content itself.
  colours.setResolveMask(~QPalette::ResolveMask(0));
  _content->setPalette(colours);
}

void FirmwareView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The content sits in a scene, not under the page: it takes the page's colours from the page.
  if (event->type() == QEvent::PaletteChange) _takePalette();
}

// A page with no area hides the canvas, since its scale would be 0 and the logical size would be a
// division by 0. Otherwise the logical size is the page size divided by the scale, so after
// scaling it covers the page exactly. Example: 560 × 820 at text scale 1 gives s = 0.5 and a
// logical canvas of 1120 × 1640.
void FirmwareView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() <= 0 || height() <= 0) {
    _canvas->hide();
    return;
  }
  const double s = scale();
  const QSizeF logical(width() / s, height() / s);
  _canvas->show();
  _canvas->setGeometry(QRectF(QPointF(0, 0), logical));
  _canvasView->scene()->setSceneRect(QRectF(QPointF(0, 0), logical));
  _canvasView->setTransform(QTransform::fromScale(s, s));
}

// A store text for `key`, with no arguments, as a `QString`.
QString FirmwareView::_tr(const char* key) const { return QString::fromStdString(_store.tr(key)); }

// The start button's own label fills the hint's "start" argument, so the hint names the button as
// it is shown.
QString FirmwareView::_coldStartHint() const {
  return QString::fromStdString(
      _store.tr("firmwareUpgrade.forceColdStartHint", {{"start", _store.tr("firmwareUpgrade.startUpgrade")}}));
}

// The header holds the title, a stretch, the progress and both scan buttons, of which
// `_applyServoList` shows either the scan pair or the scan button. The body holds either the
// no-servos label or the row list, with the select-all box and the count below. Rows go into the
// list column before its final stretch.
QWidget* FirmwareView::_buildServoCard() {
  _servoTitle = textLabel(nullptr, theme::textFont(16, 600), Qt::white, "firmware-servo-title");
  auto* card = new UpgradeSurface(0xF2DB, _servoTitle, _content);
  card->setObjectName("firmware-servo-card");
  card->header()->addStretch(1);
  _scanProgress = new widgets::ScanProgress({}, card);
  card->header()->addWidget(_scanProgress);
  widgets::AppButtonProps cancel;
  cancel.icon = 0xF04D;
  cancel.style = widgets::AppButtonStyle::danger;
  cancel.onPressed = [this] { _store.cancelFirmwareScan(); };
  _cancelScan = new widgets::AppButton(std::move(cancel), card);
  _cancelScan->setObjectName("firmware-cancel-scan");
  card->header()->addWidget(_cancelScan);
  widgets::AppButtonProps scan;
  scan.icon = 0xF002;
  scan.style = widgets::AppButtonStyle::primary;
  scan.onPressed = [this] { _store.startFirmwareScan(); };
  _scan = new widgets::AppButton(std::move(scan), card);
  _scan->setObjectName("firmware-scan");
  card->header()->addWidget(_scan);

  _noServos = textLabel(card, theme::textFont(14), theme::kSecondaryText, "firmware-no-servos");
  _noServos->setAlignment(Qt::AlignCenter);
  card->body()->addWidget(_noServos, 1);
  _servoScroll = new QScrollArea(card);
  _servoScroll->setObjectName("firmware-servo-list");
  _servoScroll->setFrameShape(QFrame::NoFrame);
  _servoScroll->setWidgetResizable(true);
  _servoScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _servoScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _servoScroll->viewport()->setAutoFillBackground(false);
  _servoListBody = new QWidget;
  _servoListBody->setAutoFillBackground(false);
  _servoListColumn = new QVBoxLayout(_servoListBody);
  _servoListColumn->setContentsMargins(0, 0, theme::kScrollBarExtent + 6, 0);  // clear of the bar over it
  _servoListColumn->setSpacing(10);
  _servoListColumn->addStretch(1);
  _servoScroll->setWidget(_servoListBody);
  card->body()->addWidget(_servoScroll, 1);

  auto* footer = new QHBoxLayout;
  _selectAll = new FirmwareCheckbox(
      [this](bool all) {
        // As with the rows, select-all is ignored while the force-mode notice is open.
        if (!_noticeDialog) _store.selectAllFirmwareServos(all);
      },
      card);
  _selectAll->setObjectName("firmware-select-all");
  footer->addWidget(_selectAll);
  footer->addStretch(1);
  _selectedCount = textLabel(card, theme::textFont(13), theme::kMutedLabel, "firmware-selected-count");
  footer->addWidget(_selectedCount);
  card->body()->addLayout(footer);
  return card;
}

// This card reads `_scan`'s size hint, so it is built after the servo card, which the
// constructor's order ensures. The drop target holds both the drop zone and the selected-file
// panel, and `_applyFileArea` shows one of them.
QWidget* FirmwareView::_buildFileCard() {
  _fileTitle = textLabel(nullptr, theme::textFont(16, 600), Qt::white, "firmware-file-title");
  auto* card = new UpgradeSurface(0xF093, _fileTitle, _content);
  card->setObjectName("firmware-file-card");
  // As tall as the servo card's header with its buttons: the two titles side by side on one line.
  card->header()->addStrut(_scan->sizeHint().height());
  // The hint takes the header's spare width, so its text shrinks instead of pushing on the card.
  _hint = new ColdStartHint(card);
  card->header()->addWidget(_hint, 1);
  card->header()->addStretch(0);

  _dropTarget = new FirmwareDropTarget([this] { return _dropEnabled(); },
                                       [this](const QMimeData& data) { handleDrop(data); }, card);
  auto* area = new QVBoxLayout(_dropTarget);
  area->setContentsMargins(0, 0, 0, 0);
  // A tap asks the store to pick a file; the dashed border is drawn around the zone's whole size,
  // 1 px in.
  _dropZone = new FileTap(
      [this] { _store.pickFirmwareFile(); },
      [](QPainter& p) {
        QPen pen(theme::white(0.3), 1.5, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0, 0, p.device()->width(), p.device()->height()).adjusted(1, 1, -1, -1), 10, 10);
      },
      _dropTarget);
  _dropZone->setObjectName("firmware-drop-zone");
  auto* zone = new QVBoxLayout(_dropZone);
  zone->addStretch(1);
  auto* cloud = glyph(_dropZone, 0xF0EE, 36, theme::kSecondaryText);
  cloud->setAlignment(Qt::AlignCenter);
  zone->addWidget(cloud);
  _dropZoneText = textLabel(_dropZone, theme::textFont(14), Qt::white);
  _dropZoneText->setAlignment(Qt::AlignCenter);
  _dropZoneText->setWordWrap(true);
  zone->addWidget(_dropZoneText);
  _dropZoneFormat = textLabel(_dropZone, theme::textFont(12), theme::kSecondaryText);
  _dropZoneFormat->setAlignment(Qt::AlignCenter);
  zone->addWidget(_dropZoneFormat);
  zone->addStretch(1);
  area->addWidget(_dropZone);

  // The loaded file's panel, filled with a translucent green through its Window role.
  _selectedFile = new QWidget(_dropTarget);
  _selectedFile->setObjectName("firmware-selected-file");
  _selectedFile->setAutoFillBackground(true);
  QPalette green = _selectedFile->palette();
  green.setColor(QPalette::Window, QColor(0x4C, 0xAF, 0x50, 0x26));
  _selectedFile->setPalette(green);
  auto* fileRow = new QHBoxLayout(_selectedFile);
  fileRow->addWidget(glyph(_selectedFile, 0xF1C9, 28, theme::kSuccess), 0, Qt::AlignTop);
  auto* fileColumn = new QVBoxLayout;
  _fileName = new FileNameLabel(_selectedFile);
  _fileName->setObjectName("firmware-file-name");
  _fileName->setFont(theme::textFont(14, 700));
  fileColumn->addWidget(_fileName);
  _filePath = new widgets::ScrollingText(async::EventLoop::current(), QString(), _selectedFile);
  _filePath->setObjectName("firmware-file-path");
  fileColumn->addWidget(_filePath);
  _fileSize = textLabel(_selectedFile, theme::textFont(12), theme::kMutedLabel, "firmware-file-size");
  fileColumn->addWidget(_fileSize);
  // One row per label and value pair of the file's info, rebuilt on each `_applyFileArea`.
  _fileInfo = new QWidget(_selectedFile);
  new QVBoxLayout(_fileInfo);
  _fileInfo->layout()->setContentsMargins(0, 0, 0, 0);
  fileColumn->addWidget(_fileInfo);
  fileColumn->addStretch(1);
  fileRow->addLayout(fileColumn, 1);
  // A 24 px red circle with a glyph; a tap asks the store to remove the file.
  _removeFile = new FileTap(
      [this] { _store.removeFirmwareFile(); },
      [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::kError);
        p.drawEllipse(QRectF(0, 0, 24, 24));
        p.setPen(Qt::white);
        p.setFont(theme::iconFont(0xF00D, 12));
        p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, theme::iconText(0xF00D));
      },
      _selectedFile);
  _removeFile->setObjectName("firmware-remove-file");
  _removeFile->setFixedSize(24, 24);
  fileRow->addWidget(_removeFile, 0, Qt::AlignTop);
  area->addWidget(_selectedFile);
  card->body()->addWidget(_dropTarget, 1);

  // The batch status, the bar, and a row with the status text and the percentage; `_applyControls`
  // shows the block.
  _progressBlock = new QWidget(card);
  _progressBlock->setObjectName("firmware-progress");
  auto* progress = new QVBoxLayout(_progressBlock);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(6);
  _batchStatus = textLabel(_progressBlock, theme::textFont(13, 600), theme::kAccent, "firmware-batch-status");
  progress->addWidget(_batchStatus);
  _progressBar = new ProgressBar(_progressBlock);
  _progressBar->setObjectName("firmware-progress-bar");
  progress->addWidget(_progressBar);
  auto* statusRow = new QHBoxLayout;
  _statusText = textLabel(_progressBlock, theme::textFont(12), theme::kSecondaryText, "firmware-status-text");
  _statusText->setWordWrap(true);
  // At most two lines tall, so a long status cannot push the controls below it down.
  _statusText->setMaximumHeight(2 * QFontMetrics(_statusText->font()).lineSpacing());
  statusRow->addWidget(_statusText, 1);
  _percent = textLabel(_progressBlock, theme::textFont(12, 600), Qt::white, "firmware-percent");
  statusRow->addWidget(_percent);
  progress->addLayout(statusRow);
  card->body()->addWidget(_progressBlock);

  auto* options = new QHBoxLayout;
  // Force mode goes through `_changeForce`, which can open the notice; NVS erase goes straight to
  // the store.
  _force = new FirmwareCheckbox([this](bool on) { _changeForce(on); }, card);
  _force->setObjectName("firmware-force");
  options->addWidget(_force);
  _eraseNvs = new FirmwareCheckbox([this](bool on) { _store.setEraseNvs(on); }, card);
  _eraseNvs->setObjectName("firmware-erase-nvs");
  options->addWidget(_eraseNvs);
  options->addStretch(1);
  // Start and cancel share one place in the row; `_applyControls` shows exactly one of them.
  widgets::AppButtonProps start;
  start.icon = 0xF135;
  start.style = widgets::AppButtonStyle::primary;
  start.onPressed = [this] { _store.startUpgrade(); };
  _start = new widgets::AppButton(std::move(start), card);
  _start->setObjectName("firmware-start");
  options->addWidget(_start);
  widgets::AppButtonProps cancel;
  cancel.icon = 0xF04D;
  cancel.style = widgets::AppButtonStyle::warning;
  cancel.onPressed = [this] { _store.cancelFirmwareUpgrade(); };
  _cancelUpgrade = new widgets::AppButton(std::move(cancel), card);
  _cancelUpgrade->setObjectName("firmware-cancel");
  options->addWidget(_cancelUpgrade);
  card->body()->addLayout(options);
  return card;
}

// The log lines go into a column ending in a stretch, inside a scroll area with its own dark
// background.
QWidget* FirmwareView::_buildLogCard() {
  _logTitle = textLabel(nullptr, theme::textFont(16, 600), Qt::white);
  auto* card = new UpgradeSurface(0xF022, _logTitle, _content);
  card->setObjectName("firmware-log-card");
  card->header()->addStretch(1);
  widgets::AppButtonProps clear;
  clear.icon = 0xF1F8;
  clear.style = widgets::AppButtonStyle::secondary;
  clear.onPressed = [this] { _store.clearFirmwareLogs(); };
  _clearLog = new widgets::AppButton(std::move(clear), card);
  _clearLog->setObjectName("firmware-clear-log");
  card->header()->addWidget(_clearLog);

  _logScroll = new QScrollArea(card);
  _logScroll->setObjectName("firmware-log");
  _logScroll->setFrameShape(QFrame::NoFrame);
  _logScroll->setWidgetResizable(true);
  _logScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _logScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _logScroll->setAutoFillBackground(true);
  QPalette dark = _logScroll->palette();
  dark.setColor(QPalette::Window, QColor(0x1A, 0x1B, 0x2A));
  _logScroll->setPalette(dark);
  _logBody = new QWidget;
  _logColumn = new QVBoxLayout(_logBody);
  _logColumn->setContentsMargins(10, 8, theme::kScrollBarExtent + 10, 8);
  _logColumn->setSpacing(5);
  _logColumn->addStretch(1);
  _logScroll->setWidget(_logBody);
  // The newest line stays in view: whenever the log grows, jump to its end.
  connect(_logScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _scheduleScrollToEnd(); });
  card->body()->addWidget(_logScroll, 1);
  return card;
}

// The string table is recorded here, so the store listener and `_applyLog` can tell when the
// language changes.
void FirmwareView::_retranslate() {
  _strings = &_store.strings();
  _servoTitle->setText(_tr("firmwareUpgrade.servoList"));
  _fileTitle->setText(_tr("firmwareUpgrade.firmwareFile"));
  _logTitle->setText(_tr("firmwareUpgrade.upgradeLog"));
  _noServos->setText(_tr("dashboard.noDevices"));
  _dropZoneText->setText(_tr("firmwareUpgrade.clickOrDrag"));
  _dropZoneFormat->setText(_tr("firmwareUpgrade.supportedFormat"));
  auto clear = _clearLog->props();
  clear.label = _tr("firmwareUpgrade.clearLog");
  _clearLog->setProps(std::move(clear));
  // The scan buttons and the main button share one width: the clear button's label and glyph, plus 50.
  const int width = static_cast<int>(std::ceil(
      QFontMetricsF(theme::textFont(14, 500)).horizontalAdvance(_tr("firmwareUpgrade.clearLog")) +
      QFontMetricsF(theme::iconFont(0xF1F8, 14)).horizontalAdvance(theme::iconText(0xF1F8)) + 50));
  // All four buttons get one fixed width, so swapping scan for cancel, or start for cancel, does
  // not move anything in the layout.
  for (auto* button : {_scan, _cancelScan, _start, _cancelUpgrade}) button->setFixedWidth(width);
  _applyServoList();
  _applyFirmware();
}

// The scan controls work as on the dashboard. Rows are reused by position: surplus rows are
// deleted from the back, and new rows are inserted at their index, before the column's stretch.
void FirmwareView::_applyServoList() {
  const bool upgrading = _store.firmwareUpgrading();
  const bool force = _store.forceUpgrade();
  _scanProgress->setProps({_store.scanCurrentId(), _store.scanFoundCount(), _tr("firmwareUpgrade.scanning"),
                           _tr("firmwareUpgrade.found"), _tr("firmwareUpgrade.servosCount"), 12});
  auto scan = _scan->props();
  scan.label = _tr("firmwareUpgrade.scanServos");
  scan.disabled = upgrading;
  _scan->setProps(std::move(scan));
  auto cancel = _cancelScan->props();
  cancel.label = _tr("firmwareUpgrade.cancelScan");
  cancel.disabled = upgrading;
  _cancelScan->setProps(std::move(cancel));
  _scanProgress->setVisible(_store.scanning());
  _cancelScan->setVisible(_store.scanning());
  _scan->setVisible(!_store.scanning());

  const auto& servos = *_store.servos();
  const auto& selected = _store.selectedFirmwareServos();
  _noServos->setVisible(servos.empty());
  _servoScroll->setVisible(!servos.empty());
  while (_rows.size() > servos.size()) {
    delete _rows.back();
    _rows.pop_back();
  }
  // Rows are locked during an upgrade, in force mode, and while the notice dialog is open.
  const bool rowsLocked = upgrading || force || _noticeDialog;
  for (std::size_t i = 0; i < servos.size(); ++i) {
    if (i == _rows.size()) {
      _rows.push_back(new FirmwareServoRow(
          [this](std::int64_t id) {
            if (!_noticeDialog) _store.selectFirmwareServo(id);
          },
          _servoListBody));
      _servoListColumn->insertWidget(static_cast<int>(i), _rows.back());
    }
    const auto& servo = servos[i];
    // The status word's key is chosen from `firmwareRowStatus`, so a timeout takes priority over
    // an error.
    const auto status = firmwareRowStatus(servo);
    const char* statusKey = status == "timeout" ? "realtimePlot.statusTimeout"
                            : status == "error" ? "common.error"
                                                : "realtimePlot.statusNormal";
    _rows[i]->set(servo, _tr("common.servoId") + ": " + QString::number(servo.id),
                  _tr("firmwareUpgrade.model") + ": " + QString::fromStdString(servo.model) + " | " +
                      _tr("firmwareUpgrade.currentVersion") + ": " + QString::fromStdString(servo.version),
                  _tr(statusKey), selected.contains(servo.id), rowsLocked);
  }
  // Select-all is checked only when the list is not empty and every listed id is selected: 3
  // servos with {1, 2, 3} selected checks it, while an empty list leaves it unchecked.
  const bool all = !servos.empty() && std::all_of(servos.begin(), servos.end(), [&](const models::ServoListItem& s) {
    return selected.contains(s.id);
  });
  // Select-all is disabled during an upgrade, in force mode, or with no servos. The notice dialog
  // is handled by its callback instead.
  _selectAll->set(_tr("firmwareUpgrade.batch.selectAll"), all, upgrading || force || servos.empty());
  // The count is the size of the store's selection, not the number of rows that show as selected.
  _selectedCount->setText(QString::fromStdString(
      _store.tr("firmwareUpgrade.batch.selected", {{"count", static_cast<std::int64_t>(selected.size())}})));
}

// Refreshes what depends on the firmware state: the file area, then the controls, then the log.
void FirmwareView::_applyFirmware() {
  _applyFileArea();
  _applyControls();
  _applyLog();
}

// A drop needs no upgrade running, no file loading, and this page to be the one shown.
bool FirmwareView::_dropEnabled() const {
  return !_store.firmwareUpgrading() && !_store.firmwareFileLoading() && _store.currentView() == "firmware-upgrade";
}

// Both taps stop reacting while an upgrade runs or a file loads. The casts hold because
// `_buildFileCard` created these members as exactly these types.
void FirmwareView::_applyFileArea() {
  const bool locked = _store.firmwareUpgrading() || _store.firmwareFileLoading();
  const bool hasFile = _store.firmwareFileName().has_value();
  _hint->setVisible(_store.forceUpgrade());
  static_cast<ColdStartHint*>(_hint)->setText(_coldStartHint());
  _dropZone->setVisible(!hasFile);
  _selectedFile->setVisible(hasFile);
  static_cast<FileTap*>(_dropZone)->setReacting(!locked);
  static_cast<FileTap*>(_removeFile)->setReacting(!locked);
  // Without a file only the drop zone shows, so nothing more is filled in.
  if (!hasFile) return;
  const QString name = QString::fromStdString(*_store.firmwareFileName());
  // A selected-file panel lower than 180 px × text scale allows 2 name lines; a taller one allows
  // 4.
  static_cast<FileNameLabel*>(_fileName)->setMaxLines(_selectedFile->height() < 180 * theme::textScale() ? 2 : 4);
  _fileName->setText(name);
  _fileName->setToolTip(name);
  const auto& path = _store.firmwareFilePath();
  // Either the path or the size line is shown: the path when it is known, the size otherwise.
  _filePath->setVisible(path.has_value());
  _fileSize->setVisible(!path.has_value());
  if (path) _filePath->setText(QString::fromStdString(*path));
  _fileSize->setText(QString::fromStdString(_store.firmwareFileSizeText()));
  auto* infoColumn = static_cast<QVBoxLayout*>(_fileInfo->layout());
  // `takeAt(0)` returns null once the column is empty, which ends the loop; every old info row and
  // its widget are deleted.
  while (auto* item = infoColumn->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& [label, value] : _store.firmwareFileInfo()) {
    auto* line = new QWidget(_fileInfo);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* l = textLabel(line, theme::textFont(12), theme::kMutedLabel);
    l->setText(QString::fromStdString(label) + ":");
    row->addWidget(l);
    row->addStretch(1);
    auto* v = textLabel(line, theme::textFont(12, 700), theme::kSuccess);
    v->setText(QString::fromStdString(value));
    row->addWidget(v);
    infoColumn->addWidget(line);
  }
}

void FirmwareView::_applyControls() {
  const bool upgrading = _store.firmwareUpgrading();
  const double progress = _store.firmwareBatchProgress();
  // The block also stays while progress is above 0, so the last batch's result remains after the
  // upgrade ends.
  _progressBlock->setVisible(upgrading || progress > 0);
  _batchStatus->setText(QString::fromStdString(_store.firmwareBatchStatus()));
  static_cast<ProgressBar*>(_progressBar)->setProgress(progress);
  _statusText->setText(QString::fromStdString(_store.firmwareStatusText()));
  // Rounded to a whole percent: 0.456 gives "46%".
  _percent->setText(QString::number(std::llround(progress * 100)) + "%");
  _force->set(_tr("firmwareUpgrade.forceUpgrade"), _store.forceUpgrade(), upgrading);
  // NVS erase can be changed only in force mode and not during an upgrade.
  _eraseNvs->set(_tr("firmwareUpgrade.eraseNVS"), _store.eraseNvs(), upgrading || !_store.forceUpgrade());
  auto start = _start->props();
  start.label = _tr("firmwareUpgrade.startUpgrade");
  // Start stays disabled until the file is parsed and while it is loading.
  start.disabled = !_store.firmwareFileParsed() || _store.firmwareFileLoading();
  _start->setProps(std::move(start));
  auto cancel = _cancelUpgrade->props();
  cancel.label = _tr("firmwareUpgrade.cancelUpgrade");
  _cancelUpgrade->setProps(std::move(cancel));
  _start->setVisible(!upgrading);
  _cancelUpgrade->setVisible(upgrading);
}

void FirmwareView::_applyLog() {
  // The log is an immutable snapshot: the same one shows the same lines, whatever else changed.
  if (_store.firmwareLogs() == _shownLogs && _strings == _shownLogsStrings) return;
  // The language is kept with the snapshot, because the waiting line is a translated text.
  _shownLogs = _store.firmwareLogs();
  _shownLogsStrings = _strings;
  // Everything but the last item, the column's stretch, is removed, whether it is a widget or a
  // layout.
  while (_logColumn->count() > 1) {
    auto* item = _logColumn->takeAt(0);
    delete item->widget();
    delete item->layout();
    delete item;
  }
  const auto& logs = *_store.firmwareLogs();
  // Adds one line before the stretch: an 80 px time column (left out when `time` is null) and the
  // wrapped message in `colour`.
  const auto line = [this](const QString& time, const QString& message, QColor colour) {
    auto* row = new QWidget(_logBody);
    row->setObjectName("firmware-log-line");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!time.isNull()) {
      auto* t = textLabel(row, theme::textFont(12), theme::kSecondaryText);
      t->setFixedWidth(80);
      t->setText(time);
      layout->addWidget(t, 0, Qt::AlignTop);
    }
    auto* m = textLabel(row, theme::textFont(12), colour);
    m->setWordWrap(true);
    m->setText(message);
    layout->addWidget(m, 1);
    _logColumn->insertWidget(_logColumn->count() - 1, row);
  };
  // An empty log shows one translated waiting line, without a time.
  if (logs.empty()) line(QString(), _tr("firmwareUpgrade.logs.waiting"), theme::kSecondaryText);
  for (const auto& entry : logs) {
    // Success lines are green, error lines red, and any other level gets the accent colour.
    const QColor colour = entry.level == "success" ? theme::kSuccess : entry.level == "error" ? theme::kError
                                                                                              : theme::kAccent;
    line(QString::fromStdString(entry.time), QString::fromStdString(entry.message), colour);
  }
  _scheduleScrollToEnd();
}

// Once per frame until the end is reached: the layout may still grow after the first jump.
void FirmwareView::_scheduleScrollToEnd() {
  // At most one jump is pending at a time. A zero timer runs after the events already queued, so
  // after the layout has set the new range.
  if (_scrollScheduled) return;
  _scrollScheduled = true;
  QTimer::singleShot(0, this, [this] {
    _scrollScheduled = false;
    QScrollBar* bar = _logScroll->verticalScrollBar();
    // Stops once the bar is at its maximum; otherwise it jumps and checks again in the next round.
    if (bar->value() < bar->maximum()) {
      bar->setValue(bar->maximum());
      _scheduleScrollToEnd();
    }
  });
}

void FirmwareView::_changeForce(bool on) {
  // Ignored while the notice is open, during an upgrade, or when the value does not change.
  if (_noticeDialog || _store.firmwareUpgrading() || on == _store.forceUpgrade()) return;
  _store.setForceUpgrade(on);
  // Turning force mode off opens no dialog.
  if (!on) return;
  auto* dialog = new widgets::AppDialog(_tr("firmwareUpgrade.modeNoticeTitle"), window());
  dialog->setObjectName("firmware-mode-notice");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedWidth(420);
  auto* text = textLabel(dialog, theme::textFont(14), Qt::white);
  text->setText(_coldStartHint());
  text->setWordWrap(true);
  dialog->body()->addWidget(text);
  dialog->setOkButton(_tr("common.ok"))->setObjectName("firmware-notice-ok");
  // Set before `_applyServoList`, so the rows lock while the notice is open.
  _noticeDialog = dialog;
  // However it closes, the rows react again.
  connect(dialog, &QDialog::finished, this, [this] {
    _noticeDialog = nullptr;
    _applyServoList();
  });
  // `open` shows the dialog window-modal and returns at once. With `WA_DeleteOnClose` it deletes
  // itself after closing, and `finished` has cleared the pointer by then.
  dialog->open();
  _applyServoList();
}

void FirmwareView::_scheduleReportCheck() {
  // Several calls before the timer fires lead to a single check.
  if (_reportCheckScheduled) return;
  _reportCheckScheduled = true;
  QTimer::singleShot(0, this, [this] {
    _reportCheckScheduled = false;
    // Only while this page is the one shown: a page being replaced leaves the report for the next visit.
    if (_store.firmwareReport() && _store.currentView() == "firmware-upgrade") _showReport();
  });
}

void FirmwareView::_showReport() {
  // A copy is taken before the store's report is dismissed.
  const models::FirmwareUpgradeReport report = *_store.firmwareReport();
  // Dismissed first, so the report is shown once however the dialog ends.
  _store.dismissFirmwareReport();
  auto* dialog = new widgets::AppDialog(_tr("firmwareUpgrade.batch.resultTitle"), window());
  dialog->setObjectName("firmware-report");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedWidth(480);
  auto* summary = textLabel(dialog, theme::textFont(14), Qt::white, "firmware-report-summary");
  summary->setText(QString::fromStdString(_store.tr("firmwareUpgrade.batch.summary",
                                                    {{"success", report.successCount()},
                                                     {"failed", report.failedCount()},
                                                     {"skipped", report.skippedCount()}})));
  dialog->body()->addWidget(summary);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* lines = new QWidget;
  lines->setAutoFillBackground(false);
  auto* linesColumn = new QVBoxLayout(lines);
  for (const auto& result : report.results()) {
    // A result with no servo id is labelled with the force-upgrade text.
    const QString id = result.servoId ? QString::number(*result.servoId) : _tr("firmwareUpgrade.forceUpgrade");
    // The outcome's text comes from its key, and a message, when there is one, is added after it.
    QString text = _tr("common.servoId") + ": " + id + " — " + QString::fromStdString(_store.tr(models::textKey(result.outcome)));
    if (result.message) text += " " + QString::fromStdString(*result.message);
    // Success is green, failed is red, and any other outcome gets the accent colour.
    const QColor colour = result.outcome == models::FirmwareUpgradeOutcome::success  ? theme::kSuccess
                          : result.outcome == models::FirmwareUpgradeOutcome::failed ? theme::kError
                                                                                      : theme::kAccent;
    auto* line = textLabel(lines, theme::textFont(13), colour, "firmware-report-line");
    line->setWordWrap(true);
    line->setText(text);
    linesColumn->addWidget(line);
  }
  linesColumn->addStretch(1);
  scroll->setWidget(lines);
  dialog->body()->addWidget(scroll, 1);
  dialog->setOkButton(_tr("common.ok"))->setObjectName("firmware-report-ok");
  _reportDialog = dialog;
  dialog->open();
}

void FirmwareView::handleDrop(const QMimeData& data) {
  // Checked again here too, since this method can be called from outside the drop target.
  if (!_dropEnabled()) return;
  const auto urls = data.urls();
  // No URL, or more than one, only gives a warning.
  if (urls.size() != 1) {
    _store.warning(_store.tr("firmwareUpgrade.messages.dropSingleFile"));
    return;
  }
  // Only a local file can be read; a folder or a remote address is no firmware file.
  const QUrl& url = urls.front();
  const QFileInfo info(url.toLocalFile());
  if (!url.isLocalFile() || info.isDir()) {
    _store.warning(_store.tr("firmwareUpgrade.logs.fileFormatInvalid"));
    return;
  }
  const std::string path = info.filePath().toStdString();
  QString name = url.fileName();
  if (name.isEmpty()) name = info.fileName();
  // Only the part after the last backslash is kept: "C:\fw\a.bin" becomes "a.bin".
  name = name.section('\\', -1);
  // The reader is held by reference and the path by value, so the file is read from the same path
  // that was checked here.
  _store.openFirmwareFile(name.toStdString(), path,
                          [&reader = _store.fileReader(), path] { return reader.readBinaryFile(path); }, true);
}

}  // namespace corvantis::views
