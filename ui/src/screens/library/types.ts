// The library's replies as the screens read them.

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
  folderId: string | null;
  createdAt: number;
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

export interface DetailCard {
  id: string;
  front: string;
  back: string;
  cardType: string;
  updatedAt: number | null;
}

export interface DeckDetail {
  deck: DeckItem;
  cards: DetailCard[];
  images: Record<string, string>;
}

export interface LibraryReply {
  index: { folders: FolderItem[]; tests: TestItem[]; decks: DeckItem[]; exams?: LibraryExam[] };
  examId: string | null;
  test: import("../test/logic").TestDetail | null;
  deck: DeckDetail | null;
}

export type Shelf = "tests" | "decks";

export interface LibraryExam {
  id: string;
  code: string;
  name: string;
  subjects: { id: string; name: string }[];
}
