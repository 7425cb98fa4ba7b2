// Window protection: the window keeps handout content out of screen captures. The root element
// of the route table keeps the shell's setting in step with the path; protected screens wrap
// their content in `ProtectedContent`, which shows it only once the window is protected.

import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { Outlet, useLocation } from "react-router";
import { inShell, invoke } from "../frame/bridge";

// `wanted` follows the path at once; `confirmed` only once the shell has acknowledged that
// setting, so protected content never shows before the window is protected.
interface Protection {
  wanted: boolean;
  confirmed: boolean;
}

const ProtectedFlag = createContext(false);

export const isProtectedPath = (path: string) => path === "/handouts" || path.startsWith("/handouts/");

export function RootElement() {
  const { pathname } = useLocation();
  const wanted = isProtectedPath(pathname);
  // The window starts protected (the shell creates it so).
  const [protection, setProtection] = useState<Protection>({ wanted: true, confirmed: true });
  const calls = useRef(0);
  let current = protection;
  if (protection.wanted !== wanted) {
    current = { wanted, confirmed: false };
    setProtection(current);
  }
  useEffect(() => {
    if (!inShell()) return;
    const call = ++calls.current;
    invoke("capture_protect", { on: wanted }).then(
      () => {
        // Only the latest call may confirm, and only the setting it asked for.
        if (call !== calls.current) return;
        setProtection((p) => (p.wanted === wanted ? { wanted, confirmed: true } : p));
      },
      () => {
        /* a failed call leaves protected content hidden */
      },
    );
  }, [wanted]);
  const flag = wanted && (!inShell() || (current.wanted === wanted && current.confirmed));
  return (
    <ProtectedFlag.Provider value={flag}>
      <Outlet />
    </ProtectedFlag.Provider>
  );
}

/** Protected screens (handouts) wrap their content: it shows only once the window is protected. */
export function ProtectedContent({ fallback, children }: { fallback: ReactNode; children: ReactNode }) {
  return useContext(ProtectedFlag) ? <>{children}</> : <>{fallback}</>;
}
