// A scripted HTTPS update server for the updater's tests:
//   node update_server.mjs DIR
// Serves with DIR/server.pem and DIR/server.key on a loopback port, which it
// prints as its first line. Each request's path (without the query) is looked
// up in DIR/routes.json, read afresh every time:
//   {"status": 204} | {"json": {...}} | {"file": "NAME"} | {"file": "NAME", "cutAt": BYTES}
//   | {"endless": true} | {"endless": true, "statedLength": BYTES}
// "cutAt" announces the whole file but closes the connection after that many
// bytes. "endless" sends bytes until the client goes away, announcing no
// length or the stated one. Every request line is appended to
// DIR/requests.log.
import { appendFileSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";

const dir = process.argv[2];
const server = createServer(
  { cert: readFileSync(join(dir, "server.pem")), key: readFileSync(join(dir, "server.key")) },
  (req, res) => {
    appendFileSync(join(dir, "requests.log"), `${req.method} ${req.url}\n`);
    const path = new URL(req.url, "https://localhost").pathname;
    const routes = JSON.parse(readFileSync(join(dir, "routes.json"), "utf8"));
    const route = routes[path];
    if (route === undefined) {
      res.writeHead(404).end("not found");
    } else if (route.status !== undefined) {
      res.writeHead(route.status).end();
    } else if (route.endless) {
      const head = { "Content-Type": "application/gzip" };
      if (route.statedLength !== undefined) head["Content-Length"] = route.statedLength;
      res.writeHead(200, head);
      const piece = Buffer.alloc(64 * 1024, 0x5a);
      let open = true;
      res.on("close", () => {
        open = false;
      });
      const pump = () => {
        while (open) {
          if (!res.write(piece)) return void res.once("drain", pump);
        }
      };
      pump();
    } else if (route.json !== undefined) {
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(route.json));
    } else {
      const file = join(dir, route.file);
      const data = readFileSync(file);
      res.writeHead(200, {
        "Content-Type": "application/gzip",
        "Content-Length": statSync(file).size,
      });
      if (route.cutAt === undefined) {
        res.end(data);
      } else {
        res.write(data.subarray(0, route.cutAt), () => res.socket.destroy());
      }
    }
  },
);
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${server.address().port}\n`);
});
