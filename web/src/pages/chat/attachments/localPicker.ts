// The desktop program's own file dialog, reached through its command bridge.
import { invoke } from "../../../api";

/** The picker's answer; older shells spell the media type's key `mediaType`. */
interface LocalAttachment {
  name: string;
  media_type?: string;
  mediaType?: string;
  size: number;
  data: string;
}

export interface PickedFile {
  file: File;
  /** The file's content in base64, as the picker sent it. */
  data: string;
}

function decodeBase64(data: string): Uint8Array<ArrayBuffer> {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Opens the picker; null when the user cancels. A failure carries the picker's text. */
export async function pickLocalAttachment(): Promise<PickedFile | null> {
  const answer = await invoke<LocalAttachment | null>("pick_local_attachment");
  if (answer === null || answer === undefined) return null;
  // The size is that of the bytes received, not the one the answer states.
  const file = new File([decodeBase64(answer.data)], answer.name, {
    type: answer.media_type || answer.mediaType || "application/octet-stream",
  });
  return { file, data: answer.data };
}
