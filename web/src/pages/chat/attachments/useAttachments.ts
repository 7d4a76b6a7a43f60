// The attachment side of the chat page: the pending files of the composer, the
// desktop picker or the browser's file input, the thumbnails' object URLs and
// the image viewer. The state is the chat page's and ends with it.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ChangeEvent, RefObject } from "react";
import { apiGetAttachment, isDesktopShell } from "../../../api";
import type { Model } from "../../../api";
import { useChatStore } from "../../../stores";
import { failureText } from "../../../stores/failureText";
import { isImageFile, refuseNewFiles } from "./attachmentRules";
import { pickLocalAttachment } from "./localPicker";
import { unreferencedUrls } from "./objectUrls";
import type { PendingAttachment } from "./pendingAttachment";
import { readTextPreview } from "./readTextPreview";

export interface ImageViewerState {
  name: string;
  url: string;
  /** The URL was made for the viewer and is released when it closes. */
  revokeOnClose: boolean;
}

export interface AttachmentContext {
  /** The selected model: installed, or none. */
  selectedModel: Model | null;
  busy: boolean;
  /** The id of the conversation on screen, or none. */
  chatId: string | null;
  setChatError(text: string | null): void;
}

export interface Attachments {
  pendingAttachments: PendingAttachment[];
  pickingFile: boolean;
  imageViewer: ImageViewerState | null;
  fileInputRef: RefObject<HTMLInputElement | null>;
  onFileInputChange(event: ChangeEvent<HTMLInputElement>): void;
  openAttachmentPicker(): Promise<void>;
  removeAttachment(id: string): void;
  /** Drops the pending images, for a model that cannot read them. */
  dropImages(): void;
  /** Empties the composer for a send; its thumbnails live on in the sent message. */
  takeForSend(): PendingAttachment[];
  /** Puts a send's attachments back, when it failed before its messages were shown. */
  restoreAfterFailedSend(sent: PendingAttachment[]): void;
  /** A send has ended, whichever way. */
  finishSend(sent: PendingAttachment[]): void;
  openImageViewer(name: string, url: string): void;
  openStoredImage(messageId: string, index: number, name: string): Promise<void>;
  closeImageViewer(): void;
}

