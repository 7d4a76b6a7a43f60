// Every text the user sees, in one place; the code and the tests import it.
// Texts that carry a value are functions, so that a test compares the whole
// sentence the user reads.

export const appText = {
  productName: "Kesto",
  documentTitle: "Kesto · 放心问，只在本机答",
  slogan: "放心问，只在本机答。",
  versionPrefix: "v",
  /** The version the about row shows when the desktop program cannot tell. */
  defaultAppVersion: "0.1.0",
  missingValue: "—",
  separator: " · ",
} as const;

export const runtimeText = {
  connectFailed: "无法连接本地服务，请退出Kesto后重新打开",
  status: (status: number) => `本地运行时返回 ${status}`,
  authFailed: "本地服务认证失败，请重新启动Kesto",
  startFailed: "本地服务启动失败，请退出Kesto后重新打开",
  downloadStreamMissing: "下载流不可用",
  answerStreamMissing: "生成流不可用",
  modelDownloadFailed: "模型下载失败",
  visionDownloadFailed: "图片识别组件下载失败",
} as const;

export const storeText = {
  anotherModel: "另一个模型",
  modelDownloadBusy: (runningName: string) =>
    `${runningName} 正在下载，请完成或取消后再下载其他模型`,
  visionDownloadBusy: (runningName: string) =>
    `${runningName} 正在下载，请完成或取消后再下载图片识别组件`,
} as const;

export const frameText = {
  newChat: "新建会话",
  recentChats: "最近会话",
  noChats: "还没有会话",
  models: " 模型",
  settings: " 设置",
  untitledChat: "新会话",
  chatActions: "会话操作",
  chatActionsLabel: (title: string) => `${title}的会话操作`,
  rename: " 重命名",
  remove: " 删除",
  close: "关闭",
  renameHeading: "重命名会话",
  renameLine: "设置一个容易识别的本地会话名称。",
  cancel: "取消",
  save: "保存",
  saving: "保存中…",
  deleteHeading: "删除会话？",
  deleteQuestion: (title: string) => `“${title}”及其中的本地消息将被永久删除。`,
  deleteConfirm: "删除",
  deleting: "删除中…",
} as const;

export const timeText = {
  justNow: "刚刚",
  minutes: (n: number) => `${n} 分钟`,
  hours: (n: number) => `${n} 小时`,
  days: (n: number) => `${n} 天`,
} as const;

export const chatText = {
  localStatus: " 本地推理",
  privateNote: "数据不离开这台电脑",
  userRole: "你",
  assistantAlt: "Kesto",
  copy: "复制",
  regenerate: "重新生成",
  welcomeHeading: "有什么想问的？",
  welcomeLine: "对话在你的电脑上完成，不上传云端。",
  chooseOfflineModel: "选择一个离线模型",
  scrollLatest: "回到最新消息",
  noModelHint: "请先下载一个本地模型，然后再开始对话",
  noSelectionHint: "请先选择一个已下载的本地模型",
  needModel: "请先下载并选择一个本地模型",
  needVision: "请先下载当前模型的图片识别组件",
  statusLoadingModel: "正在本机加载模型",
  statusPreparingAttachments: "正在准备本地附件",
  statusArrangingAttachments: (count: number) => `正在整理 ${count} 个本地附件`,
  statusAnalysingAttachments: "正在由本地模型分析附件",
  generationFailed: "生成失败",
  contextShortenedLatest: "本次附件内容已截取",
  contextDroppedMessages: (count: number) => `已省略较早的 ${count} 条消息`,
  contextNotice: (firstPart: string, contextK: number) =>
    `${firstPart}，以适配当前 ${contextK}K 上下文。可到设置调整上下文大小。`,
  goToSettings: "去设置",
  inputPlaceholder: "输入问题…",
  inputPlaceholderNoModel: "请先从下方选择或下载一个模型",
  stop: "停止生成",
  send: "发送",
  composerNote: "本地运行，安心使用 · 请核对重要信息",
  reasoningActive: "正在思考",
  reasoningDone: "思考过程",
  reasoningView: "查看详情",
  reasoningHide: "收起",
} as const;

export const markdownText = {
  copyCode: "复制代码",
} as const;

