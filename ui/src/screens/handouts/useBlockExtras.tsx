// What the reader adds beside and after a block of the document: "Play from here" when the
// handout has an episode, a mark where the learner wrote on the phone, and the phone's text boxes.

import { useCallback, useMemo, type RefObject } from "react";
import { AUDIO_CONTROLS_ATTR } from "./episode/useReaderEpisode";
import type { HandoutView } from "./types";
import s from "./handouts.module.css";

export function useBlockExtras(handout: HandoutView, hasAudio: boolean, playFromBlock: RefObject<(blockId: string) => void>) {
  const phoneNotes = useMemo(() => new Set(handout.phoneNotes), [handout.phoneNotes]);
  const boxesByBlock = useMemo(() => {
    const m = new Map<string, string[]>();
    for (const t of handout.textBoxes) m.set(t.blockId, [...(m.get(t.blockId) ?? []), t.text]);
    return m;
  }, [handout.textBoxes]);
  const aside = useCallback(
    (id: string) => (
      <>
        {hasAudio && (
          <button type="button" className={s.playFromHere} title="Play from here" aria-label="Play from here" {...{ [AUDIO_CONTROLS_ATTR]: "" }}
            onClick={() => playFromBlock.current(id)}>▶</button>
        )}
        {phoneNotes.has(id) && (
          <div className={s.phoneNote} title="You wrote on this part in the VEXA app. Your text boxes show below it; ink and note pages show on your phone.">Notes on your phone</div>
        )}
      </>
    ),
    [phoneNotes, hasAudio],
  );
  const after = useCallback(
    (id: string) => {
      const boxes = boxesByBlock.get(id);
      return boxes ? (
        <ul className={s.textBoxes} aria-label="Text boxes from your phone">
          {boxes.map((t, i) => <li key={i}><div className="kicker">Text box from your phone</div>{t}</li>)}
        </ul>
      ) : null;
    },
    [boxesByBlock],
  );
  return { aside, after };
}
