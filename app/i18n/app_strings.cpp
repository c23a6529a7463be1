/*
 * Keeps every user-facing text in one compile-time table with a Chinese and an English column per
 * key, and serves each column through its own lazily built lookup. A static_assert rejects a
 * repeated key while compiling. column() copies one language's column into a hash map from key to
 * text. AppStrings::zhCn or enUs passes that map to a function-local static detail::Lookup on
 * first use, and forLocale picks between the two. Lookup::tr returns a key's text, or the key
 * itself when it is absent, with {name} placeholders filled from the given values.
 */
#include "app/i18n/app_strings.hpp"

#include <array>

namespace corvantis::i18n {

namespace {

// A row of the table. All three fields are views of string literals, which lets kEntries be
// constexpr and lets the maps built from it hold views that stay valid for the whole run, since
// literals and the namespace-scope array have static storage.
struct Entry {
  // Dotted name, grouped by page or area. When a lookup misses, tr returns this name itself, so a
  // missing key shows up on screen as its own name rather than as empty text.
  std::string_view key;
  // Simplified Chinese text. column(false) picks it, so it is the text for every locale string
  // other than exactly "en-US", including an empty one.
  std::string_view zh;
  // English text. column(true) picks it, which only enUs uses; forLocale reaches it only for
  // "en-US". Placeholders such as {port} or {reason} are matched in each column on its own, so a
  // placeholder present in one column but not the other is filled in only where it appears.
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
    Entry{"connection.portClosedBeforeReopen", "串口在以新波特率重新打开前已关闭，舵机现在的波特率为 {baudRate}",
          "Serial port closed before it reopened at the new baud rate; the servo now talks at {baudRate}"},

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

    // Parameter page
    Entry{"common.write", "写入", "Write"},
    Entry{"parameterConfig.autoRead", "自动读取", "Auto Read"},
    Entry{"parameterConfig.readAll", "读取全部", "Read All"},
    Entry{"parameterConfig.writeAll", "写入全部", "Write All"},
    Entry{"parameterConfig.read", "读取", "Read"},
    Entry{"parameterConfig.basicConfig", "基础配置", "Basic"},
    Entry{"parameterConfig.motionControl", "运动控制", "Motion"},
    Entry{"parameterConfig.safetyProtection", "安全保护", "Protection"},
    Entry{"parameterConfig.servoId", "舵机ID", "ID"},
    Entry{"parameterConfig.baudRate", "波特率", "Baud Rate"},
    Entry{"parameterConfig.positionMode", "位置模式", "Position"},
    Entry{"parameterConfig.closedLoopSpeedMode", "闭环速度模式", "Velocity (Closed-Loop)"},
    Entry{"parameterConfig.openLoopSpeedMode", "开环速度模式", "PWM (Open-Loop)"},
    Entry{"parameterConfig.minStartupForce", "最小启动力", "Startup Torque"},
    Entry{"parameterConfig.maxTorque", "最大扭矩", "Torque Limit"},
    Entry{"parameterConfig.positionCorrection", "位置校正", "Offset"},
    Entry{"parameterConfig.minAngleLimit", "最小角度限制", "Min Angle"},
    Entry{"parameterConfig.maxAngleLimit", "最大角度限制", "Max Angle"},
    Entry{"parameterConfig.positionP", "位置环P", "P Gain"},
    Entry{"parameterConfig.positionI", "位置环I", "I Gain"},
    Entry{"parameterConfig.positionD", "位置环D", "D Gain"},
    Entry{"parameterConfig.velocityLoopP", "速度闭环P系数", "P Gain"},
    Entry{"parameterConfig.velocityLoopI", "速度闭环I系数", "I Gain"},
    Entry{"parameterConfig.voltageLowerLimit", "欠压阈值", "Under Voltage"},
    Entry{"parameterConfig.voltageUpperLimit", "过压阈值", "Over Voltage"},
    Entry{"parameterConfig.overcurrentThreshold", "过流阈值", "Current Max"},
    Entry{"parameterConfig.overcurrentTime", "过流时间", "Hold"},
    Entry{"parameterConfig.overloadThreshold", "过载阈值", "Load Max"},
    Entry{"parameterConfig.overloadTime", "过载时间", "Hold"},
    Entry{"parameterConfig.overloadTorque", "过载扭矩", "Torque Max"},
    Entry{"parameterConfig.temperatureUpperLimit", "过温保护阈值", "Temp Limit"},
    Entry{"parameterConfig.voltage", "欠压/过压", "Voltage"},
    Entry{"parameterConfig.sensor", "传感器", "Sensor"},
    Entry{"parameterConfig.overtemp", "过温", "Temperature"},
    Entry{"parameterConfig.overcurrent", "过流", "Current"},
    Entry{"parameterConfig.angle", "角度", "Angle"},
    Entry{"parameterConfig.overload", "过载", "Overload"},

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
    // Parameter page: writes refused before anything is sent
    Entry{"parameterConfig.messages.readBeforeWrite", "请先读取所选舵机的参数", "Read the selected servo's parameters first"},
    Entry{"parameterConfig.messages.servoIdInUse", "舵机ID {id} 已被列表中的其他舵机使用",
          "Servo ID {id} is already used by another listed servo"},
    Entry{"parameterConfig.messages.servoIdDuringScan", "扫描进行中，舵机列表尚不完整，请在扫描结束后再修改舵机ID",
          "A scan is running and the servo list is not complete yet; change the servo ID after the scan"},

