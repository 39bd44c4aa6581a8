<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindowApp</name>
    <message>
        <source>节点配置</source>
        <translation>Node configuration</translation>
    </message>
    <message>
        <source>控制设置</source>
        <translation>Motor control</translation>
    </message>
    <message>
        <source>离线编程</source>
        <translation>Offline programming</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial settings</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>串口已连接。</source>
        <translation>The serial port is already connected.</translation>
    </message>
    <message>
        <source>串口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>校验:</source>
        <translation>Parity:</translation>
    </message>
    <message>
        <source>数据位:</source>
        <translation>Data bits:</translation>
    </message>
    <message>
        <source>停止位:</source>
        <translation>Stop bits:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>串口已连接</source>
        <translation>Serial port connected</translation>
    </message>
    <message>
        <source>串口已断开</source>
        <translation>Serial port disconnected</translation>
    </message>
    <message>
        <source>请先连接串口.</source>
        <translation>Please connect the serial port first.</translation>
    </message>
    <message>
        <source>提示：双击此窗口空白处取消扫描</source>
        <translation>Tip: double-click an empty area of this window to cancel the scan</translation>
    </message>
    <message>
        <source>正在扫描站点 {index}</source>
        <translation>Scanning station {index}</translation>
    </message>
    <message>
        <source>正在扫描站点 {index}...</source>
        <translation>Scanning station {index}...</translation>
    </message>
    <message>
        <source>扫描已停止.</source>
        <translation>Scan stopped.</translation>
    </message>
    <message>
        <source>用户取消了扫描.</source>
        <translation>Scan cancelled by the user.</translation>
    </message>
    <message>
        <source>发现{count}个站点.</source>
        <translation>Stations found: {count}.</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
</context>
<context>
    <name>NodeConfigWindow</name>
    <message>
        <source>设备信息</source>
        <translation>Device information</translation>
    </message>
    <message>
        <source>站点号:</source>
        <translation>Station:</translation>
    </message>
    <message>
        <source>版本:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>版本时间:</source>
        <translation>Version date:</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
</context>
<context>
    <name>OfflineProgramWindow</name>
    <message>
        <source>文件头不匹配，可能不是有效的cmds文件。</source>
        <translation>The file header does not match; this may not be a valid command set file.</translation>
    </message>
</context>
</TS>
