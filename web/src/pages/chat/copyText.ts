/** Writes a text to the clipboard; a refusal (no permission, no clipboard) is not reported. */
export function copyText(text: string): void {
  void navigator.clipboard?.writeText(text).catch(() => undefined);
}
