<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindowApp</name>
    <message>
        <source>未写入的更改</source>
        <translation>Unsaved changes</translation>
    </message>
    <message>
        <source>{old} 的轴参数有更改尚未写入节点。切换到{new} 会清空这些字段。</source>
        <translation>{old}'s axis parameters have changes not yet written to the node. Switching to {new} empties these fields.</translation>
    </message>
    <message>
        <source>写入{old} 后切换</source>
        <translation>Write to {old}, then switch</translation>
    </message>
    <message>
        <source>放弃更改</source>
        <translation>Discard changes</translation>
    </message>
    <message>
        <source>留在{old}</source>
        <translation>Stay on {old}</translation>
    </message>
    <message>
        <source>全部停止（{shortcut}）</source>
        <translation>Stop all ({shortcut})</translation>
    </message>
    <message>
        <source>站点列表</source>
        <translation>Station list</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>任务进行中</source>
        <translation>Task running</translation>
    </message>
    <message>
        <source>任务仍在使用串口：{tasks}。
停止后，节点只保留已经写入的部分；日志会写明保留了什么。</source>
        <translation>A task is still using the serial line: {tasks}.
Stopped, the node keeps only what was written so far; the log says what it holds.</translation>
    </message>
    <message>
        <source>停止并退出</source>
        <translation>Stop and quit</translation>
    </message>
    <message>
        <source>继续运行</source>
        <translation>Keep running</translation>
    </message>
    <message>
        <source>正在停止任务…</source>
        <translation>Stopping the tasks…</translation>
    </message>
    <message>
        <source>任务在 {seconds} 秒内没有结束：{tasks}</source>
        <translation>The tasks did not end within {seconds} s: {tasks}</translation>
    </message>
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
        <source>站点 {index}：回复无法识别。</source>
        <translation>Station {index}: unreadable reply.</translation>
    </message>
    <message>
        <source>站点 {index}：标识只来了一次，再次询问时没有相同的回复，未列出。</source>
        <translation>Station {index}: an identification came once but not the same when asked again; not listed.</translation>
    </message>
    <message>
        <source>站点 {index}：与站点 {other} 的标识相同（同一固件的两个节点，或一个节点替两个地址回复）。</source>
        <translation>Station {index}: the same identification as station {other} (two nodes of one firmware, or one node answering for both).</translation>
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
    <message>
        <source>显示时间</source>
        <translation>Show times</translation>
    </message>
    <message>
        <source>隐藏状态轮询</source>
        <translation>Hide status polls</translation>
    </message>
    <message>
        <source>保存日志…</source>
        <translation>Save log…</translation>
    </message>
    <message>
        <source>等待当前操作结束…</source>
        <translation>Waiting for the current operation to finish…</translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>not set</translation>
    </message>
    <message>
        <source>未选择站点</source>
        <translation>No station selected</translation>
    </message>
    <message>
        <source>站点 {index}: {product}</source>
        <translation>Station {index}: {product}</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>连接已丢失</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>连接已丢失：{reason}</source>
        <translation>Connection lost: {reason}</translation>
    </message>
    <message>
        <source>未选择串口：请先在“串口设置”中选择一个串口。</source>
        <translation>No serial port chosen: choose one under Serial settings first.</translation>
    </message>
    <message>
        <source>无法打开 {port}：设备不存在；适配器是否已插好？</source>
        <translation>Could not open {port}: no such device; is the adapter plugged in?</translation>
    </message>
    <message>
        <source>无法打开 {port}：没有权限；当前用户是否在 dialout 组中？</source>
        <translation>Could not open {port}: permission denied; is the user in the dialout group?</translation>
    </message>
    <message>
        <source>无法打开 {port}：它正被另一个程序使用。</source>
        <translation>Could not open {port}: it is in use by another program.</translation>
    </message>
    <message>
        <source>无法打开 {port}：{reason}</source>
        <translation>Could not open {port}: {reason}</translation>
    </message>
    <message>
        <source>操作失败：{reason}</source>
        <translation>Failed: {reason}</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>unknown failure</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop all</translation>
    </message>
    <message>
        <source>日志将显示在这里...</source>
        <translation>Logs will be displayed here...</translation>
    </message>
    <message>
        <source>未检测到串口。</source>
        <translation>No serial ports detected.</translation>
    </message>
    <message>
        <source>等待适配器 {adapter} 重新出现…</source>
        <translation>Waiting for the adapter {adapter} to come back…</translation>
    </message>
    <message>
        <source>等待服务器 {server} 重新接受连接…</source>
        <translation>Waiting for the server {server} to take a connection again…</translation>
    </message>
    <message>
        <source>正在重新连接服务器 {server}</source>
        <translation>Reconnecting to the server {server}</translation>
    </message>
    <message>
        <source>往返 {ms} ms</source>
        <translation>round trip {ms} ms</translation>
    </message>
    <message>
        <source>已停止等待适配器。</source>
        <translation>Stopped waiting for the adapter.</translation>
    </message>
    <message>
        <source>适配器已在 {path} 出现：正在重新连接</source>
        <translation>Adapter back at {path}: reconnecting</translation>
    </message>
    <message>
        <source>重新连接失败（{seconds} 秒后再试）：{reason}</source>
        <translation>Reconnect failed (next try in {seconds} s): {reason}</translation>
    </message>
    <message>
        <source>全波特率扫描</source>
        <translation>All-baud scan</translation>
    </message>
    <message>
        <source>内存中保留的行数…</source>
        <translation>Lines kept in memory…</translation>
    </message>
    <message>
        <source>移出内存的行写入文件</source>
        <translation>Write lines leaving memory to a file</translation>
    </message>
    <message>
        <source>内存中保留的行数</source>
        <translation>Lines kept in memory</translation>
    </message>
    <message>
        <source>通信日志在内存中最多保留的行数（更早的行移出内存）：</source>
        <translation>Most lines the communication log keeps in memory (older lines leave it):</translation>
    </message>
    <message>
        <source>通信日志文件无法写入：{reason}</source>
        <translation>The communication log file cannot be written: {reason}</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>新的串口设置在下次连接时生效：{port}，{baud} 波特。</source>
        <translation>The new serial settings apply at the next connect: {port}, {baud} baud.</translation>
    </message>
    <message>
        <source>{product} 没有 PP、PV 模式和离线编程：只有型号名含“B4”的节点有。</source>
        <translation>{product} has no PP and PV modes and no offline programs: only nodes whose model name contains “B4” have them.</translation>
    </message>
