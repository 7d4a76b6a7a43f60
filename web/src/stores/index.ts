export { useChatStore } from "./chatStore";
export type { ChatStore } from "./chatStore";
export { useModelStore } from "./modelStore";
export type { ModelStore } from "./modelStore";
export { useModelList } from "./useModelList";
