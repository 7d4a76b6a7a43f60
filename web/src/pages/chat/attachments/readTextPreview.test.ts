import { expect, it } from "vitest";
import { readTextPreview } from "./readTextPreview";

const HEAD = 12288;

it.each([
  {
    case: "a text file, trimmed",
    name: "notes.MD",
    content: "  # 标题\n正文\n\n",
    preview: "# 标题\n正文",
  },
  { case: "NUL characters removed", name: "a.log", content: "a\0b\0", preview: "ab" },
  {
    case: "only NULs and blanks in the head",
    name: "a.txt",
    content: "\0".repeat(HEAD - 2) + " \nlater",
    preview: undefined,
  },
  {
    case: "only the first 12,288 bytes",
    name: "big.txt",
    content: "x".repeat(HEAD) + "TAIL",
    preview: "x".repeat(HEAD),
  },
  // "你" is three bytes; the head ends after its first two.
  {
    case: "a character cut at the end",
    name: "cut.txt",
    content: "a".repeat(HEAD - 2) + "你",
    preview: "a".repeat(HEAD - 2) + "\uFFFD",
  },
  {
    case: "Makefile by its whole name",
    name: "Makefile",
    content: "all:\n\tcc",
    preview: "all:\n\tcc",
  },
  { case: "a PDF", name: "report.pdf", content: "%PDF-1.7 text", preview: undefined },
  { case: "an empty file", name: "empty.txt", content: "", preview: undefined },
])("$case", async ({ name, content, preview }) => {
  expect(await readTextPreview(new File([content], name))).toBe(preview);
});