</context>
<context>
    <name>NodeConfigWindow</name>
    <message>
        <source>节点 {node} 没有回复新的波特率 {rate}：串口保持连接；就本工具所知，节点的波特率没有改变。</source>
        <translation>Node {node} did not answer the new baud rate {rate}: the serial line stays connected; as far as this tool knows, the node's baud rate has not changed.</translation>
    </message>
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
    <message>
        <source>设置节点波特率</source>
        <translation>Set the node's baud rate</translation>
    </message>
    <message>
        <source>节点波特率</source>
        <translation>Node baud rate</translation>
    </message>
    <message>
        <source>把节点 {node} 的波特率从 {old} 改为 {new}？
节点保存新的波特率，之后只在 {new} 波特下回复。本工具随后断开串口。</source>
        <translation>Change node {node} from {old} to {new} baud?
The node stores the new rate and from then on answers only at {new} baud. The tool then disconnects.</translation>
    </message>
    <message>
        <source>改为 {new}</source>
        <translation>Change to {new}</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>节点 {node} 现在使用 {new} 波特，串口已断开。</source>
        <translation>Node {node} now uses {new} baud; the serial line is disconnected.</translation>
    </message>
    <message>
        <source>其他节点仍使用 {old} 波特，以 {new} 波特连接后不会再找到它们。</source>
        <translation> The other nodes still use {old} baud: connected at {new} baud, they will not be found.</translation>
    </message>
    <message>
        <source>以 {new} 波特连接</source>
        <translation>Connect at {new} baud</translation>
    </message>
    <message>
        <source>不连接</source>
        <translation>Don't connect</translation>
    </message>
