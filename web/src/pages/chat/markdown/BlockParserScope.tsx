import { createContext, useContext, useEffect, useState } from "react";
import type { ReactNode } from "react";
import { BlockParser } from "./blockParser";

const ParserContext = createContext<BlockParser | null>(null);

/**
 * Gives the answers drawn inside it one parser, its worker and the trees it
 * has made, for as long as it is mounted; the worker ends with it.
 */
export function BlockParserScope({ children }: { children: ReactNode }) {
  const [parser] = useState(() => new BlockParser());
  useEffect(() => () => parser.close(), [parser]);
  return <ParserContext.Provider value={parser}>{children}</ParserContext.Provider>;
}

/** The parser of the scope an answer is drawn in. */
export function useBlockParser(): BlockParser {
  const parser = useContext(ParserContext);
  if (parser === null) throw new Error("an answer is drawn outside a BlockParserScope");
  return parser;
}
