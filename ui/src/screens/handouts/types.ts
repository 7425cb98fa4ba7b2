// The "local/handout" reply's handout, as the reader reads it.

import type { Bookmark, HandoutDoc, Highlight } from "./document";

export interface HandoutView {
  id: string;
  title: string;
  kicker: string;
  subject: { id: string; name: string };
  contentVersion: number;
  online?: boolean;
  doc: HandoutDoc;
  images: Record<string, string>;
  reading: { completed: boolean; lastBlockId: string | null } | null;
  marks: Highlight[];
  bookmarks: Bookmark[];
  phoneNotes: string[];
  textBoxes: { id: string; blockId: string; text: string }[];
  prev: { id: string; title: string } | null;
  next: { id: string; title: string } | null;
}