</context>
<context>
    <name>MotorControlWindow</name>
    <message>
        <source>轴参数</source>
        <translation>Axis parameters</translation>
    </message>
    <message>
        <source>编码器位置</source>
        <translation>Encoder position</translation>
    </message>
    <message>
        <source>电磁阀1使能</source>
        <translation>Solenoid 1 enable</translation>
    </message>
    <message>
        <source>电磁阀2使能</source>
        <translation>Solenoid 2 enable</translation>
    </message>
    <message>
        <source>帧</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>端口状态</source>
        <translation>Port status</translation>
    </message>
    <message>
        <source>端口状态：</source>
        <translation>Port status:</translation>
    </message>
    <message>
        <source>上限位1</source>
        <translation>Upper 1</translation>
    </message>
    <message>
        <source>上限位2</source>
        <translation>Upper 2</translation>
    </message>
    <message>
        <source>上限位3</source>
        <translation>Upper 3</translation>
    </message>
    <message>
        <source>上限位4</source>
        <translation>Upper 4</translation>
    </message>
    <message>
        <source>下限位1</source>
        <translation>Lower 1</translation>
    </message>
    <message>
        <source>下限位2</source>
        <translation>Lower 2</translation>
    </message>
    <message>
        <source>下限位3</source>
        <translation>Lower 3</translation>
    </message>
    <message>
        <source>下限位4</source>
        <translation>Lower 4</translation>
    </message>
    <message>
        <source>运行状态：</source>
        <translation>Run status:</translation>
    </message>
    <message>
        <source>轴%1位置</source>
        <translation>Axis %1 position</translation>
    </message>
    <message>
        <source>轴1忙</source>
        <translation>Busy 1</translation>
    </message>
    <message>
        <source>轴2忙</source>
        <translation>Busy 2</translation>
    </message>
    <message>
        <source>轴3忙</source>
        <translation>Busy 3</translation>
    </message>
    <message>
        <source>轴4忙</source>
        <translation>Busy 4</translation>
    </message>
    <message>
        <source>轴5忙</source>
        <translation>Busy 5</translation>
    </message>
    <message>
        <source>状态监控</source>
        <translation>Monitor</translation>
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
        <source>轴5</source>
        <translation>Axis 5</translation>
    </message>
    <message>
        <source>工厂调试</source>
        <translation>Factory debug</translation>
    </message>
    <message>
        <source>电机5使能</source>
        <translation>Motor 5 enable</translation>
    </message>
    <message>
        <source>工作电流比：</source>
        <translation>Work current:</translation>
    </message>
    <message>
        <source>启动速度：</source>
        <translation>Start speed:</translation>
    </message>
    <message>
        <source>空闲电流比：</source>
        <translation>Idle current:</translation>
    </message>
    <message>
        <source>停止速度：</source>
        <translation>Stop speed:</translation>
    </message>
    <message>
        <source>细分：</source>
        <translation>Microstep:</translation>
    </message>
    <message>
        <source>电机位置：</source>
        <translation>Position:</translation>
    </message>
    <message>
        <source>最大速度：</source>
        <translation>Top speed:</translation>
    </message>
    <message>
        <source>加速度因子：</source>
        <translation>Accel.:</translation>
    </message>
    <message>
        <source>编码器比率：</source>
        <translation>Encoder ratio:</translation>
    </message>
    <message>
        <source>重试次数：</source>
        <translation>Retry count:</translation>
    </message>
    <message>
        <source>允许误差：</source>
        <translation>Allowed error:</translation>
    </message>
    <message>
        <source>编码器位置：</source>
        <translation>Encoder:</translation>
    </message>
    <message>
        <source>限位设置：</source>
        <translation>Limit mode:</translation>
    </message>
    <message>
        <source>限位设置</source>
        <translation>Set limit</translation>
    </message>
    <message>
        <source>电机使能</source>
        <translation>Motor enable</translation>
    </message>
    <message>
        <source>限位端口</source>
        <translation>Limit port</translation>
    </message>
    <message>
        <source>限位标志</source>
        <translation>Limit flag</translation>
    </message>
    <message>
        <source>清除限位</source>
        <translation>Clear limit</translation>
    </message>
    <message>
        <source>上升沿，内部上拉</source>
        <translation>Rise, pull-up</translation>
    </message>
    <message>
        <source>上升沿，内部下拉</source>
        <translation>Rise, pull-down</translation>
    </message>
    <message>
        <source>下降沿，内部上拉</source>
        <translation>Fall, pull-up</translation>
    </message>
    <message>
        <source>下降沿，内部下拉</source>
        <translation>Fall, pull-down</translation>
    </message>
    <message>
        <source>1反，2反</source>
        <translation>1 rev, 2 rev</translation>
    </message>
    <message>
        <source>1正，2正</source>
        <translation>1 fwd, 2 fwd</translation>
    </message>
    <message>
        <source>1反，2正</source>
        <translation>1 rev, 2 fwd</translation>
    </message>
    <message>
        <source>1正，2反</source>
        <translation>1 fwd, 2 rev</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>全局控制</source>
        <translation>Global control</translation>
    </message>
    <message>
        <source>电磁阀1设置：</source>
        <translation>Solenoid 1:</translation>
    </message>
    <message>
        <source>电磁阀方向：</source>
        <translation>Direction:</translation>
    </message>
    <message>
        <source>电磁阀2设置：</source>
        <translation>Solenoid 2:</translation>
    </message>
    <message>
        <source>限位使能</source>
        <translation>Limit enable</translation>
    </message>
    <message>
        <source>LED开关</source>
        <translation>LED on</translation>
    </message>
    <message>
        <source>全局限位设置</source>
        <translation>Global limit</translation>
    </message>
    <message>
        <source>编码器编辑使能</source>
        <translation>Edit encoder</translation>
    </message>
    <message>
        <source>读所有参数</source>
        <translation>Read all parameters</translation>
    </message>
    <message>
        <source>写所有轴参数</source>
        <translation>Write axis parameters</translation>
    </message>
    <message>
        <source>写全局参数</source>
        <translation>Write global parameters</translation>
    </message>
    <message>
        <source>掉电保存所有参数</source>
        <translation>Store all parameters</translation>
    </message>
    <message>
        <source>普通模式</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>PP模式</source>
        <translation>PP</translation>
    </message>
    <message>
        <source>PV模式</source>
        <translation>PV</translation>
    </message>
    <message>
        <source>定位模式：</source>
        <translation>Positioning:</translation>
    </message>
    <message>
        <source>绝对</source>
        <translation>Absolute</translation>
    </message>
    <message>
        <source>转动方向：</source>
        <translation>Direction:</translation>
    </message>
    <message>
        <source>正</source>
        <translation>Fwd</translation>
    </message>
    <message>
        <source>反</source>
        <translation>Rev</translation>
    </message>
    <message>
        <source>目标位置：</source>
        <translation>Target:</translation>
    </message>
    <message>
        <source>多轴同动</source>
        <translation>All axes</translation>
    </message>
    <message>
        <source>回零（搭配限位）</source>
        <translation>Home (limit switch)</translation>
    </message>
    <message>
        <source>启动步进</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止步进</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>立即执行</source>
        <translation>At once</translation>
    </message>
    <message>
        <source>选择轴{current_motor}</source>
        <translation>Axis {current_motor} selected</translation>
    </message>
    <message>
        <source>请先选择站点。</source>
        <translation>Please select a station first.</translation>
    </message>
    <message>
        <source>读取节点参数后再写入。</source>
        <translation>Read the node's parameters before writing.</translation>
    </message>
    <message>
        <source>未发送：{field} 的内容“{text}”不是 {min} 到 {max} 之间的整数。</source>
        <translation>Not sent: {field} holds “{text}”, which is not a whole number from {min} to {max}.</translation>
    </message>
    <message>
        <source>未选择节点</source>
        <translation>No node selected</translation>
    </message>
    <message>
        <source>节点 {number}（地址 {address}）</source>
        <translation>Node {number} (address {address})</translation>
    </message>
    <message>
        <source>（参数未读取）</source>
        <translation>(parameters not read)</translation>
    </message>
    <message>
        <source>读电机位置</source>
        <translation>Read motor position</translation>
    </message>
    <message>
        <source>更新速度</source>
        <translation>Update speed</translation>
    </message>
    <message>
        <source>没有已扫描的站点可停止。</source>
        <translation>No scanned station to stop.</translation>
    </message>
    <message>
        <source>未发送：{field} 没有选择。</source>
        <translation>Not sent: nothing is chosen in {field}.</translation>
    </message>
    <message>
        <source>（来自文件 {file}）</source>
        <translation>(from file {file})</translation>
    </message>
    <message>
        <source>正在读取节点参数：未导入。</source>
        <translation>The node's parameters are being read: nothing imported.</translation>
    </message>
    <message>
        <source>参数文件</source>
        <translation>Parameter files</translation>
    </message>
    <message>
        <source>导出参数…</source>
        <translation>Export parameters…</translation>
    </message>
    <message>
        <source>导入参数…</source>
        <translation>Import parameters…</translation>
    </message>
    <message>
        <source>与文件比较…</source>
        <translation>Compare with file…</translation>
    </message>
    <message>
        <source>复制到节点…</source>
        <translation>Copy to nodes…</translation>
    </message>
    <message>
        <source>实时位置</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>位置：</source>
        <translation>Position:</translation>
    </message>
    <message>
        <source>轴%1位置：%2</source>
        <translation>Axis %1 position: %2</translation>
    </message>
    <message>
        <source>轴%1位置：未知</source>
        <translation>Axis %1 position: unknown</translation>
    </message>
    <message>
        <source>拖动以显示或隐藏位置曲线</source>
        <translation>Drag to show or hide the position plot</translation>
    </message>
    <message>
        <source>{node}：已读取 {count} 个轴的参数</source>
        <translation>{node}: parameters of {count} axes read</translation>
    </message>
    <message>
        <source>{node}：已写入 {count} 个轴的参数</source>
        <translation>{node}: parameters of {count} axes written</translation>
    </message>
    <message>
        <source>{node}：已写入全局参数</source>
        <translation>{node}: global parameters written</translation>
    </message>
    <message>
        <source>{node}：所有参数已掉电保存</source>
        <translation>{node}: all parameters stored for power-down</translation>
    </message>