    // Firmware page: the log lines of start-up
    Entry{"firmwareUpgrade.logs.initCompleted", "系统初始化完成", "System initialized"},
    Entry{"firmwareUpgrade.logs.waiting", "等待用户操作...", "Waiting for user action..."},
    // Firmware page: the file, the targets and the batch
    Entry{"common.success", "成功", "Success"},
    Entry{"common.unknown", "未知", "Unknown"},
    Entry{"common.yes", "是", "Yes"},
    Entry{"firmwareUpgrade.forceUpgrade", "强制升级", "Force Update"},
    Entry{"firmwareUpgrade.firmwareVersion", "固件版本", "Version"},
    Entry{"firmwareUpgrade.firmwareSize", "固件大小", "Size"},
    Entry{"firmwareUpgrade.logs.selectSfwFile", "请选择 .sfw 固件文件", "Please choose a .sfw firmware file"},
    Entry{"firmwareUpgrade.logs.fileDialogFailed", "打开文件对话框失败", "Failed to open file dialog"},
    Entry{"firmwareUpgrade.logs.noFileDetected", "没有检测到文件", "No file detected"},
    Entry{"firmwareUpgrade.logs.fileFormatInvalid", "不支持的文件格式，请选择 .sfw 格式的固件文件",
          "Unsupported file format, please choose a .sfw firmware file"},
    Entry{"firmwareUpgrade.logs.parseFailed", "✗ 固件解析失败: {error}", "✗ Firmware parsing failed: {error}"},
    Entry{"firmwareUpgrade.dialog.fileErrorContent", "无法解析固件文件: {error}", "Unable to parse firmware file: {error}"},
    Entry{"firmwareUpgrade.logs.fileDropped", "拖拽上传固件文件: {name}", "Dropped firmware file: {name}"},
    Entry{"firmwareUpgrade.logs.fileSelected", "选择了固件文件: {name}", "Selected firmware file: {name}"},
    Entry{"firmwareUpgrade.logs.parsingFile", "正在解析固件文件...", "Parsing firmware file..."},
    Entry{"firmwareUpgrade.logs.fileRemoved", "已移除固件文件", "Firmware file removed"},
    Entry{"firmwareUpgrade.logs.parseSuccess", "✓ 固件解析成功", "✓ Firmware parsed successfully"},
    Entry{"firmwareUpgrade.logs.parseVersion", "版本: {version}", "Version: {version}"},
    Entry{"firmwareUpgrade.logs.parseHardware", "硬件版本: {hardware}", "Hardware: {hardware}"},
    Entry{"firmwareUpgrade.logs.parseSize", "固件大小: {size}", "Firmware size: {size}"},
    Entry{"firmwareUpgrade.logs.parseCRC", "CRC32: {crc}", "CRC32: {crc}"},
    Entry{"firmwareUpgrade.logs.servoSelected", "选择了舵机ID: {id}", "Selected servo ID: {id}"},
    Entry{"firmwareUpgrade.logs.startScan", "开始扫描舵机设备...", "Scanning servo devices..."},
    Entry{"firmwareUpgrade.logs.scanCancelled", "已取消扫描", "Scan cancelled"},
    Entry{"firmwareUpgrade.logs.logCleared", "日志已清空", "Logs cleared"},
    Entry{"firmwareUpgrade.batch.current", "正在更新第 {index}/{total} 台 · ID: {id}", "Updating {index}/{total} · ID: {id}"},
    Entry{"firmwareUpgrade.messages.selectFile", "请先选择固件文件", "Please select a firmware file first"},
    Entry{"firmwareUpgrade.logs.upgradeNoConnection", "❌ 升级失败：未连接串口", "❌ Upgrade failed: serial port not connected"},
    Entry{"firmwareUpgrade.messages.selectServoOrForce", "请先选择舵机或勾选强制升级选项",
          "Select a servo or enable Force Update before continuing"},
    Entry{"firmwareUpgrade.logs.scanningDetected", "检测到正在扫描舵机，先取消扫描...",
          "Servo scan in progress, cancelling before upgrade..."},
    Entry{"firmwareUpgrade.logs.cancelling", "正在取消固件升级...", "Cancelling firmware upgrade..."},
    Entry{"firmwareUpgrade.logs.progressCancelled", "升级已取消", "Upgrade cancelled"},
    Entry{"firmwareUpgrade.logs.progressPreparing", "准备升级...", "Preparing for upgrade..."},
    Entry{"firmwareUpgrade.logs.startUpgrade", "开始升级舵机ID: {id}...", "Starting upgrade for servo ID {id}..."},
    Entry{"firmwareUpgrade.logs.eraseNvs", "擦除NVS: {value}", "Erase NVS: {value}"},
    Entry{"firmwareUpgrade.logs.startIap", "正在启动IAP升级流程...", "Starting IAP upgrade flow..."},
    Entry{"firmwareUpgrade.logs.retrying", "更新失败，正在重新更新（重试 {attempt}/3）...",
          "Update failed. Restarting update (retry {attempt}/3)..."},
    Entry{"firmwareUpgrade.logs.backendMessages.writingFirmware", "正在写入固件: {percent}%", "Writing firmware: {percent}%"},
    Entry{"firmwareUpgrade.logs.backendMessages.eraseNvsSuccess", "NVS擦除成功", "NVS erased successfully"},
    Entry{"firmwareUpgrade.logs.baudNegotiated", "波特率协商成功，升级波特率: {baudRate}",
          "Baud rate negotiated, upgrade baud rate: {baudRate}"},
    Entry{"firmwareUpgrade.logs.baudFallback", "{requested} 不可用，已回落到 {effective} 继续升级",
          "{requested} unavailable, falling back to {effective} to continue the upgrade"},
    Entry{"firmwareUpgrade.batch.deviceResult", "舵机 ID: {id} · {result}", "Servo ID: {id} · {result}"},
    Entry{"firmwareUpgrade.batch.continueAfterFailure", "已跳过失败的舵机 {id}，继续更新剩余舵机",
          "Skipped failed servo {id}. Continuing with the remaining servos."},
    Entry{"firmwareUpgrade.messages.cancelNotAllowed", "当前阶段无法取消升级", "Cannot cancel the upgrade at the current stage"},
    Entry{"firmwareUpgrade.logs.cannotCancel", "⚠️ 当前阶段无法取消升级", "⚠️ Cannot cancel upgrade at this stage"},
    Entry{"firmwareUpgrade.logs.progressSuccess", "升级完成！", "Upgrade completed!"},
    Entry{"firmwareUpgrade.batch.summary", "成功 {success} 台，失败 {failed} 台，未执行 {skipped} 台",
          "{success} succeeded, {failed} failed, {skipped} skipped"},
    Entry{"firmwareUpgrade.logs.resumeAutoRefresh", "恢复自动刷新...", "Resuming auto refresh..."},
    // Firmware page: the stages of an upgrade, their start and completion lines
    Entry{"firmwareUpgrade.logs.stage.parse", "解析固件", "Parse Firmware"},
    Entry{"firmwareUpgrade.logs.stage.connect", "连接设备", "Connect Device"},
    Entry{"firmwareUpgrade.logs.stage.handshake", "握手通信", "Handshake"},
    Entry{"firmwareUpgrade.logs.stage.erase", "擦除Flash", "Erase Flash"},
    Entry{"firmwareUpgrade.logs.stage.write", "写入固件", "Write Firmware"},
    Entry{"firmwareUpgrade.logs.stage.verify", "验证固件", "Verify Firmware"},
    Entry{"firmwareUpgrade.logs.stage.execute", "启动固件", "Launch Firmware"},
    Entry{"firmwareUpgrade.logs.stage.reconnect", "重连设备", "Reconnect"},
    Entry{"firmwareUpgrade.logs.stage.completed", "升级完成", "Completed"},
    Entry{"firmwareUpgrade.logs.stage.init", "初始化", "Init"},
    Entry{"firmwareUpgrade.logs.stage.iapStart", "IAP启动", "IAP Start"},
    Entry{"firmwareUpgrade.logs.backendMessages.parseFirmwareParsing", "正在解析安全固件文件...",
          "Parsing secure firmware file..."},
    Entry{"firmwareUpgrade.logs.backendMessages.connectEstablished", "串口连接已建立", "Serial connection established"},
    Entry{"firmwareUpgrade.logs.backendMessages.handshakeStarting", "开始握手通信...", "Starting handshake..."},
    Entry{"firmwareUpgrade.logs.backendMessages.handshakeSuccess", "握手成功！", "Handshake successful!"},
    Entry{"firmwareUpgrade.logs.backendMessages.eraseFlashRegion", "正在擦除Flash区域...", "Erasing flash region..."},
    Entry{"firmwareUpgrade.logs.backendMessages.eraseCompleted", "Flash擦除完成", "Flash erase completed"},
    Entry{"firmwareUpgrade.logs.backendMessages.writeFirmwareSuccess", "固件写入成功", "Firmware written successfully"},
    Entry{"firmwareUpgrade.logs.backendMessages.verifyingFirmware", "正在验证固件...", "Verifying firmware..."},
    Entry{"firmwareUpgrade.logs.backendMessages.verifyFirmwareSuccess", "固件验证成功", "Firmware verified successfully"},
    Entry{"firmwareUpgrade.logs.backendMessages.launchingFirmware", "正在启动新固件...", "Launching new firmware..."},
    Entry{"firmwareUpgrade.logs.backendMessages.launchFirmwareCompleted", "固件更新完成！", "Firmware update completed!"},
    Entry{"firmwareUpgrade.logs.backendMessages.reconnectWaiting", "等待设备重启...", "Waiting for device reboot..."},

