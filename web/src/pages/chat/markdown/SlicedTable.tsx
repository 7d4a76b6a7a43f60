import {
  Fragment,
  createElement,
  memo,
  startTransition,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";
import { distanceFromEnd, listOf, restorePlace } from "./readersPlace";
import { SLICE, SlicedContainer } from "./SlicedContainer";

interface SlicedTableProps {
  /** The head's row. */
  head: ReactNode;
  /** How many rows the body has. */
  count: number;
  /** The body's row `at`, made when first asked for and the same element after. */
  row(at: number): ReactNode;
}

/** Rows `from` to `to` of the body, keyed by their place in it. */
function rowsOf(row: SlicedTableProps["row"], from: number, to: number): ReactNode[] {
  const rows: ReactNode[] = [];
  for (let at = from; at < to; at++) rows.push(createElement(Fragment, { key: at }, row(at)));
  return rows;
}

/** What the newest rows measured, laid out as the browser lays a table out. */
interface Measure {
  widths: number[];
  rowHeight: number;
}

function measure(table: HTMLTableElement, rows: number): Measure | null {
  const cells = table.tHead?.rows[0]?.cells;
  const body = table.tBodies[0];
  if (cells === undefined || body === undefined || rows === 0) return null;
  const widths = [...cells].map((cell) => cell.getBoundingClientRect().width);
  const rowHeight = body.getBoundingClientRect().height / rows;
  return widths.every((width) => width > 0) ? { widths, rowHeight } : null;
}

/**
 * The columns `probe` (the newest row, laid out by its content) needs wider
 * than `widths`, with the others as they are; null when it needs none or
 * could not be measured.
 */
function widerColumns(probe: HTMLTableElement | null, widths: number[]): number[] | null {
  const cells = probe?.rows[0]?.cells;
  if (cells === undefined || cells.length !== widths.length) return null;
  const laid = [...cells].map((cell) => cell.getBoundingClientRect().width);
  if (!laid.some((width, i) => width > widths[i] + 0.5)) return null;
  return laid.map((width, i) => Math.max(width, widths[i]));
}

/** One table of the drawn whole, its columns as wide as the newest rows made them. */
function Part({ widths, children }: { widths: number[]; children: ReactNode }) {
  const width = widths.reduce((sum, w) => sum + w, 0);
  return (
    <table className="table-part" style={{ width }}>
      <colgroup>
        {widths.map((w, i) => (
          <col key={i} style={{ width: w }} />
        ))}
      </colgroup>
      {children}
    </table>
  );
}

interface SliceProps {
  /** Its rows' elements, compared to tell whether it changed. */
  drawn: ReactNode[];
  from: number;
  widths: number[];
  rowHeight: number;
  newest: boolean;
}

const sameSlice = (a: SliceProps, b: SliceProps) =>
  a.from === b.from &&
  a.widths === b.widths &&
  a.rowHeight === b.rowHeight &&
  a.newest === b.newest &&
  a.drawn.length === b.drawn.length &&
  a.drawn.every((row, i) => row === b.drawn[i]);

/** A slice of the rows; drawn again only when one of its rows changed. */
const TableSlice = memo(function TableSlice({
  drawn,
  from,
  widths,
  rowHeight,
  newest,
}: SliceProps) {
  return (
    <div
      className={newest ? "table-slice newest" : "table-slice"}
      style={{
        // Its table's outer border lies half outside the table, which the
        // slice would clip.
        width: widths.reduce((sum, w) => sum + w, 1),
        containIntrinsicBlockSize: `auto ${drawn.length * rowHeight}px`,
      }}
    >
      <Part widths={widths}>
        <tbody>{rowsOf((at) => drawn[at - from], from, from + drawn.length)}</tbody>
      </Part>
    </div>
  );
}, sameSlice);

/**
 * A table with many rows, drawn from its end a slice at a time between the
 * browser's frames. Its newest rows are laid out first as one table, as the
 * browser lays any table out; then the head and each slice of rows become a
 * table of their own with those columns' widths, one under the other, and a
 * slice out of view is neither laid out nor painted (the stylesheet's
 * content-visibility): a slice costs its rows, not the table, and a row's
 * elements are made only once its slice is drawn.
 */
export function SlicedTable({ head, count, row }: SlicedTableProps) {
  const slices = Math.ceil(count / SLICE);
  // The first slice drawn: the newest one is the last, short or whole.
  const [from, setFrom] = useState(() => Math.max(0, slices - 1));
  // Null until the newest rows are laid out; "unmeasured" where they could
  // not be (not drawn at all): then the rows are one table's body.
  const [measured, setMeasured] = useState<Measure | "unmeasured" | null>(null);
  const first = useRef<HTMLTableElement>(null);
  const probe = useRef<HTMLTableElement>(null);
  const element = useRef<HTMLDivElement>(null);
  const gap = useRef<number | null>(null);
  const newestStart = (slices - 1) * SLICE;
  // The rows laid out to be measured: the newest slice, or every row of a
  // table that has just grown past one slice (a streamed reply), which are
  // on screen already and must not vanish for the frame it is measured in.
  const measuredFrom = slices <= 2 ? 0 : newestStart;

  const newestRow = row(count - 1);
  // The newest row whose room the columns already give.
  const fitted = useRef<ReactNode>(null);
  useLayoutEffect(() => {
    if (measured === null && first.current !== null) {
      fitted.current = newestRow;
      setMeasured(measure(first.current, count - measuredFrom) ?? "unmeasured");
    }
  }, [measured, count, measuredFrom, newestRow]);

  // Rows that come later (a streamed reply) may need wider columns than the
  // ones measured: the newest row is also laid out by its content, out of
  // sight, and every part takes the wider columns it needs.
  useLayoutEffect(() => {
    if (measured === null || measured === "unmeasured" || fitted.current === newestRow) return;
    fitted.current = newestRow;
    const wider = widerColumns(probe.current, measured.widths);
    if (wider !== null) setMeasured({ ...measured, widths: wider });
  }, [measured, newestRow]);

  useLayoutEffect(() => {
    const list = listOf(element.current);
    const kept = gap.current;
    gap.current = null;
    if (list !== null && kept !== null && element.current !== null) {
      restorePlace(list, element.current, kept);
    }
  }, [from]);

  useEffect(() => {
    if (from === 0 || measured === null || measured === "unmeasured") return;
    const timer = setTimeout(() => {
      const list = listOf(element.current);
      gap.current = list === null ? null : distanceFromEnd(list);
      startTransition(() => setFrom((start) => Math.max(0, start - 1)));
    }, 0);
    return () => clearTimeout(timer);
  }, [from, measured]);

  const headRow = <thead>{head}</thead>;
  if (measured === null) {
    // Laid out once as one table, to be measured.
    return (
      <table ref={first}>
        {headRow}
        <tbody>{rowsOf(row, measuredFrom, count)}</tbody>
      </table>
    );
  }
  if (measured === "unmeasured") {
    return (
      <table>
        {headRow}
        <SlicedContainer type="tbody" props={{}} items={rowsOf(row, 0, count)} />
      </table>
    );
  }
  const { widths, rowHeight } = measured;
  const shown = Math.min(from, slices - 1);
  const parts: ReactNode[] = [];
  for (let slice = shown; slice < slices; slice++) {
    const from = slice * SLICE;
    const drawn: ReactNode[] = [];
    for (let at = from; at < Math.min(count, from + SLICE); at++) drawn.push(row(at));
    parts.push(
      <TableSlice
        key={slice}
        drawn={drawn}
        from={from}
        widths={widths}
        rowHeight={rowHeight}
        newest={slice === slices - 1}
      />,
    );
  }
  return (
    <>
      <div className="sliced-table" ref={element}>
        <Part widths={widths}>{headRow}</Part>
        {parts}
      </div>
      <table className="table-probe" ref={probe} aria-hidden>
        <tbody>{newestRow}</tbody>
      </table>
    </>
  );
}