</context>
<context>
    <name>OfflineProgramWindow</name>
    <message>
        <source>离线程序</source>
        <translation>Offline program</translation>
    </message>
    <message>
        <source>轴</source>
        <translation>Axis</translation>
    </message>
    <message>
        <source>离线编程</source>
        <translation>Offline programming</translation>
    </message>
    <message>
        <source>读命令Buffer</source>
        <translation>Read buffer</translation>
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
        <translation>Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Down</translation>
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
        <translation>Run offline</translation>
    </message>
    <message>
        <source>写命令到Buffer</source>
        <translation>Write to buffer</translation>
    </message>
    <message>
        <source>试运行当前命令</source>
        <translation>Test-run current step</translation>
    </message>
    <message>
        <source>写入EEPROM</source>
        <translation>Write to EEPROM</translation>
    </message>
    <message>
        <source>轴1</source>
        <translation>A1</translation>
    </message>
    <message>
        <source>轴2</source>
        <translation>A2</translation>
    </message>
    <message>
        <source>轴3</source>
        <translation>A3</translation>
    </message>
    <message>
        <source>轴4</source>
        <translation>A4</translation>
    </message>
    <message>
        <source>加载命令出错</source>
        <translation>Error loading command</translation>
    </message>
    <message>
        <source>请先选择站点。</source>
        <translation>Please select a station first.</translation>
    </message>
    <message>
        <source>保存文件</source>
        <translation>Save file</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>文件头不匹配，可能不是有效的cmds文件。</source>
        <translation>The file header does not match; this may not be a valid command set file.</translation>
    </message>
    <message>
        <source>写入中</source>
        <translation>Writing</translation>
    </message>
    <message>
        <source>正在写入缓冲区，请稍候...</source>
        <translation>Writing to the buffer, please wait...</translation>
    </message>
    <message>
        <source>没有选中的行：没有可运行的步骤</source>
        <translation>No row is current: there is no step to run</translation>
    </message>
    <message>
        <source>“%1”不是步骤号</source>
        <translation>'%1' is not a step number</translation>
    </message>
    <message>
        <source>数据“%1”不是 %2 到 %3 之间的整数</source>
        <translation>The data entry '%1' is not a whole number from %2 to %3</translation>
    </message>
    <message>
        <source>该行没有数据编辑框</source>
        <translation>The row has no data editor</translation>
    </message>
    <message>
        <source>第 %1 行：%2</source>
        <translation>Row %1: %2</translation>
    </message>
    <message>
        <source>命令不在命令表中</source>
        <translation>its command is not in the catalogue</translation>
    </message>
    <message>
        <source>选项不是命令“%1”的选项</source>
        <translation>its option is not an option of command '%1'</translation>
    </message>
    <message>
        <source>命令“%1”不是一个 ASCII 字符</source>
        <translation>command '%1' is not one ASCII character</translation>
    </message>
    <message>
        <source>选项代码 %1 不在 0 到 255 之间</source>
        <translation>option code %1 is outside 0 to 255</translation>
    </message>
    <message>
        <source>数据 %1 不在 0 到 65535 之间</source>
        <translation>data value %1 is outside 0 to 65535</translation>
    </message>
    <message>
        <source>{node}：已读取缓冲区中的 {count} 步</source>
        <translation>{node}: {count} steps read from the buffer</translation>
    </message>
    <message>
        <source>{node}：已写入 {count} 步到缓冲区（自动运行已关闭）</source>
        <translation>{node}: {count} steps written to the buffer (auto-run is off)</translation>
    </message>
    <message>
        <source>写入缓冲区未完成</source>
        <translation>Buffer write incomplete</translation>
    </message>
    <message>
        <source>程序没有完整写入节点的缓冲区。</source>
        <translation>The program was not written whole to the node's buffer.</translation>
    </message>
    <message>
        <source>重新写入</source>
        <translation>Write again</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>LogView</name>
    <message>
        <source>通讯日志</source>
        <translation>Communication log</translation>
    </message>
    <message>
        <source>查找…</source>
        <translation>Find…</translation>
    </message>
    <message>
        <source>保存日志</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>日志未能保存到 %1：%2</source>
        <translation>The log could not be saved to %1: %2</translation>
    </message>
    <message>
        <source>上一次保存尚未完成</source>
        <translation>the previous save has not finished</translation>
    </message>
