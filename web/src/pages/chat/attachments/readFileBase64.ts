import { attachmentText } from "../../../strings";

/** A file's whole content as standard base64. */
export function readFileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    const fail = () => reject(new Error(attachmentText.readFailed));
    reader.onerror = fail;
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      const comma = url.indexOf(",");
      if (comma === -1) fail();
      else resolve(url.slice(comma + 1));
    };
    try {
      reader.readAsDataURL(file);
    } catch {
      fail();
    }
  });
}
