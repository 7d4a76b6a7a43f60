// A syntax tree drawn as React elements, walked with a stack of its own: an
// answer nested thousands deep costs no call stack. Elements nest at most
// `MAX_DEPTH` deep; what lies deeper is drawn into the deepest element, so
// its text and its marks stay while the page's own drawing (which does
// recurse) stays shallow.
import type {
  AlignType,
  Definition,
  FootnoteDefinition,
  FootnoteReference,
  List,
  Nodes,
  Root,
  Table,
  TableRow,
} from "mdast";
import { normalizeUri } from "micromark-util-sanitize-uri";
import { cloneElement, createElement, isValidElement, useMemo } from "react";
import type { ReactNode } from "react";
import { codeElement } from "./CodeBlock";
import { measurePieces, nodePieces, PIECES_AT_A_TIME } from "./paragraphPieces";
import type { NodePiece } from "./paragraphPieces";
import { SLICE, SlicedContainer } from "./SlicedContainer";
import { SlicedTable } from "./SlicedTable";
import { filterUrl } from "./urlFilter";

/** Far deeper than any answer nests its lists, quotes and marks. */
export const MAX_DEPTH = 32;

const PREFIX = "user-content-";

type Make = (children: ReactNode[], key: number) => ReactNode;

interface Frame {
  kids: readonly Nodes[];
  next: number;
  children: ReactNode[];
  depth: number;
  /** Null: the node's children go into its parent's element. */
  make: Make | null;
  /** Columns of a table's rows. */
  align?: readonly (AlignType | undefined)[];
  /** Children of a tight list's item: their paragraphs are not wrapped. */
  tight: boolean;
  /** Cells of a table's row: whether it is the head, and each column's alignment. */
  row?: Row;
  /** The row this frame draws, whose element is kept once made. */
  rowNode?: TableRow;
  /** A table's rows drawn one at a time: whether the first is its head. */
  headFirst?: boolean;
}

interface Row {
  head: boolean;
  align: readonly (AlignType | undefined)[];
}

interface Opened {
  make: Make | null;
  kids?: readonly Nodes[];
  tight?: boolean;
  align?: readonly (AlignType | undefined)[];
  row?: Row;
  rowNode?: TableRow;
  /** Drawn before the children. */
  lead?: ReactNode[];
}

const element =
  (type: string, props: Record<string, unknown> = {}): Make =>
  (children, key) =>
    createElement(type, { ...props, key }, ...(children.length === 0 ? [] : [children]));

/** A table's cell in column `column` of `row`, aligned as the column is. */
function cellMake(row: Row, column: number): Make {
  const align = row.align[column];
  return element(row.head ? "th" : "td", align ? { style: { textAlign: align } } : {});
}

interface PieceProps {
  draw(): ReactNode[];
  weight: number;
  newest: boolean;
}

/** A piece of a long paragraph, its elements made only once it is drawn. */
function ParagraphPiece({ draw, weight, newest }: PieceProps) {
  const children = useMemo(draw, [draw]);
  return createElement(
    "span",
    {
      className: newest ? "paragraph-piece newest" : "paragraph-piece",
      style: { "--piece-weight": weight },
    },
    children,
  );
}

/** A list, drawn in slices when it holds many items. */
const container =
  (type: string, props: Record<string, unknown> = {}): Make =>
  (children, key) =>
    children.length > SLICE
      ? createElement(SlicedContainer, { key, type, props, items: children })
      : element(type, props)(children, key);

interface DrawnRow {
  element: ReactNode;
  key: number;
  align: readonly (AlignType | undefined)[];
  depth: number;
}

/**
 * Table rows' elements, kept by their nodes from one drawing of a block to
 * the next: a row whose node stayed is given the element it had, which
 * React passes over, so a table that grows by a row draws that row.
 */
export class DrawnRows {
  private rows = new WeakMap<TableRow, DrawnRow>();

  /** The element `row` had when drawn in the same place. */
  get(row: TableRow, key: number, align: DrawnRow["align"], depth: number): ReactNode | undefined {
    const drawn = this.rows.get(row);
    if (drawn === undefined || drawn.key !== key || drawn.depth !== depth) return undefined;
    return drawn.align === align ? drawn.element : undefined;
  }

  set(row: TableRow, drawn: DrawnRow) {
    this.rows.set(row, drawn);
  }
}

/** Where a footnote's own nodes end, in the walk that numbers references. */
const NOTE_END = Symbol("note end");

