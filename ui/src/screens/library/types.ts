// The library's replies as the screens read them.

import type { StoredQuestion } from "../common/library";

export interface FolderItem {
  id: string;
  parentId: string | null;
  kind: "test" | "deck";
  name: string;
}

export interface ListingItem {
  id: string;
  title: string;
  subjectId?: string | null;
  subjectName: string;
  topicName?: string | null;
  isNew?: boolean;
  folderId: string | null;
  createdAt: number;
  updatedAt?: number | null;
  examCode?: string | null;
  sourceListingId?: string | null;
  published?: { listingId?: string | null } | null;
}

export interface DeckItem extends ListingItem {
  cardCount: number;
  mastery: { new: number; learning: number; almost: number; mastered: number };
  due: number;
}

export interface TestItem extends ListingItem {
  testType: string;
  questionCount: number;
  attemptCount: number;
  bestCorrect: number | null;
  pointsPossible: number | null;
}

export type Item = TestItem | DeckItem;

export interface DetailCard {
  id: string;
  front: string;
  back: string;
  cardType: string;
  state?: number | null;
  stability?: number | null;
  due?: number | null;
  firstReviewedAt?: number | null;
  updatedAt: number | null;
}

export interface DeckDetail {
  deck: DeckItem;
  cards: DetailCard[];
  images: Record<string, string>;
  publishedCurrent?: boolean;
}

export interface TestDetailReply {
  test: TestItem;
  items: StoredQuestion[];
  images?: Record<string, string>;
  version: unknown;
  labelStyle?: string | null;
  publishedCurrent?: boolean;
}

export interface LibraryIndex {
  folders: FolderItem[];
  tests: TestItem[];
  decks: DeckItem[];
  exams?: LibraryExam[];
}

export interface LibraryReply {
  index: LibraryIndex;
  examId: string | null;
  test: TestDetailReply | null;
  deck: DeckDetail | null;
}

export type Shelf = "tests" | "decks";

export interface LibraryExam {
  id: string;
  code: string;
  name: string;
  subjects: { id: string; name: string }[];
}
