#include "app/i18n/app_strings.hpp"

#include <array>

namespace corvantis::i18n {

namespace {

struct Entry {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

// One row per key, both languages side by side so that neither table can lack a key the other has.
constexpr std::array kEntries{
    // Navigation
    Entry{"nav.dashboard", "舵机管理", "Dashboard"},
    Entry{"nav.realtimePlot", "舵机调试", "Monitor"},
    Entry{"nav.parameterConfig", "参数配置", "Config"},
    Entry{"nav.firmwareUpgrade", "升级固件", "Firmware"},
    Entry{"nav.systemSettings", "系统设置", "Settings"},
    // Shared: the selection warnings of servo commands
    Entry{"common.noServoSelected", "请先在舵机管理中选择要操作的舵机", "Please select a servo in Dashboard first"},
    Entry{"common.servoNotInList", "选中的舵机不在当前舵机列表中，请重新扫描并选择舵机",
          "Selected servo is unavailable. Rescan and pick again."},

    // Connection
    Entry{"connection.serialPort", "串口", "Port"},
    Entry{"connection.baudRate", "波特率", "Baud Rate"},
    Entry{"connection.connect", "连接", "Connect"},
    Entry{"connection.disconnect", "断开连接", "Disconnect"},
    Entry{"connection.connected", "已连接", "Connected"},
    Entry{"connection.connecting", "正在连接", "Connecting"},
    Entry{"connection.reconnecting", "等待设备重新连接", "Waiting for device reconnect"},
    Entry{"connection.disconnected", "未连接", "Disconnected"},
    Entry{"connection.noPortsAvailable", "无", "None"},
    Entry{"connection.connectSuccess", "成功连接到串口 {port}（波特率: {baudRate}）",
          "Serial port {port} connected (baud rate: {baudRate})"},
    Entry{"connection.selectPortFirst", "请先选择串口", "Please choose a serial port"},
    Entry{"connection.connectFirst", "请先连接串口", "Please connect to a serial port first"},
    Entry{"connection.disconnectSuccess", "串口连接已断开", "Serial port disconnected"},
    Entry{"connection.unexpectedDisconnect", "串口连接已意外断开，正在等待设备重新连接",
          "Serial link dropped unexpectedly. Waiting for the device to reconnect."},

    // Servo card
    Entry{"common.servoId", "舵机ID", "Servo ID"},
    Entry{"servoCard.firmware", "固件版本", "Firmware"},
    Entry{"servoCard.position", "位置", "Position"},
    Entry{"servoCard.temperature", "温度", "Temp"},
    Entry{"servoCard.load", "负载", "Load"},
    Entry{"servoCard.status", "状态", "Status"},
    Entry{"servoCard.debug", "舵机调试", "Monitor"},
    Entry{"servoCard.configure", "参数配置", "Config"},
    Entry{"realtimePlot.statusTimeout", "通信超时", "Timeout"},
    Entry{"realtimePlot.statusError", "错误", "Error"},
    Entry{"realtimePlot.statusOverload", "过载", "Overload"},
    Entry{"realtimePlot.statusNormal", "正常", "Normal"},
    Entry{"realtimePlot.statusUnknownError", "未知错误", "Unknown Error"},

    // Dashboard
    Entry{"dashboard.scanServos", "扫描舵机", "Scan"},
    Entry{"dashboard.cancelScan", "取消扫描", "Cancel"},
    Entry{"dashboard.scanning", "正在扫描ID", "Scanning ID"},
    Entry{"dashboard.found", "已发现", "Found"},
    Entry{"dashboard.servosCount", "个舵机", "servos"},
    Entry{"dashboard.noDevices", "暂无舵机", "No Servos Found"},
    Entry{"dashboard.noDevicesHint", "请点击右上角的\"扫描舵机\"按钮开始搜索连接的舵机",
          "Click \"Scan\" to search for connected servos"},

    // Servo selection
    Entry{"dashboard.messages.autoSelectServo", "已自动选中舵机 ID: {id}",
          "Servo ID {id} has been selected automatically"},

    // Parameter page: group titles
    Entry{"parameterConfig.basicSettings", "基本设置", "General"},
    Entry{"parameterConfig.runningMode", "运行模式", "Control Mode"},
    Entry{"parameterConfig.powerControl", "功率控制", "Torque"},
    Entry{"parameterConfig.positionControlParams", "位置控制参数", "Position Control"},
    Entry{"parameterConfig.positionLoopParams", "位置闭环参数", "Position PID"},
    Entry{"parameterConfig.velocityLoopParams", "速度闭环参数", "Velocity PID"},
    Entry{"parameterConfig.underOverVoltage", "欠压/过压保护", "Voltage"},
    Entry{"parameterConfig.overcurrentProtection", "过流保护", "Current"},
    Entry{"parameterConfig.overtempProtection", "过温保护", "Temperature"},
    Entry{"parameterConfig.overloadProtection", "过载保护", "Overload"},
    Entry{"parameterConfig.protectionControl", "保护控制", "Alerts"},
    Entry{"parameterConfig.ledAlert", "LED报警", "LED"},

    // Parameter page: group write results
    Entry{"parameterConfig.messages.basicWriteSuccess", "基本设置参数写入成功", "Basic settings saved successfully"},
    Entry{"parameterConfig.messages.basicWriteFailed", "基本设置参数写入失败: {reason}",
          "Failed to write basic settings: {reason}"},
    Entry{"parameterConfig.messages.runningModeWriteSuccess", "运行模式参数写入成功",
          "Control mode saved successfully"},
    Entry{"parameterConfig.messages.runningModeWriteFailed", "运行模式参数写入失败: {reason}",
          "Failed to write control mode: {reason}"},
    Entry{"parameterConfig.messages.powerWriteSuccess", "功率控制参数写入成功",
          "Power control values saved successfully"},
    Entry{"parameterConfig.messages.powerWriteFailed", "功率控制参数写入失败: {reason}",
          "Failed to write power control values: {reason}"},
    Entry{"parameterConfig.messages.positionControlWriteSuccess", "位置控制参数写入成功",
          "Position limits saved successfully"},
    Entry{"parameterConfig.messages.positionControlWriteFailed", "位置控制参数写入失败: {reason}",
          "Failed to write position limits: {reason}"},
    Entry{"parameterConfig.messages.positionLoopWriteSuccess", "位置闭环参数写入成功",
          "Position PID saved successfully"},
    Entry{"parameterConfig.messages.positionLoopWriteFailed", "位置闭环参数写入失败: {reason}",
          "Failed to write position PID: {reason}"},
    Entry{"parameterConfig.messages.velocityLoopWriteSuccess", "速度闭环参数写入成功",
          "Velocity PID saved successfully"},
    Entry{"parameterConfig.messages.velocityLoopWriteFailed", "速度闭环参数写入失败: {reason}",
          "Failed to write velocity PID: {reason}"},
    Entry{"parameterConfig.messages.voltageProtectionWriteSuccess", "欠压/过压保护参数写入成功",
          "Voltage protection limits saved successfully"},
    Entry{"parameterConfig.messages.voltageProtectionWriteFailed", "欠压/过压保护参数写入失败: {reason}",
          "Failed to write voltage protection limits: {reason}"},
    Entry{"parameterConfig.messages.currentProtectionWriteSuccess", "过流保护参数写入成功",
          "Current protection saved successfully"},
    Entry{"parameterConfig.messages.currentProtectionWriteFailed", "过流保护参数写入失败: {reason}",
          "Failed to write current protection: {reason}"},
    Entry{"parameterConfig.messages.temperatureProtectionWriteSuccess", "过温保护参数写入成功",
          "Temperature protection saved successfully"},
    Entry{"parameterConfig.messages.temperatureProtectionWriteFailed", "过温保护参数写入失败: {reason}",
          "Failed to write temperature protection: {reason}"},
    Entry{"parameterConfig.messages.overloadProtectionWriteSuccess", "过载保护参数写入成功",
          "Overload protection saved successfully"},
    Entry{"parameterConfig.messages.overloadProtectionWriteFailed", "过载保护参数写入失败: {reason}",
          "Failed to write overload protection: {reason}"},
    Entry{"parameterConfig.messages.protectionControlWriteSuccess", "保护控制参数写入成功",
          "Protection alerts saved successfully"},
    Entry{"parameterConfig.messages.protectionControlWriteFailed", "保护控制参数写入失败: {reason}",
          "Failed to write protection alerts: {reason}"},
    Entry{"parameterConfig.messages.ledAlertWriteSuccess", "LED报警参数写入成功",
          "LED alert settings saved successfully"},
    Entry{"parameterConfig.messages.ledAlertWriteFailed", "LED报警参数写入失败: {reason}",
          "Failed to write LED alert settings: {reason}"},

    // Parameter page: read-back checks
    Entry{"parameterConfig.messages.servoIdVerifyFailed", "舵机ID验证失败: 期望{expected}, 读取到{actual}",
          "Servo ID verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.baudRateVerifyFailed", "波特率验证失败: 期望{expected}, 读取到{actual}",
          "Baud rate verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.runningModeVerifyFailed", "运行模式验证失败: 期望{expected}, 读取到{actual}",
          "Control mode verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.minStartupForceVerifyFailed",
          "最小启动力验证失败: 期望{expected}, 读取到{actual}",
          "Startup torque verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.maxTorqueVerifyFailed", "最大扭矩验证失败: 期望{expected}, 读取到{actual}",
          "Torque limit verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.positionCorrectionVerifyFailed",
          "位置校正验证失败: 期望{expected}, 读取到{actual}",
          "Offset verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.minAngleLimitVerifyFailed",
          "最小角度限制验证失败: 期望{expected}, 读取到{actual}",
          "Min angle verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.maxAngleLimitVerifyFailed",
          "最大角度限制验证失败: 期望{expected}, 读取到{actual}",
          "Max angle verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.positionPVerifyFailed", "位置环P验证失败: 期望{expected}, 读取到{actual}",
          "Position P verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.positionIVerifyFailed", "位置环I验证失败: 期望{expected}, 读取到{actual}",
          "Position I verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.positionDVerifyFailed", "位置环D验证失败: 期望{expected}, 读取到{actual}",
          "Position D verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.velocityPVerifyFailed", "速度环P验证失败: 期望{expected}, 读取到{actual}",
          "Velocity P verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.velocityIVerifyFailed", "速度环I验证失败: 期望{expected}, 读取到{actual}",
          "Velocity I verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overVoltageVerifyFailed", "过压阈值验证失败: 期望{expected}, 读取到{actual}",
          "Over voltage verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.underVoltageVerifyFailed", "欠压阈值验证失败: 期望{expected}, 读取到{actual}",
          "Under voltage verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overCurrentThresholdVerifyFailed",
          "过流阈值验证失败: 期望{expected}, 读取到{actual}",
          "Overcurrent threshold verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overCurrentTimeVerifyFailed", "过流时间验证失败: 期望{expected}, 读取到{actual}",
          "Overcurrent hold verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overTempVerifyFailed", "过温阈值验证失败: 期望{expected}, 读取到{actual}",
          "Temperature protection verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overloadThresholdVerifyFailed",
          "过载阈值验证失败: 期望{expected}, 读取到{actual}",
          "Overload threshold verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overloadTimeVerifyFailed", "过载时间验证失败: 期望{expected}, 读取到{actual}",
          "Overload hold verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.overloadTorqueVerifyFailed", "过载扭矩验证失败: 期望{expected}, 读取到{actual}",
          "Overload torque verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.protectionControlVerifyFailed",
          "保护控制验证失败: 期望{expected}, 读取到{actual}",
          "Protection alerts verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.ledAlertVerifyFailed", "LED报警验证失败: 期望{expected}, 读取到{actual}",
          "LED alert verification failed: expected {expected}, got {actual}"},
    Entry{"parameterConfig.messages.invalidBaudCode", "无效的波特率代码: {value}", "Invalid baud rate code: {value}"},

    // Parameter page: reading and writing all groups, reading one
    Entry{"parameterConfig.messages.readAllSuccess", "全部参数读取成功", "All parameters read successfully"},
    Entry{"parameterConfig.messages.readAllFailed", "读取全部参数失败: {reason}", "Failed to read all parameters: {reason}"},
    Entry{"parameterConfig.messages.writeAllSuccess", "全部参数写入成功", "All parameters written successfully"},
    Entry{"parameterConfig.messages.writeAllFailed", "写入全部参数失败: {reason}",
          "Failed to write all parameters: {reason}"},
    Entry{"parameterConfig.messages.restoreSuccess", "{title}已恢复", "{title} restored"},
    Entry{"parameterConfig.messages.restoreFailed", "恢复失败: {reason}", "Restore failed: {reason}"},

    // Firmware page: the log lines of start-up
    Entry{"firmwareUpgrade.logs.initCompleted", "系统初始化完成", "System initialized"},
    Entry{"firmwareUpgrade.logs.waiting", "等待用户操作...", "Waiting for user action..."},

    // Settings
    Entry{"settings.messages.restoreSuccess", "已恢复默认设置", "Settings restored to defaults"},
};

// A key written twice would silently lose its second texts: refuse it when building.
constexpr bool keysAreUnique() {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    for (std::size_t j = i + 1; j < kEntries.size(); ++j) {
      if (std::string_view(kEntries[i].key) == std::string_view(kEntries[j].key)) return false;
    }
  }
  return true;
}
static_assert(keysAreUnique(), "a text key is in the table twice");

std::unordered_map<std::string_view, std::string_view> column(bool english) {
  std::unordered_map<std::string_view, std::string_view> texts;
  texts.reserve(kEntries.size());
  for (const auto& entry : kEntries) texts.emplace(entry.key, english ? entry.en : entry.zh);
  return texts;
}

}  // namespace

namespace detail {

std::string Lookup::tr(std::string_view key, const TextValues& values) const {
  const auto found = _texts.find(key);
  std::string text(found == _texts.end() ? key : found->second);
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + name + "}";
    // Replaced on the growing result: a value that holds a later placeholder is filled in too.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.text().size())) {
      text.replace(at, placeholder.size(), value.text());
    }
  }
  return text;
}

}  // namespace detail

const detail::Lookup& AppStrings::zhCn() {
  static const detail::Lookup table(column(false));
  return table;
}

const detail::Lookup& AppStrings::enUs() {
  static const detail::Lookup table(column(true));
  return table;
}

const detail::Lookup& AppStrings::forLocale(std::string_view locale) {
  return locale == "en-US" ? enUs() : zhCn();
}

}  // namespace corvantis::i18n