class TreeDrawing {
  private definitions = new Map<string, Definition>();
  private footnotes = new Map<string, FootnoteDefinition>();
  private footnoteOrder: string[] = [];
  private footnoteIndex = new Map<string, number>();
  private footnoteUses = new Map<string, number>();
  /** Each reference's footnote number and use, counted in the order they are read. */
  private referenceNumbers = new Map<FootnoteReference, [number, number]>();
  /** The notes are being drawn: what they refer to is numbered as it is drawn, in order. */
  private drawingNotes = false;
  /** Rows drawn before; only where a row's drawing depends on nothing outside it. */
  private drawnRows: DrawnRows | undefined;

  constructor(root: Root, drawnRows?: DrawnRows) {
    // One walk in reading order: the definitions, and the footnote
    // references outside the notes, which the notes number when drawn.
    const references: FootnoteReference[] = [];
    const pending: (Nodes | typeof NOTE_END)[] = [root];
    let inNotes = 0;
    for (let node = pending.pop(); node !== undefined; node = pending.pop()) {
      if (node === NOTE_END) {
        inNotes--;
        continue;
      }
      this.define(node);
      if (node.type === "footnoteReference" && inNotes === 0) references.push(node);
      if (node.type === "footnoteDefinition") {
        inNotes++;
        pending.push(NOTE_END);
      }
      if ("children" in node) {
        const children = node.children as Nodes[];
        for (let i = children.length - 1; i >= 0; i--) pending.push(children[i]);
      }
    }
    // Numbered in the order they are read, as drawing them in order would: a
    // long paragraph's pieces are drawn from its end.
    for (const reference of references) {
      const id = reference.identifier.toUpperCase();
      if (this.footnotes.has(id)) this.referenceNumbers.set(reference, this.countReference(id));
    }
    // Definitions and footnotes give references their addresses and numbers.
    if (this.definitions.size === 0 && this.footnotes.size === 0) this.drawnRows = drawnRows;
  }

  /** Notes a definition or a footnote; the first of two with one name holds. */
  private define(node: Nodes) {
    if (node.type === "definition") {
      const id = node.identifier.toUpperCase();
      if (!this.definitions.has(id)) this.definitions.set(id, node);
    } else if (node.type === "footnoteDefinition") {
      const id = node.identifier.toUpperCase();
      if (!this.footnotes.has(id)) this.footnotes.set(id, node);
    }
  }

  /** The number of footnote `id` and how many times it has been referred to, this one counted. */
  private countReference(id: string): [number, number] {
    let index = this.footnoteIndex.get(id);
    if (index === undefined) {
      index = this.footnoteOrder.length;
      this.footnoteOrder.push(id);
      this.footnoteIndex.set(id, index);
    }
    const uses = (this.footnoteUses.get(id) ?? 0) + 1;
    this.footnoteUses.set(id, uses);
    return [index, uses];
  }

  /** A paragraph far longer than any a reader writes: its pieces, drawn a few at a time. */
  private longParagraph(pieces: NodePiece[], depth: number, key: number): ReactNode {
    const newest = pieces.length - PIECES_AT_A_TIME;
    const items = pieces.map(({ nodes, weight }, i) =>
      createElement(ParagraphPiece, {
        key: i,
        draw: () => this.draw(nodes, depth),
        weight,
        newest: i >= newest,
      }),
    );
    return createElement(SlicedContainer, {
      key,
      type: "p",
      props: { className: "long-paragraph" },
      items,
      slice: PIECES_AT_A_TIME,
      onDrawn: measurePieces,
    });
  }

  /**
   * A table with more rows than a slice: its head now, each row of its body
   * only once its slice is drawn.
   */
  private longTable(node: Table, depth: number, key: number): ReactNode {
    const align = node.align ?? [];
    const drawRow = (row: TableRow, head: boolean) =>
      this.draw([row], depth, { align, headFirst: head })[0];
    const made: ReactNode[] = [];
    return createElement(SlicedTable, {
      key,
      head: drawRow(node.children[0], true),
      count: node.children.length - 1,
      row: (at: number) => (made[at] ??= drawRow(node.children[at + 1], false)),
    });
  }