</context>
<context>
    <name>PageTasks</name>
    <message>
        <source>已停止：{task}：{why}</source>
        <translation>Stopped: {task}: {why}</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>{task}失败：{why}</source>
        <translation>{task} failed: {why}</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>节点 {number}</source>
        <translation>Node {number}</translation>
    </message>
</context>
<context>
    <name>StatusLight</name>
    <message>
        <source>开</source>
        <translation>on</translation>
    </message>
    <message>
        <source>关</source>
        <translation>off</translation>
    </message>
    <message>
        <source>{light}：{state}</source>
        <translation>{light}: {state}</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
</context>
<context>
    <name>PositionPlot</name>
    <message>
        <source>轴%1</source>
        <translation>Axis %1</translation>
    </message>
</context>
<context>
    <name>ExchangeCounters</name>
    <message>
        <source>已交换 %1 次，无应答 %2 次</source>
        <translation>exchanges: %1, no reply: %2</translation>
    </message>
</context>
<context>
    <name>ParamFileActions</name>
    <message>
        <source>节点 {number}</source>
        <translation>Node {number}</translation>
    </message>
    <message>
        <source>导出参数</source>
        <translation>Export parameters</translation>
    </message>
    <message>
        <source>打开参数文件</source>
        <translation>Open parameter file</translation>
    </message>
    <message>
        <source>导出参数：{node} 未保存到 {path}。</source>
        <translation>Export: {node} not saved to {path}.</translation>
    </message>
    <message>
        <source>导出参数：{node} 的 {count} 个轴已保存到 {path}。</source>
        <translation>Export: {count} axes of {node} saved to {path}.</translation>
    </message>
    <message>
        <source>导入参数失败，字段未改变：{why}</source>
        <translation>Import failed, the fields are unchanged: {why}</translation>
    </message>
    <message>
        <source>导入参数：字段现在是文件 {file} 的值（轴 {axes}），尚未写入{node}。</source>
        <translation>Import: the fields now hold the values of {file} (axes {axes}), not yet written to {node}.</translation>
    </message>
    <message>
        <source>未比较：{why}</source>
        <translation>Not compared: {why}</translation>
    </message>
    <message>
        <source>与文件比较</source>
        <translation>Compare with file</translation>
    </message>
    <message>
        <source>未比较：{node} 的参数没有读到。</source>
        <translation>Not compared: the parameters of {node} were not read.</translation>
    </message>
    <message>
        <source>有</source>
        <translation>present</translation>
    </message>
    <message>
        <source>整个轴</source>
        <translation>Whole axis</translation>
    </message>
    <message>
        <source>节点没有此轴</source>
        <translation>not on the node</translation>
    </message>
    <message>
        <source>文件中没有</source>
        <translation>not in the file</translation>
    </message>
    <message>
        <source>{node} 与文件 {file}</source>
        <translation>{node} and file {file}</translation>
    </message>
    <message>
        <source>与文件比较：{node} 与 {file} 没有差别。</source>
        <translation>Compare: {node} and {file} do not differ.</translation>
    </message>
    <message>
        <source>与文件比较：{node} 与 {file} 有 {count} 处差别。</source>
        <translation>Compare: {node} and {file} differ in {count} place(s).</translation>
    </message>
    <message>
        <source>来源：本页字段（{node}）</source>
        <translation>Source: this page's fields ({node})</translation>
    </message>
    <message>
        <source>本页字段不能写入（见日志）</source>
        <translation>the page's fields cannot be written (see the log)</translation>
    </message>
    <message>
        <source>复制到节点</source>
        <translation>Copy to nodes</translation>
    </message>
    <message>
        <source>没有回复 /{node}?aN，未写入</source>
        <translation>no reply to /{node}?aN; nothing written</translation>
    </message>
    <message>
        <source>轴5未写入：节点的电机5未使能</source>
        <translation>axis 5 not written: motor 5 is off on this node</translation>
    </message>
    <message>
        <source>读回不同：{list}</source>
        <translation>read back different: {list}</translation>
    </message>
    <message>
        <source>可能只写入了一部分</source>
        <translation>may be partly written</translation>
    </message>
    <message>
        <source>复制到节点：{node}：{result}</source>
        <translation>Copy to nodes: {node}: {result}</translation>
    </message>
