<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindowApp</name>
    <message>
        <source>节点配置</source>
        <translation>Node Config</translation>
    </message>
    <message>
        <source>控制设置</source>
        <translation>Control Settings</translation>
    </message>
    <message>
        <source>离线编程</source>
        <translation>Offline Programming</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial Settings</translation>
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
        <translation>Serial port is connected.</translation>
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
        <translation>Tip: double-click a blank area of this window to cancel the scan</translation>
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
        <translation>The user cancelled the scan.</translation>
    </message>
    <message>
        <source>发现{count}个站点.</source>
        <translation>Found {count} stations.</translation>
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
        <translation>Device Information</translation>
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
        <translation>Version time:</translation>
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
        <source>离线编程</source>
        <translation>Offline Programming</translation>
    </message>
    <message>
        <source>读命令Buffer</source>
        <translation>Read Buffer</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Option</translation>
    </message>
    <message>
        <source>数据</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>数据范围</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move Down</translation>
    </message>
    <message>
        <source>加载</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>离线执行</source>
        <translation>Run Offline</translation>
    </message>
    <message>
        <source>写命令到Buffer</source>
        <translation>Write to Buffer</translation>
    </message>
    <message>
        <source>试运行当前命令</source>
        <translation>Test Run Step</translation>
    </message>
    <message>
        <source>写入EEPROM</source>
        <translation>Write EEPROM</translation>
    </message>
    <message>
        <source>轴1</source>
        <translation>Axis 1</translation>
    </message>
    <message>
        <source>轴2</source>
        <translation>Axis 2</translation>
    </message>
    <message>
        <source>轴3</source>
        <translation>Axis 3</translation>
    </message>
    <message>
        <source>轴4</source>
        <translation>Axis 4</translation>
    </message>
    <message>
        <source>加载命令出错</source>
        <translation>Error loading command</translation>
    </message>
    <message>
        <source>请先选择站点.</source>
        <translation>Please select a station first.</translation>
    </message>
    <message>
        <source>保存文件</source>
        <translation>Save File</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>文件头不匹配，可能不是有效的cmds文件。</source>
        <translation>File header mismatch: this may not be a valid cmds file.</translation>
    </message>
    <message>
        <source>写入中</source>
        <translation>Writing</translation>
    </message>
    <message>
        <source>正在写入缓冲区，请稍候...</source>
        <translation>Writing to the buffer, please wait...</translation>
    </message>
</context>
</TS>
