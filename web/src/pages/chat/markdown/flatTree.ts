// A syntax tree as a flat list in document order, each node with the number
// of its children: what crosses between the parsing worker and the page
// without a copy that recurses as deep as the tree.
import type { Nodes, Root } from "mdast";

/** A node without its children and position, and how many children it had. */
export type FlatNode = Record<string, unknown> & { type: string; childCount: number };

export function flattenTree(root: Root): FlatNode[] {
  const flat: FlatNode[] = [];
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
    flat.push({ ...fields, childCount: children?.length ?? 0 });
    if (children !== undefined)
      for (let i = children.length - 1; i >= 0; i--) pending.push(children[i]);
  }
  return flat;
}

export function unflattenTree(flat: FlatNode[]): Root {
  // A parent without children reads as a leaf: what draws the tree takes both alike.
  const nodeOf = ({ childCount, ...fields }: FlatNode) =>
    (childCount > 0 ? { ...fields, children: [] } : fields) as Nodes & { children?: Nodes[] };
  const root = { ...nodeOf(flat[0]), children: [] } as unknown as Root;
  // Open parents and how many children each still waits for.
  const open: [{ children?: Nodes[] }, number][] = [
    [root as { children: Nodes[] }, flat[0].childCount],
  ];
  for (let i = 1; i < flat.length; i++) {
    while (open.at(-1)![1] === 0) open.pop();
    const top = open.at(-1)!;
    const node = nodeOf(flat[i]);
    top[0].children!.push(node);
    top[1]--;
    if (flat[i].childCount > 0) open.push([node, flat[i].childCount]);
  }
  return root;
}