    // Real-time page
    Entry{"realtimePlot.clearData", "清空数据", "Clear"},
    Entry{"realtimePlot.dataCollecting", "数据采集中", "Recording"},
    Entry{"realtimePlot.dataCollectingStopped", "采集已停止", "Stopped"},
    Entry{"realtimePlot.position", "位置", "Position"},
    Entry{"realtimePlot.load", "负载", "Load"},
    Entry{"realtimePlot.speed", "速度", "Speed"},
    Entry{"realtimePlot.temperature", "温度", "Temp"},
    Entry{"realtimePlot.current", "电流", "Current"},
    Entry{"realtimePlot.voltage", "电压", "Voltage"},
    Entry{"realtimePlot.xAxisTimeDiv", "X轴时间分度", "Time/Div"},
    Entry{"realtimePlot.servoOperation", "舵机操作", "Command"},
    Entry{"realtimePlot.normalWrite", "普通写", "Write"},
    Entry{"realtimePlot.syncWrite", "同步写", "SyncWrite"},
    Entry{"realtimePlot.asyncWrite", "异步写", "RegWrite"},
    Entry{"realtimePlot.torqueOutput", "扭矩输出", "Torque"},
    Entry{"realtimePlot.acceleration", "加速度", "Accel"},
    Entry{"realtimePlot.target", "目标", "Target"},
    Entry{"realtimePlot.time", "时间", "Time"},
    Entry{"realtimePlot.setMiddle", "设为中位", "As Center"},
    Entry{"realtimePlot.asyncExecute", "异步执行", "Action"},
    Entry{"realtimePlot.apply", "设置", "Apply"},
    Entry{"realtimePlot.autoScan", "自动扫描", "Auto Sweep"},
    Entry{"realtimePlot.autoStep", "自动步进", "Step Mode"},
    Entry{"realtimePlot.start", "起始", "Start"},
    Entry{"realtimePlot.end", "结束", "End"},
    Entry{"realtimePlot.delay", "延时(ms)", "Interval (ms)"},
    Entry{"realtimePlot.step", "步距", "Step"},
    Entry{"realtimePlot.startScan", "开始扫描", "Start"},
    Entry{"realtimePlot.stopScan", "停止扫描", "Stop"},
    Entry{"realtimePlot.startStep", "开始步进", "Start"},
    Entry{"realtimePlot.stopStep", "停止步进", "Stop"},
    Entry{"realtimePlot.servoFeedback", "舵机反馈", "Feedback"},
    Entry{"realtimePlot.moving", "移动", "Moving"},
    Entry{"realtimePlot.status", "状态", "Status"},
    Entry{"realtimePlot.statusVoltageAbnormal", "电压异常", "Voltage Fault"},
    Entry{"realtimePlot.statusSensorAbnormal", "传感器异常", "Sensor Fault"},
    Entry{"realtimePlot.statusTemperatureAbnormal", "温度异常", "Overtemperature"},
    Entry{"realtimePlot.statusCurrentAbnormal", "电流异常", "Overcurrent"},
    Entry{"realtimePlot.statusAngleAbnormal", "角度异常", "Angle Fault"},
    Entry{"realtimePlot.statusNvsAbnormal", "NVS异常", "NVS Fault"},
    // Firmware page: servo list, file card, log and result dialog
    Entry{"firmwareUpgrade.servoList", "舵机列表", "Servos"},
    Entry{"firmwareUpgrade.scanServos", "扫描舵机", "Scan"},
    Entry{"firmwareUpgrade.cancelScan", "取消扫描", "Cancel"},
    Entry{"firmwareUpgrade.scanning", "正在扫描ID", "Scanning ID"},
    Entry{"firmwareUpgrade.found", "已发现", "Found"},
    Entry{"firmwareUpgrade.servosCount", "个舵机", "servos"},
    Entry{"firmwareUpgrade.model", "型号", "Model"},
    Entry{"firmwareUpgrade.currentVersion", "当前版本", "Current"},
    Entry{"common.error", "错误", "Error"},
    Entry{"firmwareUpgrade.batch.selectAll", "全选", "Select all"},
    Entry{"firmwareUpgrade.batch.selected", "已选 {count} 台", "{count} selected"},
    Entry{"firmwareUpgrade.firmwareFile", "固件文件", "Firmware File"},
    Entry{"firmwareUpgrade.clickOrDrag", "点击选择固件文件或拖拽文件到此处", "Click or drag firmware file here"},
    Entry{"firmwareUpgrade.supportedFormat", "支持 .sfw 格式固件文件", "Supports .sfw files"},
    Entry{"firmwareUpgrade.forceColdStartHint", "请先点击“{start}”，再给舵机断电并重新上电（冷启动）。", "Click \"{start}\" first, then power the servo off and back on (cold start)."},
    Entry{"firmwareUpgrade.eraseNVS", "擦除NVS", "Factory Reset"},
    Entry{"firmwareUpgrade.startUpgrade", "开始升级", "Update"},
    Entry{"firmwareUpgrade.cancelUpgrade", "取消升级", "Cancel"},
    Entry{"firmwareUpgrade.modeNoticeTitle", "更新方式提示", "Update Mode"},
    Entry{"firmwareUpgrade.upgradeLog", "升级日志", "Log"},
    Entry{"firmwareUpgrade.clearLog", "清空日志", "Clear"},
    Entry{"firmwareUpgrade.batch.resultTitle", "固件更新结果", "Firmware Update Results"},
    Entry{"firmwareUpgrade.batch.success", "更新成功", "Updated"},
    Entry{"firmwareUpgrade.batch.failed", "更新失败", "Failed"},
    Entry{"firmwareUpgrade.batch.skipped", "未执行", "Skipped"},
    Entry{"common.ok", "确定", "OK"},
    Entry{"firmwareUpgrade.messages.dropSingleFile", "请一次只拖入一个 .sfw 固件文件。", "Drop one .sfw firmware file at a time."},

