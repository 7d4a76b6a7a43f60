import { describe, expect, it } from "vitest";
import { model } from "../../../testing/models";
import { attachmentText } from "../../../strings";
import {
  ATTACHMENT_ACCEPT,
  fileKind,
  imageMediaType,
  refuseNewFiles,
  TEXT_PREVIEW_KINDS,
} from "./attachmentRules";

const MIB = 1024 * 1024;
// The checks read name, type and size only; no content is allocated.
const file = (name: string, size = 10, type = "") => ({ name, size, type }) as File;
const pending = (...files: File[]) => files.map((f) => ({ file: f }));

const vision = model({ name: "Qwen3.5 4B", supports_image: true, vision_installed: true });
const textOnly = model({ supports_image: false });

describe("the kinds", () => {
  it("lists the document kinds in the file input's order", () => {
    expect(TEXT_PREVIEW_KINDS).toHaveLength(49);
    const accepted = ATTACHMENT_ACCEPT.split(",");
    expect(accepted).toHaveLength(53 + 4);
    expect(accepted.slice(47, 53)).toEqual([
      ".dockerfile",
      ".pdf",
      ".docx",
      ".xlsx",
      ".pptx",
      ".makefile",
    ]);
    expect(ATTACHMENT_ACCEPT.startsWith(".txt,.md,.markdown,")).toBe(true);
    expect(
      ATTACHMENT_ACCEPT.endsWith(".pptx,.makefile,image/png,image/jpeg,image/webp,image/gif"),
    ).toBe(true);
  });

  it.each([
    ["Makefile", "makefile"],
    [".env", "env"],
    [".gitignore", "gitignore"],
    ["a.tar.gz", "gz"],
    ["notes.", ""],
    ["notes.MD", "md"],
  ])("%s has the kind %j", (name, kind) => expect(fileKind(name)).toBe(kind));

  it.each([
    ["photo.png", "", "image/png"],
    ["photo.JPG", "application/octet-stream", "image/jpeg"],
    ["x.webp", "image/webp", "image/webp"],
    ["anim.gif", "", "image/gif"],
  ])("%s of type %j travels as %s", (name, type, sent) =>
    expect(imageMediaType(file(name, 1, type))).toBe(sent),
  );
});

describe("refuseNewFiles", () => {
  const six = Array.from({ length: 6 }, (_, i) => file(`n${i}.txt`));
  it.each([
    { case: "six at once", added: six, refusal: null },
    {
      case: "a seventh in the list",
      added: [...six, file("n6.txt")],
      refusal: attachmentText.tooMany(6),
    },
    {
      case: "a seventh later",
      before: six,
      added: [file("n6.txt")],
      refusal: attachmentText.tooMany(6),
    },
    { case: "exactly 20 MiB", added: [file("a.pdf", 20 * MIB)], refusal: null },
    {
      case: "one byte over 20 MiB",
      added: [file("a.pdf", 20 * MIB + 1)],
      refusal: attachmentText.fileTooLarge,
    },
    {
      case: "exactly 40 MiB in all",
      before: [file("a.pdf", 20 * MIB)],
      added: [file("b.pdf", 20 * MIB)],
      refusal: null,
    },
    {
      case: "one byte over 40 MiB in all",
      before: [file("a.pdf", 20 * MIB), file("b.pdf", 1)],
      added: [file("c.pdf", 20 * MIB)],
      refusal: attachmentText.totalTooLarge,
    },
    { case: "an empty file", added: [file("empty.txt", 0)], refusal: null },
    { case: "notes.MD", added: [file("notes.MD")], refusal: null },
    { case: "report.pdf", added: [file("report.pdf", 10, "application/pdf")], refusal: null },
    { case: "a.tar.gz", added: [file("a.tar.gz")], refusal: attachmentText.unsupportedFormat },
    {
      case: "a name ending in a dot",
      added: [file("notes.")],
      refusal: attachmentText.unsupportedFormat,
    },
    {
      case: "Makefile and .gitignore",
      added: [file("Makefile"), file(".gitignore")],
      refusal: null,
    },
    {
      case: "a bmp",
      added: [file("photo.bmp", 10, "image/bmp")],
      refusal: attachmentText.imageFormat,
    },
    {
      case: "an svg",
      added: [file("logo.svg", 10, "image/svg+xml")],
      refusal: attachmentText.imageFormat,
    },
    {
      case: "photo.png without a type",
      added: [file("photo.png")],
      model: textOnly,
      refusal: attachmentText.modelLacksImages,
    },
    {
      case: "an image for a text model",
      added: [file("p.png", 10, "image/png")],
      model: textOnly,
      refusal: attachmentText.modelLacksImages,
    },
    {
      case: "an image without a model",
      added: [file("p.png", 10, "image/png")],
      model: null,
      refusal: attachmentText.modelLacksImages,
    },
    {
      case: "an image before the vision part is in",
      added: [file("p.png", 10, "image/png")],
      model: { ...vision, vision_installed: false },
      refusal: attachmentText.visionMissing("Qwen3.5 4B"),
    },
    {
      case: "an image and a document",
      added: [file("p.jpeg", 10, "image/jpeg"), file("a.py")],
      refusal: null,
    },
    {
      // The count comes before the size, the size before the kind.
      case: "the first failing check speaks",
      added: [...six, file("big.bmp", 30 * MIB, "image/bmp")],
      refusal: attachmentText.tooMany(6),
    },
  ])("$case", ({ before = [], added, model: chosen = vision, refusal }) => {
    expect(refuseNewFiles({ pending: pending(...before), added, model: chosen })).toBe(refusal);
  });
});
