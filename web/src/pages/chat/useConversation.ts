// The state and actions of the chat page: the routed conversation loaded and
// kept on screen, the model choice, the composer's text and attachments, and
// the requests that write replies into the conversation.
import { useCallback, useEffect, useRef, useState } from "react";
import { useParams } from "react-router";
import { apiGetChat } from "../../api";
import { useChatStore, useModelStore } from "../../stores";
import { supportsImage } from "../../helpers/modelFacts";
import { failureText } from "../../stores/failureText";
import { chatText } from "../../strings";
import { useAttachments } from "./attachments";
import { sharingMessages } from "./localMessages";
import { mergeStreamingReply } from "./mergeStreamingReply";
import { storedChat } from "./storedChat";
import { useChatOnScreen } from "./useChatOnScreen";
import { useModelChoice } from "./useModelChoice";
import { useReplyFollower } from "./useReplyFollower";
import { useReplyRequests } from "./useReplyRequests";

export function useConversation() {
  const { chatId } = useParams<{ chatId: string }>();
  const routedChat = useChatStore((state) =>
    chatId === undefined ? undefined : state.chats.find((chat) => chat.id === chatId),
  );
  const routedStreaming = useChatStore(
    (state) => chatId !== undefined && state.streamingChatIds[chatId] === true,
  );
  const upsert = useChatStore((state) => state.upsert);
  const modelsLoaded = useModelStore((state) => state.loaded);
  const modelError = useModelStore((state) => state.error);

  const { models, selectedModelId, selectedModel, anyInstalled, choose } = useModelChoice();
  const screen = useChatOnScreen();
  const { put: putOnScreen } = screen;
  const [inputText, setInputText] = useState("");
  const [sendingChatId, setSendingChatId] = useState<string | null>(null);
  const [chatError, setChatError] = useState<string | null>(null);
  const [contextNotice, setContextNotice] = useState<string | null>(null);
  const justCreatedChatId = useRef<string | null>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);

  const currentChat = screen.chat;
  const activeChatId = chatId ?? currentChat?.id ?? null;
  const busy = activeChatId !== null && (routedStreaming || sendingChatId === activeChatId);

  const attachments = useAttachments({
    selectedModel,
    busy,
    chatId: currentChat?.id ?? null,
    setChatError,
  });
  const { dropImages } = attachments;

  const selectModel = useCallback(
    (modelId: string) => {
      choose(modelId);
      const model = useModelStore.getState().models.find((m) => m.id === modelId);
      if (!supportsImage(model)) dropImages();
      setChatError(null);
    },
    [choose, dropImages],
  );

  // A stored choice that is not installed gives way to the first installed
  // model; a list that could not be loaded says nothing about it.
  useEffect(() => {
    if (!modelsLoaded) return;
    if (models.some((model) => model.installed && model.id === selectedModelId)) return;
    selectModel(models.find((model) => model.installed)?.id ?? "");
  }, [models, modelsLoaded, selectedModelId, selectModel]);

  // A new route: load its conversation.
  useEffect(() => {
    if (chatId !== undefined && chatId === justCreatedChatId.current) {
      // This page has just made the conversation and shows it already.
      justCreatedChatId.current = null;
      setChatError(null);
      return;
    }
    setChatError(null);
    setContextNotice(null);
    if (chatId === undefined) {
      putOnScreen(null);
      return;
    }
    putOnScreen(storedChat(chatId) ?? null);
    let routed = true;
    apiGetChat(chatId).then(
      (fresh) => {
        if (!routed) return;
        const answer = sharingMessages(storedChat(chatId), fresh);
        if (useChatStore.getState().streamingChatIds[chatId]) {
          const local = storedChat(chatId);
          if (local === undefined) return;
          const merged = mergeStreamingReply(local, answer);
          upsert(merged);
          putOnScreen(merged);
        } else {
          putOnScreen(answer);
          upsert(answer);
        }
      },
      (failure: unknown) => {
        if (routed) setChatError(failureText(failure));
      },
    );
    return () => {
      routed = false;
    };
  }, [chatId, putOnScreen, upsert]);

  // Whatever changes the store's copy of the routed conversation shows here.
  useEffect(() => {
    if (routedChat !== undefined) putOnScreen(routedChat);
  }, [routedChat, putOnScreen]);

  useReplyFollower(chatId, routedStreaming);

  const requests = useReplyRequests({
    screen,
    attachments,
    setSendingChatId,
    setChatError,
    setContextNotice,
    justCreatedChatId,
  });

  async function send() {
    const text = inputText.trim();
    const pending = attachments.pendingAttachments;
    if ((text === "" && pending.length === 0) || busy || requests.creatingChat) return;
    if (selectedModel === null) {
      setChatError(chatText.needModel);
      return;
    }
    if (pending.some((a) => a.kind === "image") && !selectedModel.vision_installed) {
      setChatError(chatText.needVision);
      return;
    }
    setInputText("");
    const givenBack = await requests.send(text, selectedModel);
    if (givenBack) setInputText((typed) => (typed === "" ? text : `${text}\n${typed}`));
    textArea.current?.focus();
  }

  function regenerate() {
    if (busy || selectedModelId === "") return;
    void requests.regenerate(selectedModelId);
  }

  // The message list is memoised: it gets one callback for the page's life.
  const regenerateRef = useRef(regenerate);
  regenerateRef.current = regenerate;
  const onRegenerate = useCallback(() => regenerateRef.current(), []);

  const messages = currentChat?.messages;
  const lastMessage = messages?.at(-1);
  return {
    chatId,
    messages,
    busy,
    /** The waiting indicator: busy, and no piece of the reply has come yet. */
    showWaiting:
      busy &&
      (requests.waitingForReply ||
        (lastMessage?.role === "assistant" &&
          lastMessage.content === "" &&
          (lastMessage.thinking ?? "") === "")),
    statusText: requests.statusText,
    anyInstalled,
    selectedModelId,
    selectedModel,
    selectModel,
    inputText,
    setInputText,
    canSend:
      (inputText.trim() !== "" || attachments.pendingAttachments.length > 0) &&
      selectedModel !== null,
    /** The page's own failure, else the model list's. */
    errorLine: chatError ?? modelError,
    contextNotice,
    attachments,
    textArea,
    send,
    stop: () => requests.stop(chatId),
    onRegenerate,
  };
}