  /** The element of a node without children of its own, or how to open one with children. */
  private open(node: Nodes, parent: Frame, key: number): ReactNode | Opened | null {
    switch (node.type) {
      case "text":
        return node.value;
      case "html":
        // Raw HTML is shown as what was written.
        return node.value;
      case "inlineCode":
        return createElement("code", { key }, node.value);
      case "code":
        return codeElement(node.value === "" ? "" : `${node.value}\n`, node.lang, key);
      case "break":
        return createElement("br", { key });
      case "thematicBreak":
        return createElement("hr", { key });
      case "definition":
      case "footnoteDefinition":
        return null;
      case "image":
        return this.image(node.url, node.alt, node.title, key);
      case "imageReference": {
        const definition = this.definitions.get(node.identifier.toUpperCase());
        return definition === undefined
          ? (node.alt ?? "")
          : this.image(definition.url, node.alt, definition.title, key);
      }
      case "footnoteReference":
        return this.footnoteReference(node, key);
      case "paragraph": {
        if (parent.tight) return { make: null };
        // Its element and each piece's are two more levels.
        const pieces =
          !this.drawingNotes && parent.depth + 2 <= MAX_DEPTH ? nodePieces(node.children) : null;
        if (pieces !== null) return this.longParagraph(pieces, parent.depth + 2, key);
        return { make: element("p") };
      }
      case "heading":
        return { make: element(`h${node.depth}`) };
      case "blockquote":
        return { make: element("blockquote") };
      case "emphasis":
        return { make: element("em") };
      case "strong":
        return { make: element("strong") };
      case "delete":
        return { make: element("del") };
      case "link":
        return { make: this.link(node.url, node.title) };
      case "linkReference": {
        const definition = this.definitions.get(node.identifier.toUpperCase());
        return { make: definition ? this.link(definition.url, definition.title) : null };
      }
      case "list":
        return { make: this.list(node) };
      case "listItem": {
        const tight = parent.tight;
        const task = typeof node.checked === "boolean";
        return {
          make: element("li", task ? { className: "task-list-item" } : {}),
          tight,
          lead: task
            ? [
                createElement("input", {
                  key: "task",
                  type: "checkbox",
                  defaultChecked: node.checked,
                  disabled: true,
                }),
                " ",
              ]
            : undefined,
        };
      }
      case "table":
        // Deeper than elements go, a table is its cells' contents in its parent.
        if (node.children.length - 1 > SLICE && parent.depth + 1 <= MAX_DEPTH) {
          return this.longTable(node, parent.depth + 1, key);
        }
        return {
          make: (rows, tableKey) =>
            createElement(
              "table",
              { key: tableKey },
              createElement("thead", { key: "head" }, rows.slice(0, 1)),
              rows.length > 1 ? createElement("tbody", { key: 1 }, rows.slice(1)) : null,
            ),
          align: node.align ?? [],
        };
      case "tableRow": {
        const row = {
          head: parent.next === 1 && parent.headFirst !== false,
          align: parent.align ?? [],
        };
        const drawn = this.drawnRows?.get(node, key, row.align, parent.depth);
        if (drawn !== undefined) return drawn;
        // Every row has the head's columns: missing cells are empty, extra ones dropped.
        const columns = row.align.length;
        return {
          make: (cells, rowKey) => {
            const drawn = cells.slice(0, columns);
            while (drawn.length < columns)
              drawn.push(cellMake(row, drawn.length)([], drawn.length));
            return createElement("tr", { key: rowKey }, drawn);
          },
          row,
          rowNode: node,
        };
      }
      case "tableCell":
        return { make: parent.row ? cellMake(parent.row, parent.next - 1) : element("td") };
      default:
        // Anything else that holds children is drawn as them.
        return "children" in node ? { make: null } : null;
    }
  }

  private image(
    url: string,
    alt: string | null | undefined,
    title: string | null | undefined,
    key: number,
  ) {
    const src = filterUrl(url);
    return createElement("img", {
      key,
      src: src === "" ? undefined : src,
      alt: alt ?? "",
      title: title ?? undefined,
    });
  }

  private link(url: string, title: string | null | undefined): Make | null {
    const href = filterUrl(url);
    // A link whose address was dropped is only its text: an anchor without
    // one would reload the page on a click.
    return href === "" ? null : element("a", { href, title: title ?? undefined });
  }

  private list(node: List): Make {
    const task = node.children.some((item) => typeof item.checked === "boolean");
    const props: Record<string, unknown> = task ? { className: "contains-task-list" } : {};
    if (node.ordered && node.start !== null && node.start !== undefined && node.start !== 1) {
      props.start = node.start;
    }
    return container(node.ordered ? "ol" : "ul", props);
  }

  private footnoteReference(node: FootnoteReference, key: number): ReactNode {
    const id = node.identifier.toUpperCase();
    if (!this.footnotes.has(id)) return `[^${node.identifier}]`;
    const [index, uses] = this.referenceNumbers.get(node) ?? this.countReference(id);
    const safe = normalizeUri(id.toLowerCase());
    return createElement(
      "sup",
      { key },
      createElement(
        "a",
        {
          href: `#${PREFIX}fn-${safe}`,
          id: `${PREFIX}fnref-${safe}${uses > 1 ? `-${uses}` : ""}`,
          "data-footnote-ref": true,
          "aria-describedby": "footnote-label",
        },
        String(index + 1),
      ),
    );
  }

