// A tiny static server for the built UI on 127.0.0.1, answering like the shell's app protocol:
// exact path, then ".html", then "/index.html", else the UI page; HTML carries the production
// Content-Security-Policy.

import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

export const STORAGE_ORIGIN = "https://storage.vexa.test";

export const PRODUCTION_CSP =
  "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; " +
  `img-src 'self' data: blob: vexa-asset: http://vexa-asset.localhost vexa-blob: http://vexa-blob.localhost ${STORAGE_ORIGIN}; ` +
  "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

async function resolve(root, urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath);
  } catch {
    return join(root, "index.html");
  }
  if (path === "/" || path === "") return join(root, "index.html");
  const base = normalize(join(root, path));
  if (!base.startsWith(root + sep)) return join(root, "index.html");
  for (const candidate of [base, `${base}.html`, join(base, "index.html")]) {
    if (await isFile(candidate)) return candidate;
  }
  return join(root, "index.html");
}

/** Serves `root` on 127.0.0.1 at a free port; resolves to {url, close}. */
export function serve(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const file = await resolve(root, url.pathname);
    try {
      const data = await readFile(file);
      const type = TYPES[extname(file)] ?? "application/octet-stream";
      const headers = { "content-type": type, "cache-control": "no-store" };
      if (type.startsWith("text/html")) headers["content-security-policy"] = PRODUCTION_CSP;
      res.writeHead(200, headers);
      res.end(data);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((ok) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      ok({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}