export function useAttachments(context: AttachmentContext): Attachments {
  const [pendingAttachments, setPending] = useState<PendingAttachment[]>([]);
  const [pickingFile, setPickingFile] = useState(false);
  const [imageViewer, setViewer] = useState<ImageViewerState | null>(null);
  const fileInputRef = useRef<HTMLInputElement | null>(null);

  // Mirrors for callbacks that outlive a draw.
  const latest = useRef(context);
  latest.current = context;
  const pendingRef = useRef(pendingAttachments);
  const viewerRef = useRef(imageViewer);
  const picking = useRef(false);
  const mounted = useRef(true);
  const previewUrls = useRef(new Set<string>());
  const inFlight = useRef(new Set<string>());
  // Files whose previews are still being read count against the limits.
  const arriving = useRef<{ file: File }[]>([]);

  const writePending = useCallback((next: PendingAttachment[]) => {
    pendingRef.current = next;
    setPending(next);
  }, []);

  const writeViewer = useCallback((next: ImageViewerState | null) => {
    const open = viewerRef.current;
    if (open?.revokeOnClose && open.url !== next?.url) URL.revokeObjectURL(open.url);
    viewerRef.current = next;
    setViewer(next);
  }, []);

  const release = useCallback((urls: Iterable<string | undefined>) => {
    for (const url of urls) {
      if (url === undefined || !previewUrls.current.delete(url)) continue;
      URL.revokeObjectURL(url);
    }
  }, []);

  // A sent image's URL goes when no message refers to it any more: the
  // conversation was loaded anew from the runtime, or deleted.
  const sweep = useCallback(() => {
    if (previewUrls.current.size === 0) return;
    const inUse = [
      ...pendingRef.current.map((attachment) => attachment.previewUrl),
      ...inFlight.current,
      viewerRef.current?.url,
    ];
    release(unreferencedUrls(previewUrls.current, inUse, useChatStore.getState().chats));
  }, [release]);

  useEffect(() => {
    mounted.current = true;
    const unsubscribe = useChatStore.subscribe((state, before) => {
      if (state.chats !== before.chats) sweep();
    });
    const owned = previewUrls.current;
    return () => {
      mounted.current = false;
      unsubscribe();
      for (const url of owned) URL.revokeObjectURL(url);
      owned.clear();
      const viewer = viewerRef.current;
      if (viewer?.revokeOnClose) URL.revokeObjectURL(viewer.url);
      viewerRef.current = null;
    };
  }, [sweep]);

  const addFiles = useCallback(
    async (files: readonly File[], pickerData?: string) => {
      if (files.length === 0) return;
      // So that choosing the same file again is reported again.
      if (fileInputRef.current) fileInputRef.current.value = "";
      const { selectedModel, setChatError } = latest.current;
      const refusal = refuseNewFiles({
        pending: [...pendingRef.current, ...arriving.current],
        added: files,
        model: selectedModel,
      });
      if (refusal !== null) {
        setChatError(refusal);
        return;
      }
      const reserved = files.map((file) => ({ file }));
      arriving.current = [...arriving.current, ...reserved];
      const made = await Promise.all(
        files.map(async (file, position): Promise<PendingAttachment> => {
          const id = crypto.randomUUID();
          if (isImageFile(file)) {
            const previewUrl = URL.createObjectURL(file);
            previewUrls.current.add(previewUrl);
            return { id, file, kind: "image", previewUrl };
          }
          const textPreview = await readTextPreview(file).catch(() => undefined);
          return {
            id,
            file,
            kind: "document",
            ...(position === 0 && pickerData !== undefined ? { data: pickerData } : {}),
            ...(textPreview === undefined ? {} : { textPreview }),
          };
        }),
      );
      arriving.current = arriving.current.filter((entry) => !reserved.includes(entry));
      if (!mounted.current) {
        release(made.map((attachment) => attachment.previewUrl));
        return;
      }
      writePending([...pendingRef.current, ...made]);
      setChatError(null);
    },
    [release, writePending],
  );

  const onFileInputChange = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      void addFiles(Array.from(event.target.files ?? []));
    },
    [addFiles],
  );

  const openAttachmentPicker = useCallback(async () => {
    const { selectedModel, busy, setChatError } = latest.current;
    if (selectedModel === null || busy || picking.current) return;
    setChatError(null);
    if (!isDesktopShell()) {
      const input = fileInputRef.current;
      if (input) {
        input.value = "";
        input.click();
      }
      return;
    }
    picking.current = true;
    setPickingFile(true);
    try {
      const picked = await pickLocalAttachment();
      if (picked !== null) await addFiles([picked.file], picked.data);
    } catch (failure) {
      latest.current.setChatError(failureText(failure));
    } finally {
      picking.current = false;
      if (mounted.current) setPickingFile(false);
    }
  }, [addFiles]);

  const removeWhere = useCallback(
    (gone: (attachment: PendingAttachment) => boolean) => {
      const removed = pendingRef.current.filter(gone);
      if (removed.length === 0) return;
      writePending(pendingRef.current.filter((attachment) => !gone(attachment)));
      release(removed.map((attachment) => attachment.previewUrl));
    },
    [release, writePending],
  );

  const removeAttachment = useCallback(
    (id: string) => removeWhere((attachment) => attachment.id === id),
    [removeWhere],
  );

  const dropImages = useCallback(
    () => removeWhere((attachment) => attachment.kind === "image"),
    [removeWhere],
  );

  const takeForSend = useCallback(() => {
    const sent = pendingRef.current;
    for (const attachment of sent) {
      if (attachment.previewUrl !== undefined) inFlight.current.add(attachment.previewUrl);
    }
    writePending([]);
    return sent;
  }, [writePending]);

  const restoreAfterFailedSend = useCallback(
    (sent: PendingAttachment[]) => {
      if (!mounted.current) return;
      writePending([...sent, ...pendingRef.current]);
    },
    [writePending],
  );

  const finishSend = useCallback(
    (sent: PendingAttachment[]) => {
      for (const attachment of sent) {
        if (attachment.previewUrl !== undefined) inFlight.current.delete(attachment.previewUrl);
      }
      if (mounted.current) sweep();
    },
    [sweep],
  );

  const openImageViewer = useCallback(
    (name: string, url: string) => writeViewer({ name, url, revokeOnClose: false }),
    [writeViewer],
  );

  const openStoredImage = useCallback(
    async (messageId: string, index: number, name: string) => {
      const { chatId } = latest.current;
      if (chatId === null) return;
      let image: Blob;
      try {
        image = await apiGetAttachment(chatId, messageId, index);
      } catch (failure) {
        if (mounted.current) latest.current.setChatError(failureText(failure));
        return;
      }
      if (!mounted.current) return;
      writeViewer({ name, url: URL.createObjectURL(image), revokeOnClose: true });
    },
    [writeViewer],
  );

  const closeImageViewer = useCallback(() => {
    writeViewer(null);
    sweep();
  }, [sweep, writeViewer]);

  return {
    pendingAttachments,
    pickingFile,
    imageViewer,
    fileInputRef,
    onFileInputChange,
    openAttachmentPicker,
    removeAttachment,
    dropImages,
    takeForSend,
    restoreAfterFailedSend,
    finishSend,
    openImageViewer,
    openStoredImage,
    closeImageViewer,
  };
}