</context>
<context>
    <name>ParamCompareDialog</name>
    <message>
        <source>与文件比较</source>
        <translation>Compare with file</translation>
    </message>
    <message>
        <source>轴</source>
        <translation>Axis</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>节点的值</source>
        <translation>Node</translation>
    </message>
    <message>
        <source>文件的值</source>
        <translation>File</translation>
    </message>
    <message>
        <source>重试次数和全局参数不能从节点读出，不做比较。</source>
        <translation>Retry counts and global parameters cannot be read from a node and are not compared.</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>没有差别。</source>
        <translation>No differences.</translation>
    </message>
    <message>
        <source>{count} 处差别。</source>
        <translation>{count} difference(s).</translation>
    </message>
</context>
<context>
    <name>CopyToNodesDialog</name>
    <message>
        <source>复制到节点</source>
        <translation>Copy to nodes</translation>
    </message>
    <message>
        <source>勾选要写入的节点（上次扫描找到的），每个节点写入后读回比较。</source>
        <translation>Check the nodes to write (found by the last scan); each is read back and compared after the write.</translation>
    </message>
    <message>
        <source>节点</source>
        <translation>Node</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>节点 {number}：{product}</source>
        <translation>Node {number}: {product}</translation>
    </message>
    <message>
        <source>包括位置计数器</source>
        <translation>Include position counters</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>正在写入…</source>
        <translation>Writing…</translation>
    </message>
    <message>
        <source>已写入，读回一致</source>
        <translation>Written, read back equal</translation>
    </message>
    <message>
        <source>已写入，读回一致（{note}）</source>
        <translation>Written, read back equal ({note})</translation>
    </message>
    <message>
        <source>失败：{why}</source>
        <translation>Failed: {why}</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>已停止：{why}</source>
        <translation>Stopped: {why}</translation>
    </message>