export const pickerText = {
  chooseModel: "选择模型",
  heading: "选择本地模型",
  headingNote: "模型只在这台电脑上运行",
  installed: "已安装",
  downloadable: "可下载",
  downloadableSize: (size: string, memory: string) => `${size} · 建议 ${memory} 内存`,
  cancelDownload: "取消下载",
  percent: (n: number) => `${n}%`,
  download: " 下载",
  manageAll: " 管理全部模型",
} as const;

export const modelsText = {
  heading: "离线模型",
  line: "精选少量稳定模型，覆盖低、中、高配置；下载后无需联网即可对话。",
  catalogCount: (n: number) => `${n} 款精选`,
  filtersLabel: "按内存筛选模型",
  filterAll: "全部推荐",
  filterInstalled: "已安装",
  filter8: "8GB",
  filter16: "16GB",
  filter24: "24GB",
  filter32: "32GB+",
  empty: "这个筛选条件下暂无模型",
  privacy: " 下载文件经过 SHA-256 完整性校验；模型推理和会话数据均保留在本机。",
  installedBadge: " 已安装",
  fullDownload: "完整下载",
  suggestedMemory: "建议内存",
  defaultContext: "默认上下文",
  contextK: (k: number) => `${k}K`,
  downloading: "正在下载",
  percent: (n: number) => `${n}%`,
  completedOfTotal: (completed: string, total: string) => `${completed} / ${total}`,
  speed: (perSecond: string) => `${perSecond}/s`,
  connecting: "正在连接…",
  cancel: " 取消",
  visionIncomplete: "文字可用，图片能力尚未完整安装",
  completeVision: (size: string) => ` 补全图片能力 ${size}`,
  deleteModel: "删除模型",
  selectableInChat: " 可在聊天中选择",
  download: (size: string) => ` 下载 ${size}`,
  confirmDelete: (name: string) => `删除 ${name}？之后可以重新下载。`,
} as const;

export const byteUnits = {
  bytes: " B",
  kilobytes: " KB",
  megabytes: " MB",
  gigabytes: " GB",
} as const;

export const settingsText = {
  heading: "设置",
  runtimeHeading: "本地运行时",
  runtimeReady: "运行正常",
  runtimeDown: "未连接",
  engineReady: "llama.cpp 推理引擎已就绪",
  waitingForRuntime: "正在等待本地运行时",
  contextHeading: "推理上下文",
  contextSize: "上下文大小",
  contextLine: "更大可容纳更长会话和附件，但会增加内存占用；修改后下一次对话自动重新加载模型。",
  contextOption: (k: number) => `${k}K`,
  readFailed: "无法读取本地推理设置",
  saveFailed: "保存本地设置失败",
  dataHeading: "数据与联网",
  staysLocal: "始终留在本机",
  staysLocalLine: "问题、回复、会话历史和模型推理",
} as const;

export const attachmentText = {
  tooMany: (max: number) => `一次最多添加 ${max} 个附件`,
  fileTooLarge: "单个本地文件不能超过 20 MB",
  totalTooLarge: "附件总大小不能超过 40 MB",
  imageFormat: "图片仅支持 PNG、JPEG、WebP 或 GIF",
  modelLacksImages: "当前模型不支持图片，请切换支持图片的模型",
  visionMissing: (modelName: string) => `请先在「离线模型」中补全 ${modelName} 的图片能力`,
  unsupportedFormat: "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件",
  readFailed: "读取附件失败",
  enlargeImage: "放大查看图片",
  image: "图片",
  localFile: "本地文件",
  remove: "移除附件",
  removeLabel: (name: string) => `移除 ${name}`,
  textPreview: "查看内容片段（仅本机，前 12KB）",
  reading: "正在读取本地文件",
  readingNote: "文件只在本机处理，请稍候…",
  addTitle: "添加本地文件（仅在本机处理）",
  addLabel: "添加本地文件",
  readingShort: "读取中…",
  add: "添加文件",
  viewStored: "查看本地图片",
  previewLabel: (name: string) => `${name} 图片预览`,
  closePreview: "关闭图片预览",
} as const;

export const updateText = {
  heading: (version: string) => `Kesto ${version} 已就绪`,
  line: "更新包含性能和稳定性改进。",
  installing: (percent: number) => `正在下载并校验… ${percent}%`,
  skip: "跳过此版本",
  install: "更新并重启",
  /** The download, the check of the package or the install failed; the updater's words follow. */
  installFailed: (reason: string) => (reason === "" ? "更新失败" : `更新失败：${reason}`),
} as const;
