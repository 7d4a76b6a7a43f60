import { expect, it } from "vitest";
import { filterUrl } from "./urlFilter";

it.each([
  ["https://example.com/a", "https://example.com/a"],
  ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
  ["mailto:a@b.c", "mailto:a@b.c"],
  ["IRC://irc.example.net", "IRC://irc.example.net"],
  ["ircs://irc.example.net", "ircs://irc.example.net"],
  ["XMPP:a@b.c", "XMPP:a@b.c"],
  ["file:///etc/passwd", ""],
  ["data:text/html,<script>alert(1)</script>", ""],
  ["javascript:alert(1)", ""],
  ["JavaScript:alert(1)", ""],
  ["tel:123", ""],
  ["docs/guide.md", "docs/guide.md"],
  ["/path/to:thing", "/path/to:thing"],
  ["page?at=1:2", "page?at=1:2"],
  ["#part:one", "#part:one"],
  ["", ""],
])("%s -> %s", (url, expected) => {
  expect(filterUrl(url)).toBe(expected);
});
