// One toast at a time at the bottom centre of the window.

import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, isSilentError } from "../frame/route";

export type ToastTone = "ok" | "bad";

export interface Toast {
  (text: string, tone?: ToastTone): void;
  /** A failed call: its message (the code's own text unless given) as a "bad" toast, and nothing
   * for codes after which the window is already on its way elsewhere. */
  failed(code: string, message?: string): void;
}

function toastOf(show: (text: string, tone?: ToastTone) => void): Toast {
  return Object.assign(show, {
    failed: (code: string, message?: string) => {
      if (!isSilentError(code)) show(message ?? errorText(code), "bad");
    },
  });
}

const ToastContext = createContext<Toast>(toastOf(() => {}));

export const TOAST_MS = 3200;

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toast, setToast] = useState<{ text: string; tone: ToastTone; n: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const show = useMemo(
    () =>
      toastOf((text, tone = "ok") => {
        if (timer.current) clearTimeout(timer.current);
        seq.current += 1;
        setToast({ text, tone, n: seq.current });
        timer.current = setTimeout(() => setToast(null), TOAST_MS);
      }),
    [],
  );

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  return (
    <ToastContext.Provider value={show}>
      {children}
      <div className="toast-region" role="status" aria-live="polite">
        {toast && (
          <div key={toast.n} className={toast.tone === "bad" ? "toast rise bad" : "toast rise"}>
            {toast.text}
          </div>
        )}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): Toast {
  return useContext(ToastContext);
}
