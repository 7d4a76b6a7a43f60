// CommonMark with the GitHub extensions, in their default settings, parsed
// into a syntax tree. The parser itself keeps its open blocks on a stack of
// its own; the one step of the extensions that walks the tree by recursion
// (finding bare addresses in text) is run here on one parent at a time, so
// nesting that comes from the answer never deepens the call stack.
import type { Nodes, Parent, Root } from "mdast";
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";

type Transform = (tree: Root) => Root | undefined | void;

const syntax = [gfm()];
const treeExtensions = gfmFromMarkdown();
const shallowTransforms: Transform[] = treeExtensions.flatMap(
  (extension) => (extension.transforms ?? []) as Transform[],
);
const treeBuilders = treeExtensions.map((extension) => ({ ...extension, transforms: [] }));

// Stands in for a child that is not text while a parent's own text is
// searched: the search passes over links.
const standIn = (): Nodes => ({ type: "link", url: "", children: [] });

/** Runs the transforms on `parent`'s own text children only. */
function transformOwnText(parent: Parent) {
  if (!parent.children.some((child) => child.type === "text")) return;
  const originals = new Map<Nodes, Nodes>();
  const children = parent.children.map((child) => {
    if (child.type === "text") return child;
    const stand = standIn();
    originals.set(stand, child as Nodes);
    return stand;
  });
  const shallow = { type: "root", children } as Root;
  for (const transform of shallowTransforms) transform(shallow);
  parent.children = shallow.children.map(
    (child) => originals.get(child as Nodes) ?? child,
  ) as Parent["children"];
}

/** The syntax tree of `text`; throws when the parser fails (the caller shows the text). */
export function parseMarkdown(text: string): Root {
  const root = fromMarkdown(text, { extensions: syntax, mdastExtensions: treeBuilders });
  const pending: Parent[] = [root];
  for (let parent = pending.pop(); parent !== undefined; parent = pending.pop()) {
    // Links hold no bare addresses of their own.
    if (parent.type !== "link" && parent.type !== "linkReference") transformOwnText(parent);
    for (const child of parent.children) if ("children" in child) pending.push(child);
  }
  return root;
}