</context>
<context>
    <name>SerialSettingsDialog</name>
    <message>
        <source>串口设置</source>
        <translation>Serial settings</translation>
    </message>
    <message>
        <source>自动重连</source>
        <translation>Reconnect automatically</translation>
    </message>
    <message>
        <source>连接丢失后，同一适配器（按序列号或 by-id 名称识别）重新出现时自动重新连接并扫描。</source>
        <translation>When the line is lost and the same adapter (known by its serial number or by-id name) appears again, connect again and scan.</translation>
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
        <source>描述：{value}</source>
        <translation>Description: {value}</translation>
    </message>
    <message>
        <source>制造商：{value}</source>
        <translation>Maker: {value}</translation>
    </message>
    <message>
        <source>序列号：{value}</source>
        <translation>Serial number: {value}</translation>
    </message>
    <message>
        <source>固定名称：{value}</source>
        <translation>By-id name: {value}</translation>
    </message>
    <message>
        <source>串口已连接：更改在下次连接时生效。</source>
        <translation>The port is connected: changes apply at the next connect.</translation>
    </message>
</context>
<context>
    <name>BaudSearchDialog</name>
    <message>
        <source>全波特率扫描</source>
        <translation>Scan at every baud rate</translation>
    </message>
    <message>
        <source>等待当前操作结束…</source>
        <translation>Waiting for the current operation to end…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>请先连接串口.</source>
        <translation>Please connect the serial port first.</translation>
    </message>
    <message>
        <source>{rate} 波特：{what}</source>
        <translation>{rate} baud: {what}</translation>
    </message>
    <message>
        <source>正在停止…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>正在询问 {rate} 波特下的站点 {index}…</source>
        <translation>Asking station {index} at {rate} baud…</translation>
    </message>
    <message>
        <source>搜索完成：找到 {count} 个站点，串口已回到 {rate} 波特。</source>
        <translation>Search done: {count} station(s) found; the port is back at {rate} baud.</translation>
    </message>
    <message>
        <source>搜索已停止：找到 {count} 个站点，串口已回到 {rate} 波特。</source>
        <translation>Search stopped: {count} station(s) found; the port is back at {rate} baud.</translation>
    </message>
    <message>
        <source>搜索失败：{reason}</source>
        <translation>Search failed: {reason}</translation>
    </message>
    <message>
        <source>未知（两种都试）</source>
        <translation>Unknown (try both)</translation>
    </message>
    <message>
        <source>普通</source>
        <translation>Plain</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Check mode</translation>
    </message>
    <message>
        <source>节点模式：</source>
        <translation>Nodes' mode:</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>尚未开始。</source>
        <translation>Not started.</translation>
    </message>
    <message>
        <source>无节点时约需 {seconds} 秒。</source>
        <translation>About {seconds} s on a line without nodes.</translation>
    </message>
    <message>
        <source>连接的波特率已改变，请重新搜索。</source>
        <translation>The connection's baud rate has changed: search again.</translation>
    </message>
    <message>
        <source>找到的站点</source>
        <translation>Stations found</translation>
    </message>