    // Settings
    Entry{"settings.restoreDefaults", "恢复默认", "Restore Defaults"},
    Entry{"settings.systemInfo", "系统信息", "System Info"},
    Entry{"settings.appVersion", "软件版本", "Version"},
    Entry{"settings.buildTime", "构建时间", "Build"},
    Entry{"settings.os", "操作系统", "OS"},
    Entry{"settings.runtime", "运行时间", "Runtime"},
    Entry{"settings.interfaceSettings", "界面设置", "Interface"},
    Entry{"settings.language", "语言", "Language"},
    Entry{"settings.languageZhCN", "简体中文", "简体中文"},
    Entry{"settings.languageEnUS", "English", "English"},
    Entry{"settings.chartOptimization", "曲线优化", "Visualization"},
    Entry{"settings.lineWidth", "线条宽度", "Line Width"},
    Entry{"settings.dataSmoothing", "数据平滑", "Smoothing"},
    Entry{"settings.smoothingFactor", "平滑因子", "Factor"},
    Entry{"settings.dataManagement", "数据管理", "Update Rate"},
    Entry{"settings.servoManagementFreq", "舵机管理更新频率", "Dashboard Refresh"},
    Entry{"settings.servoDebugFreq", "舵机调试更新频率", "Monitor Sample Rate"},
    Entry{"settings.parameterConfigFreq", "参数配置更新频率", "Config Refresh"},
    Entry{"settings.messages.restoreSuccess", "已恢复默认设置", "Settings restored to defaults"},
};

// A key written twice would silently lose its second texts: refuse it when building.
constexpr bool keysAreUnique() {
  // Runs only at compile time, from the static_assert below. n rows cost n(n−1)/2 comparisons, for
  // example 44,850 for 300 rows, which the compiler's constexpr step limits must allow as the
  // table grows.
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    // Starting at i + 1 compares each unordered pair once and never compares a row with itself,
    // which would always match.
    for (std::size_t j = i + 1; j < kEntries.size(); ++j) {
      // The first repeated key ends the scan. Only keys are compared, so two keys may share the
      // same texts, as the navigation and servo card rows do.
      if (std::string_view(kEntries[i].key) == std::string_view(kEntries[j].key)) return false;
    }
  }
  // Reached only when no two keys matched, including the trivial case of an empty or single-row
  // table.
  return true;
}
// Turns a repeated key into a build error instead of a runtime surprise. This matters because
// column() fills the map with emplace, which keeps the first row for a key and drops any later one
// without a sign.
static_assert(keysAreUnique(), "a text key is in the table twice");

// Builds the key-to-text map for one language: false picks the zh column, true the en column.
// Called once per language, from the static initializers in zhCn and enUs.
std::unordered_map<std::string_view, std::string_view> column(bool english) {
  // Both keys and values are views into kEntries, so the map copies no characters. It depends on
  // the table living for the whole program, which its static storage gives.
  std::unordered_map<std::string_view, std::string_view> texts;
  // Reserving one slot per row up front means the fill loop below never triggers a rehash.
  texts.reserve(kEntries.size());
  // The ternary is evaluated per row. With the static_assert above holding, every emplace inserts,
  // so the map ends with exactly kEntries.size() entries.
  for (const auto& entry : kEntries) texts.emplace(entry.key, english ? entry.en : entry.zh);
  // The local is returned by value, so the map is moved or elided into the Lookup's constructor
  // argument rather than copied element by element.
  return texts;
}

}  // namespace

