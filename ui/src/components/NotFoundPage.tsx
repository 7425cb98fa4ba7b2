// The page of a path that leads nowhere (the catch-all route, a screen whose record is gone)
// and the body of the route error page.

import { Link } from "./nav";

export function NotFoundPage({ notFound = false }: { notFound?: boolean }) {
  return (
    <div className="page not-found" style={{ maxWidth: 640 }}>
      <div className="kicker">{notFound ? "404" : "ERROR"}</div>
      <h1 className="serif page-title">{notFound ? "Nothing here." : "Something went wrong."}</h1>
      <p className="lede">{notFound ? "That page doesn't exist in the desktop app." : "Try again, or go back Home."}</p>
      <Link href="/" className="btn">
        Back to Home
      </Link>
    </div>
  );
}