</context>
<context>
    <name>BaudSearchResults</name>
    <message>
        <source>站点</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>产品</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>当前波特率</source>
        <translation>Current rate</translation>
    </message>
    <message>
        <source>改为当前波特率</source>
        <translation>Set to current rate</translation>
    </message>
    <message>
        <source>正在修改…</source>
        <translation>Changing…</translation>
    </message>
    <message>
        <source>修改失败</source>
        <translation>Change failed</translation>
    </message>
    <message>
        <source>修改后无应答</source>
        <translation>No reply after the change</translation>
    </message>
    <message>
        <source>{action}：站点 {station}，{rate} 波特</source>
        <translation>{action}: station {station}, {rate} baud</translation>
    </message>
</context>
<context>
    <name>LogFindBar</name>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>上一个（Shift+Enter）</source>
        <translation>Previous (Shift+Enter)</translation>
    </message>
    <message>
        <source>下一个（Enter）</source>
        <translation>Next (Enter)</translation>
    </message>
    <message>
        <source>关闭（Esc）</source>
        <translation>Close (Esc)</translation>
    </message>
    <message>
        <source>未找到</source>
        <translation>Not found</translation>
    </message>
</context>
<context>
    <name>LogRows</name>
    <message>
        <source>已从内存移出 {count} 行较早的日志（写入 {file}）</source>
        <translation>Older lines that have left memory: {count} (written to {file})</translation>
    </message>
    <message>
        <source>已从内存移出 {count} 行较早的日志</source>
        <translation>Older lines that have left memory: {count}</translation>
    </message>
</context>
<context>
    <name>StatusMessage</name>
    <message>
        <source>状态消息</source>
        <translation>Status message</translation>
    </message>
</context>
<context>
    <name>StrictIntValidator</name>
    <message>
        <source>{min} 到 {max} 之间的整数</source>
        <translation>a whole number from {min} to {max}</translation>
    </message>
</context>
</TS>
