#pragma once
// The firmware upgrade page: the servo list to pick targets from, the firmware file (picked or
// dropped) with the batch options, progress and start/cancel, the upgrade log, and the result dialog
// when a batch ends. The store decides what is allowed; the page only disables what it would refuse.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/firmware_log_entry.hpp"
#include "app/models/servo.hpp"
#include "app/state/observable.hpp"
#include "app/widgets/animated_value.hpp"
#include "app/widgets/tap_area.hpp"

class QGraphicsProxyWidget;
class QGraphicsView;
class QLabel;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace corvantis::state {
class AppStore;
}
namespace corvantis::widgets {
class AppButton;
class ScanProgress;
class ScrollingText;
}  // namespace corvantis::widgets

namespace corvantis::views {

// The status word of a servo row: "timeout", "error" or "normal". The bridge's Chinese texts count as
// the English words do, by the rule of the servo list's status class.
std::string_view firmwareRowStatus(const models::ServoListItem& servo);

// A square check box with its label; disabled it is drawn at half opacity and ignores the pointer.
class FirmwareCheckbox final : public widgets::TapArea {
 public:
  FirmwareCheckbox(std::function<void(bool)> onChange, QWidget* parent = nullptr);
  void set(QString label, bool checked, bool disabled);
  bool checked() const { return _checked; }
  bool disabled() const { return _disabled; }
  QString label() const { return _label; }
  QSize sizeHint() const override;

 protected:
  void tapped() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(bool)> _onChange;
  QString _label;
  bool _checked = false;
  bool _disabled = false;
};

// One listed servo: check box, id, model and version, status dot and word.
class FirmwareServoRow final : public widgets::TapArea {
 public:
  FirmwareServoRow(std::function<void(std::int64_t)> onTap, QWidget* parent = nullptr);
  void set(const models::ServoListItem& servo, QString idLine, QString detailLine, QString statusWord, bool selected,
           bool disabled);
  std::int64_t servoId() const { return _servo.id; }
  bool selected() const { return _selected; }
  bool disabled() const { return _disabled; }
  QString statusWord() const { return _statusWord; }
  QString text() const { return _idLine + "\n" + _detailLine + "\n" + _statusWord; }
  QSize sizeHint() const override { return {300, 62}; }

 protected:
  void tapped() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF _idRect() const;
  QRectF _detailRect() const { return _idRect().translated(0, 22); }
  void _syncToolTip();

  std::function<void(std::int64_t)> _onTap;
  models::ServoListItem _servo;
  QString _idLine, _detailLine, _statusWord;
  bool _selected = false;
  bool _disabled = false;
  widgets::AnimatedValue _selection;
};

// The file area: takes drops of one local file while enabled.
class FirmwareDropTarget final : public QWidget {
 public:
  FirmwareDropTarget(std::function<bool()> enabled, std::function<void(const QMimeData&)> onDrop, QWidget* parent);
  bool draggingOver() const { return _dragging; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _setDragging(bool on);
  std::function<bool()> _enabled;
  std::function<void(const QMimeData&)> _onDrop;
  bool _dragging = false;
  widgets::AnimatedValue _highlight;
};

class FirmwareView final : public QWidget {
 public:
  explicit FirmwareView(state::AppStore& store, QWidget* parent = nullptr);
  ~FirmwareView() override;

  // What a drop onto the file area does: one local file loads, anything else warns.
  void handleDrop(const QMimeData& data);

  std::vector<FirmwareServoRow*> rows() const { return _rows; }
  QDialog* reportDialog() const { return _reportDialog; }
  QDialog* noticeDialog() const { return _noticeDialog; }
  QScrollArea* logArea() const { return _logScroll; }
  // The page's content, laid out on the logical canvas; the page shows it scaled by scale().
  QWidget* content() const { return _content; }
  QGraphicsView* canvasView() const { return _canvasView; }
  double scale() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _takePalette();
  void _applyServoList();
  void _applyFirmware();
  void _applyFileArea();
  void _applyControls();
  void _applyLog();
  void _retranslate();
  void _scheduleReportCheck();
  void _showReport();
  void _scheduleScrollToEnd();
  void _changeForce(bool on);
  bool _dropEnabled() const;
  QString _tr(const char* key) const;
  QString _coldStartHint() const;
  QWidget* _buildServoCard();
  QWidget* _buildFileCard();
  QWidget* _buildLogCard();

  state::AppStore& _store;
  QWidget* _content = nullptr;
  QGraphicsProxyWidget* _canvas = nullptr;
  QGraphicsView* _canvasView = nullptr;
  bool _reportCheckScheduled = false;
  bool _scrollScheduled = false;
  QPointer<QDialog> _noticeDialog;
  QPointer<QDialog> _reportDialog;

  QLabel* _servoTitle = nullptr;
  widgets::ScanProgress* _scanProgress = nullptr;
  widgets::AppButton* _scan = nullptr;
  widgets::AppButton* _cancelScan = nullptr;
  QLabel* _noServos = nullptr;
  QScrollArea* _servoScroll = nullptr;
  QWidget* _servoListBody = nullptr;
  QVBoxLayout* _servoListColumn = nullptr;
  std::vector<FirmwareServoRow*> _rows;
  FirmwareCheckbox* _selectAll = nullptr;
  QLabel* _selectedCount = nullptr;

  QLabel* _fileTitle = nullptr;
  QWidget* _hint = nullptr;
  FirmwareDropTarget* _dropTarget = nullptr;
  widgets::TapArea* _dropZone = nullptr;
  QLabel* _dropZoneText = nullptr;
  QLabel* _dropZoneFormat = nullptr;
  QWidget* _selectedFile = nullptr;
  QLabel* _fileName = nullptr;
  widgets::ScrollingText* _filePath = nullptr;
  QLabel* _fileSize = nullptr;
  QWidget* _fileInfo = nullptr;
  widgets::TapArea* _removeFile = nullptr;
  QWidget* _progressBlock = nullptr;
  QLabel* _batchStatus = nullptr;
  QWidget* _progressBar = nullptr;
  QLabel* _statusText = nullptr;
  QLabel* _percent = nullptr;
  FirmwareCheckbox* _force = nullptr;
  FirmwareCheckbox* _eraseNvs = nullptr;
  widgets::AppButton* _start = nullptr;
  widgets::AppButton* _cancelUpgrade = nullptr;

  QLabel* _logTitle = nullptr;
  widgets::AppButton* _clearLog = nullptr;
  QScrollArea* _logScroll = nullptr;
  QWidget* _logBody = nullptr;
  QVBoxLayout* _logColumn = nullptr;

  state::Subscription _storeSubscription;
  state::Subscription _revisionSubscription;
  const void* _strings = nullptr;
  std::shared_ptr<const std::vector<models::FirmwareLogEntry>> _shownLogs;
  const void* _shownLogsStrings = nullptr;
};

}  // namespace corvantis::views