namespace detail {

// Finds the key's text, copies it into a std::string, and then, for each name in values, replaces
// every "{name}" with that value's text. A placeholder with no matching value is left verbatim,
// braces included. A value whose name appears nowhere in the text changes nothing.
std::string Lookup::tr(std::string_view key, const TextValues& values) const {
  // The map's key type is std::string_view, so looking up a string_view key needs no conversion or
  // allocation.
  const auto found = _texts.find(key);
  // On a miss the key itself becomes the text, and placeholder filling still runs on it. For
  // example, tr("x.y", {}) returns "x.y".
  std::string text(found == _texts.end() ? key : found->second);
  // Placeholders are filled name by name, in the order that iterating values yields them. A value
  // containing "{other}" is expanded only if "other" is handled after it.
  for (const auto& [name, value] : values) {
    // Builds the literal search pattern. For example, the name "baudRate" gives "{baudRate}",
    // which matches the table's placeholder text exactly, case included.
    const std::string placeholder = "{" + name + "}";
    // Replaced on the growing result: a value that holds a later placeholder is filled in too.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.text().size())) {
      // After a replacement, the next search starts just past the inserted value rather than at
      // its start. Trace "{id}/{id}" with id "7": the first match at 0 gives "7/{id}" and the
      // search resumes at 1. It finds the match at 2, giving "7/7", and the search from 3 returns
      // npos. Because of this skip, a value that itself contains "{id}" is not expanded again and
      // cannot loop forever.
      text.replace(at, placeholder.size(), value.text());
    }
  }
  // Always a fresh string owned by the caller, never a view into the table, even when nothing was
  // replaced.
  return text;
}

}  // namespace detail

// Built on the first call and reused after that. C++ guarantees that a function-local static's
// initializer runs only once, even if several threads make the first call at the same time. It
// lives until program exit, so callers may keep the returned reference.
const detail::Lookup& AppStrings::zhCn() {
  // column(false) selects the zh field of every row.
  static const detail::Lookup table(column(false));
  return table;
}

// The English counterpart of zhCn, with the same one-time construction and the same lifetime. Its
// map is built only if English is ever requested.
const detail::Lookup& AppStrings::enUs() {
  // column(true) selects the en field of every row.
  static const detail::Lookup table(column(true));
  return table;
}

// Only the exact, case-sensitive string "en-US" selects English. Anything else, such as "en",
// "en-GB", "EN-US" or an empty string, falls through to the Chinese table, so Chinese is the
// default.
const detail::Lookup& AppStrings::forLocale(std::string_view locale) {
  return locale == "en-US" ? enUs() : zhCn();
}

}  // namespace corvantis::i18n
