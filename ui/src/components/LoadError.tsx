export interface LoadErrorProps {
  onRetry: () => void;
  message?: string;
}

/** The error card of a screen read that failed. */
export function LoadError({ onRetry, message = "We couldn\u2019t open this on your computer just now." }: LoadErrorProps) {
  return (
    <div className="page load-error" style={{ maxWidth: 720 }}>
      <div className="card load-error-card" role="alert">
        <p className="load-error-msg">{message}</p>
        <button type="button" className="btn" onClick={onRetry}>
          Try again
        </button>
      </div>
    </div>
  );
}
