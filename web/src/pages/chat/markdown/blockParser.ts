// Where answers' blocks are parsed: a block that parses fast on sight in the
// page's thread, any other in a worker, while the block shows as its text.
// The trees are kept by text, so an answer opened again, or a reply's
// earlier blocks while its last one grows, are not parsed again. The chat
// page owns one (see `BlockParserScope`) for as long as it is shown.
import type { Root } from "mdast";
import { TreeBuilder } from "./flatTree";
import type { ParseReply } from "./markdown.worker";
import { nestingDepth } from "./nestingDepth";
import { parseMarkdown } from "./parseMarkdown";
import { tableGrowth } from "./tableGrowth";
import type { ParsedText, TableGrowth } from "./tableGrowth";

/** Blocks this short, nested this little and this poor in marks parse in well under a frame. */
const QUICK_TEXT = 4_000;
const QUICK_NESTING = 16;
const QUICK_MARKS = 400;
/** A table's rows parse slowly: so many of its changed lines are read in the page's thread. */
const QUICK_ROWS_TEXT = 1_000;
/** A block the worker has not parsed in this time stays text; the worker starts afresh. */
const WORKER_LIMIT_MS = 20_000;
/** How much text the kept trees stand for, at most. */
const KEPT_TEXT = 4_000_000;

/** A block's tree; null when the parser failed and the block shows as its text. */
export type Parsed = Root | null;

const MARKS = /[*_~[\]&<`\\]/g;

/** Whether `text` parses quickly enough to be parsed where it is drawn. */
export function parsesQuickly(text: string): boolean {
  if (text.length > QUICK_TEXT) return false;
  if ((text.match(MARKS)?.length ?? 0) > QUICK_MARKS) return false;
  return nestingDepth(text) <= QUICK_NESTING;
}

function parseHere(text: string): Parsed {
  try {
    return parseMarkdown(text);
  } catch {
    return null;
  }
}

function growthOf(text: string, before: ParsedText | undefined): TableGrowth | null {
  try {
    return before === undefined ? null : tableGrowth(before, text);
  } catch {
    return null;
  }
}

interface Job {
  text: string;
  waiting: Set<() => void>;
}

export class BlockParser {
  private kept = new Map<string, Parsed>();
  private keptText = 0;
  /** Undefined until first needed; null where no worker can run. */
  private worker: Worker | null | undefined;
  private jobs = new Map<string, Job>();
  private running: {
    id: number;
    job: Job;
    timer: ReturnType<typeof setTimeout>;
    /** The tree's nodes come in a few replies, each built into it in a task of its own. */
    tree: TreeBuilder;
  } | null = null;
  private nextId = 0;

  /**
   * The tree of `text` when it is known, or can be known at once: also when
   * it is `before`, the block as it was drawn last, grown by rows of a table.
   */
  parsedNow(text: string, before?: ParsedText): Parsed | undefined {
    const known = this.kept.get(text);
    if (known !== undefined || this.kept.has(text)) return known;
    const growth = growthOf(text, before);
    if (growth !== null) {
      let tail = this.kept.get(growth.tail);
      if (tail === undefined && !this.kept.has(growth.tail)) {
        if (growth.tail.length > QUICK_ROWS_TEXT && this.workerReady()) return undefined;
        tail = parseHere(growth.tail);
        this.keep(growth.tail, tail);
      }
      const grown = tail ? growth.join(tail) : null;
      if (grown !== null) {
        this.keep(text, grown);
        return grown;
      }
    }
    if (!parsesQuickly(text) && this.workerReady()) return undefined;
    const parsed = parseHere(text);
    this.keep(text, parsed);
    return parsed;
  }

  /**
   * Parses `text` in the worker and calls `done` when its tree is known;
   * returns the cancel. Of a table grown from `before`, only what changed.
   */
  request(text: string, done: () => void, before?: ParsedText): () => void {
    const growth = growthOf(text, before);
    // Once the changed lines are known and were not all rows, the whole text.
    if (growth !== null && !this.kept.has(growth.tail)) text = growth.tail;
    let job = this.jobs.get(text);
    if (job === undefined) {
      job = { text, waiting: new Set() };
      this.jobs.set(text, job);
    }
    job.waiting.add(done);
    const mine = job;
    this.next();
    return () => {
      mine.waiting.delete(done);
    };
  }

  /**
   * Ends the worker and forgets the trees and the blocks waiting: the page
   * that drew them is gone. A parser closed and used again starts afresh.
   */
  close() {
    this.worker?.terminate();
    this.worker = undefined;
    if (this.running !== null) clearTimeout(this.running.timer);
    this.running = null;
    this.jobs.clear();
    this.kept.clear();
    this.keptText = 0;
  }

  private keep(text: string, parsed: Parsed) {
    this.kept.set(text, parsed);
    this.keptText += text.length;
    // The oldest go first.
    for (const [old] of this.kept) {
      if (this.keptText <= KEPT_TEXT) break;
      this.kept.delete(old);
      this.keptText -= old.length;
    }
  }

  private workerReady(): boolean {
    if (this.worker !== undefined) return this.worker !== null;
    try {
      const worker = new Worker(new URL("./markdown.worker.ts", import.meta.url), {
        type: "module",
      });
      worker.onmessage = (event: MessageEvent<ParseReply>) => this.finished(event.data);
      // A worker that cannot start or fails: what it was given is parsed here.
      worker.onerror = () => this.lost(null);
      this.worker = worker;
    } catch {
      this.worker = null;
    }
    return this.worker !== null;
  }

  private next() {
    if (this.running !== null) return;
    for (const [text, job] of this.jobs) {
      this.jobs.delete(text);
      if (job.waiting.size === 0) continue;
      if (this.kept.has(text) || !this.workerReady()) {
        if (!this.kept.has(text)) this.keep(text, parseHere(text));
        for (const done of job.waiting) done();
        continue;
      }
      const id = this.nextId++;
      const timer = setTimeout(() => this.lost(undefined), WORKER_LIMIT_MS);
      this.running = { id, job, timer, tree: new TreeBuilder() };
      this.worker!.postMessage({ id, text });
      return;
    }
  }

  private finished({ id, flat, done }: ParseReply) {
    const running = this.running;
    if (running === null || running.id !== id) return;
    if (flat !== null) running.tree.add(flat);
    if (!done) return;
    clearTimeout(running.timer);
    this.running = null;
    this.settle(running.job, flat === null ? null : running.tree.tree());
  }

  /**
   * The worker is given up: null when it cannot run at all (the block is
   * parsed here), undefined when it took too long (the block stays text and
   * a new worker takes the next one).
   */
  private lost(worker: null | undefined) {
    this.worker?.terminate();
    this.worker = worker;
    const running = this.running;
    this.running = null;
    if (running !== null) {
      clearTimeout(running.timer);
      this.settle(running.job, worker === null ? parseHere(running.job.text) : null);
    }
    this.next();
  }

  private settle(job: Job, parsed: Parsed) {
    this.keep(job.text, parsed);
    for (const done of job.waiting) done();
    this.next();
  }
}
