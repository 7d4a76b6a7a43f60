import { ShieldCheck } from "lucide-react";
import { useCallback } from "react";
import { useNavigate } from "react-router";
import type { Message } from "../../api";
import { ComposerModelPicker } from "./ComposerModelPicker";
import { chatText } from "../../strings";
import {
  AttachmentPicker,
  ComposerAttachmentList,
  ImageViewer,
  MessageAttachments,
} from "./attachments";
import { Composer } from "./Composer";
import { BlockParserScope } from "./markdown/BlockParserScope";
import { MessageList } from "./MessageList";
import { useConversation } from "./useConversation";
import { useScrollFollow } from "./useScrollFollow";
import { Welcome } from "./Welcome";

/** One conversation, its composer, and the reply streaming into it. */
export function ChatPage() {
  const navigate = useNavigate();
  const conversation = useConversation();
  const { messages, busy, selectedModel, attachments } = conversation;
  const { openImageViewer, openStoredImage } = attachments;
  const scroll = useScrollFollow(conversation.chatId, messages, busy);

  const renderAttachments = useCallback(
    (message: Message) => (
      <MessageAttachments
        message={message}
        onOpenImage={openImageViewer}
        onOpenStored={(messageId, index, name) => void openStoredImage(messageId, index, name)}
      />
    ),
    [openImageViewer, openStoredImage],
  );

  const hint = !conversation.anyInstalled
    ? chatText.noModelHint
    : selectedModel === null
      ? chatText.noSelectionHint
      : null;
  const hasMessages = messages !== undefined && messages.length > 0;

  return (
    <BlockParserScope>
      <section className="chat-page">
        <header className="chat-header">
          <div className="local-status">
            <ShieldCheck size={15} />
            {chatText.localStatus}
          </div>
          <span className="chat-private-note">{chatText.privateNote}</span>
        </header>
        <div
          ref={scroll.list}
          className={hasMessages ? "messages" : "messages empty"}
          onScroll={scroll.onListScroll}
        >
          {hasMessages ? (
            <MessageList
              key={conversation.chatId ?? ""}
              list={scroll.list}
              messages={messages}
              busy={busy}
              onRegenerate={conversation.onRegenerate}
              renderAttachments={renderAttachments}
            />
          ) : (
            <Welcome
              offerModels={!conversation.anyInstalled}
              onChooseModel={() => navigate("/models")}
            />
          )}
          {conversation.showWaiting && (
            <div className="thinking">
              <span />
              <span />
              <span /> {conversation.statusText}
            </div>
          )}
        </div>
        {scroll.showLatestButton && hasMessages && (
          <button type="button" className="scroll-latest-button" onClick={scroll.showLatest}>
            {chatText.scrollLatest}
          </button>
        )}
        <div className="composer-zone">
          {hint !== null && <div className="inline-hint">{hint}</div>}
          {conversation.errorLine !== null && (
            <div className="inline-error">{conversation.errorLine}</div>
          )}
          {conversation.contextNotice !== null && (
            <div className="context-notice">
              <span>{conversation.contextNotice}</span>
              <button type="button" onClick={() => navigate("/settings")}>
                {chatText.goToSettings}
              </button>
            </div>
          )}
          <Composer
            text={conversation.inputText}
            onTextChange={conversation.setInputText}
            placeholder={
              selectedModel !== null ? chatText.inputPlaceholder : chatText.inputPlaceholderNoModel
            }
            busy={busy}
            canSend={conversation.canSend}
            onSend={() => void conversation.send()}
            onStop={conversation.stop}
            textArea={conversation.textArea}
            tools={
              <>
                <ComposerModelPicker
                  selectedId={conversation.selectedModelId}
                  onSelect={conversation.selectModel}
                  disabled={busy}
                />
                {selectedModel !== null && (
                  <AttachmentPicker
                    fileInputRef={attachments.fileInputRef}
                    busy={busy}
                    pickingFile={attachments.pickingFile}
                    onPick={() => void attachments.openAttachmentPicker()}
                    onFileInputChange={attachments.onFileInputChange}
                  />
                )}
              </>
            }
            attachments={
              <ComposerAttachmentList
                attachments={attachments.pendingAttachments}
                pickingFile={attachments.pickingFile}
                onOpenImage={openImageViewer}
                onRemove={attachments.removeAttachment}
              />
            }
          />
          <p className="composer-note">{chatText.composerNote}</p>
          <ImageViewer viewer={attachments.imageViewer} onClose={attachments.closeImageViewer} />
        </div>
      </section>
    </BlockParserScope>
  );
}
