import { describe, expect, it } from "vitest";
import { catalogModels, fullDownloadSize, providerSymbol, supportsImage } from "./modelFacts";
import { model } from "../testing/models";

describe("fullDownloadSize", () => {
  it.each([
    ["text only", { supports_image: false, vision_size: 300 }, 1000],
    ["with the image component", { supports_image: true, vision_size: 300 }, 1300],
    ["image model without a component size", { supports_image: true }, 1000],
    ["image model with a zero component size", { supports_image: true, vision_size: 0 }, 1000],
  ])("%s", (_case, fields, size) => {
    expect(fullDownloadSize(model(fields))).toBe(size);
  });
});

it.each([
  ["DeepSeek", "D"],
  ["Google", "G"],
  ["Qwen", "Q"],
  ["google", "Q"],
  ["", "Q"],
])("providerSymbol(%j) is %j", (provider, symbol) => {
  expect(providerSymbol(provider)).toBe(symbol);
});

it("catalogModels keeps the recommended and the installed models in list order", () => {
  const models = [
    model({ id: "a" }),
    model({ id: "b", recommended: false }),
    model({ id: "c", recommended: false, installed: true }),
    model({ id: "d", installed: true }),
  ];
  expect(catalogModels(models).map((m) => m.id)).toEqual(["a", "c", "d"]);
});

it.each([
  ["no model", undefined, false],
  ["null", null, false],
  ["a text model", model(), false],
  ["an image model", model({ supports_image: true }), true],
])("supportsImage of %s", (_case, value, expected) => {
  expect(supportsImage(value)).toBe(expected);
});