  /** Draws `kids` into elements, innermost first, without recursion; `rows` when they are a table's. */
  draw(
    kids: readonly Nodes[],
    depth: number,
    rows?: { align: readonly (AlignType | undefined)[]; headFirst: boolean },
  ): ReactNode[] {
    const top: Frame = {
      kids,
      next: 0,
      children: [],
      depth,
      make: null,
      tight: false,
      align: rows?.align,
      headFirst: rows?.headFirst,
    };
    const stack: Frame[] = [top];
    while (stack.length > 0) {
      const frame = stack.at(-1)!;
      if (frame.next === frame.kids.length) {
        stack.pop();
        if (stack.length === 0) break;
        const parent = stack.at(-1)!;
        // A frame without an element of its own drew into its parent's children.
        if (frame.make !== null) {
          const made = frame.make(frame.children, parent.children.length);
          parent.children.push(made);
          if (frame.rowNode !== undefined) {
            const { align = [] } = parent;
            this.drawnRows?.set(frame.rowNode, {
              element: made,
              key: parent.children.length - 1,
              align,
              depth: parent.depth,
            });
          }
        }
        continue;
      }
      const node = frame.kids[frame.next++];
      const opened = this.open(node, frame, frame.children.length);
      if (opened === null || opened === undefined) continue;
      if (typeof opened !== "object" || !("make" in opened)) {
        // Text next to text is one text: an entity or an escape is a node of its own.
        const last = frame.children.length - 1;
        if (typeof opened === "string" && typeof frame.children[last] === "string") {
          frame.children[last] += opened;
        } else {
          frame.children.push(opened);
        }
        continue;
      }
      const spec = opened as Opened;
      const make = frame.depth + 1 > MAX_DEPTH ? null : spec.make;
      // Without an element of its own, a node draws straight into its
      // parent's children, where each child is keyed as it comes.
      const children = make === null ? frame.children : [];
      for (const lead of spec.lead ?? []) children.push(lead);
      stack.push({
        kids: spec.kids ?? ("children" in node ? (node.children as Nodes[]) : []),
        next: 0,
        children,
        depth: make === null ? frame.depth : frame.depth + 1,
        make,
        tight: spec.tight ?? (node.type === "list" ? listIsTight(node) : false),
        align: spec.align,
        row: spec.row,
        rowNode: make === null ? undefined : spec.rowNode,
      });
    }
    return top.children;
  }

  /** The footnotes referred to, in the order of their first reference. */
  footnoteSection(key: number): ReactNode {
    if (this.footnoteOrder.length === 0) return null;
    this.drawingNotes = true;
    const items: ReactNode[] = [];
    for (let i = 0; i < this.footnoteOrder.length; i++) {
      const id = this.footnoteOrder[i];
      const safe = normalizeUri(id.toLowerCase());
      const content = this.draw(this.footnotes.get(id)!.children, 3);
      const back = createElement(
        "a",
        {
          key: "back",
          href: `#${PREFIX}fnref-${safe}`,
          "data-footnote-backref": "",
          "aria-label": `Back to reference ${i + 1}`,
          className: "data-footnote-backref",
        },
        "↩",
      );
      // The way back ends the note's last paragraph when it ends in one.
      const last = content.at(-1);
      if (isValidElement<{ children?: ReactNode }>(last) && last.type === "p") {
        content[content.length - 1] = cloneElement(last, {}, last.props.children, " ", back);
      } else {
        content.push(" ", back);
      }
      items.push(createElement("li", { key: i, id: `${PREFIX}fn-${safe}` }, content));
    }
    return createElement(
      "section",
      { key, className: "footnotes", "data-footnotes": true },
      createElement(
        "h2",
        { key: "label", id: "footnote-label", className: "sr-only" },
        "Footnotes",
      ),
      createElement("ol", { key: "list" }, items),
    );
  }
}

/** A list whose items hold no blank lines between or inside them: its paragraphs stay bare. */
function listIsTight(list: List): boolean {
  return !list.spread && !list.children.some((item) => item.spread);
}

/** The elements that draw `root`: its blocks, then its footnotes when it refers to any. */
export function renderTree(root: Root, drawnRows?: DrawnRows): ReactNode[] {
  const drawing = new TreeDrawing(root, drawnRows);
  const blocks = drawing.draw(root.children, 1);
  const footnotes = drawing.footnoteSection(blocks.length);
  return footnotes === null ? blocks : [...blocks, footnotes];
}
