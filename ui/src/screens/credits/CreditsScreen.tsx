// "/credits": the learner's balance of AI credits (read online, shared with the phone) and how
// credits work. Credits are bought on the phone, not here.

import { Icon, type IconName } from "../../components/Icon";
import { InlineSkeleton } from "../../components/skeleton";
import { RouteError, useRoute } from "../../frame/route";
import s from "./credits.module.css";

interface CreditsReply {
  balance?: unknown;
}

/** The balance with the Philippine digit grouping ("1,240"), or "—" without one. */
export function balanceText(balance: unknown): string {
  return typeof balance === "number" && Number.isFinite(balance) ? new Intl.NumberFormat("en-PH").format(balance) : "—";
}

const HOW: { icon: IconName; text: string }[] = [
  { icon: "tutor", text: "Each message to Velune spends credits based on the answer's length" },
  { icon: "bolt", text: "Credits never expire — use them at your pace" },
  { icon: "phone", text: "Top up in the VEXA app on your phone (Tutor › credits)" },
];

export function CreditsScreen() {
  const read = useRoute<CreditsReply>("local/credits", {});
  const balance = read.data?.balance;
  const known = typeof balance === "number" && Number.isFinite(balance);
  const offline = read.error instanceof RouteError && read.error.code === "offline";
  const line = known
    ? "Shared with your phone — spend them anywhere."
    : offline
      ? "Your balance shows when you're online."
      : "Your balance couldn't be loaded.";
  return (
    <div className="page" style={{ maxWidth: 720 }}>
      <h1 className="serif page-title">AI credits</h1>
      <p className="lede">What powers your Velune tutor chats.</p>

      <section className={s.card} aria-labelledby="credits-balance">
        <h2 id="credits-balance" className={s.heading}>
          Current balance
        </h2>
        {read.isPending ? (
          <InlineSkeleton rows={2} label="Asking for your balance" />
        ) : (
          <>
            <p className={s.balance}>
              <Icon name="bolt" size={22} />
              <span className={s.number} data-testid="credits-balance">
                {balanceText(balance)}
              </span>
              <span className={s.unit}>credits</span>
            </p>
            <p className={s.line}>{line}</p>
            {!known && (
              <button type="button" className="btn" onClick={() => void read.refetch()}>
                Try again
              </button>
            )}
          </>
        )}
      </section>

      <section className={s.card} aria-labelledby="credits-how">
        <h2 id="credits-how" className={s.heading}>
          How credits work
        </h2>
        <ul className={s.how}>
          {HOW.map((h) => (
            <li key={h.icon}>
              <Icon name={h.icon} size={18} />
              <span>{h.text}</span>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
