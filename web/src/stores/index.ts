export { useChatStore } from "./chatStore";
export type { ChatStore } from "./chatStore";
export { downloadControllers, useModelStore } from "./modelStore";
export type { ModelStore } from "./modelStore";
