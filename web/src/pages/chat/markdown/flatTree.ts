// A syntax tree as a flat list in document order, each node with the number
// of its children: what crosses between the parsing worker and the page
// without a copy that recurses as deep as the tree.
import type { Nodes, Root } from "mdast";

/**
 * A tree's nodes in document order, each without its position and with its
 * children's list left empty, and how many children each had.
 */
export interface FlatTree {
  nodes: Nodes[];
  counts: number[];
}

export function flattenTree(root: Root): FlatTree {
  const flat: FlatTree = { nodes: [], counts: [] };
  const pending: Nodes[] = [root];
  for (let node = pending.pop(); node !== undefined; node = pending.pop()) {
    const {
      children,
      position: _position,
      data: _data,
      ...fields
    } = node as Nodes & {
      children?: Nodes[];
    };
    // A parent without children reads as a leaf: what draws the tree takes both alike.
    const count = children?.length ?? 0;
    flat.nodes.push((count > 0 ? { ...fields, children: [] } : fields) as Nodes);
    flat.counts.push(count);
    if (children !== undefined)
      for (let i = children.length - 1; i >= 0; i--) pending.push(children[i]);
  }
  return flat;
}

/** Nodes `start` to `end` of `flat`. */
export const partOf = (flat: FlatTree, start: number, end: number): FlatTree => ({
  nodes: flat.nodes.slice(start, end),
  counts: flat.counts.slice(start, end),
});

/**
 * The tree back from its flat list, given in parts as they come: each part
 * costs its own nodes, so no one task builds a big tree whole. The nodes
 * given become the tree's.
 */
export class TreeBuilder {
  private root: Root | null = null;
  // Open parents and how many children each still waits for.
  private open: [{ children?: Nodes[] }, number][] = [];

  add({ nodes, counts }: FlatTree) {
    let i = 0;
    if (this.root === null && nodes.length > 0) {
      this.root = { ...nodes[0], children: [] } as Root;
      this.open.push([this.root, counts[0]]);
      i = 1;
    }
    for (; i < nodes.length; i++) {
      while (this.open.at(-1)![1] === 0) this.open.pop();
      const top = this.open.at(-1)!;
      const node = nodes[i] as Nodes & { children?: Nodes[] };
      top[0].children!.push(node);
      top[1]--;
      if (counts[i] > 0) this.open.push([node, counts[i]]);
    }
  }

  /** The tree of every part given; null before the first. */
  tree(): Root | null {
    return this.root;
  }
}
