// The study overview as "local/study" answers it.

export interface StudyExam {
  id: string;
  name: string;
  shortName: string;
  code?: string;
  major?: number;
  minor?: number;
  pvpEnabled?: boolean;
}

export interface Subtopic {
  id: string;
  name: string;
  questions?: number;
  hasHandout?: boolean;
  handoutId: string | null;
}

export interface Topic {
  id: string;
  name: string;
  questions: number;
  subtopics: Subtopic[];
}

export interface TopicStat {
  answered: number;
  mastery: number;
  wrong: number;
}

export interface Subject {
  id: string;
  name: string;
  questions: number;
  topics: Topic[];
  quickReferenceId: string | null;
  mastery: number;
  answered: number;
  topicStats?: Record<string, TopicStat>;
}

export interface ActiveQuiz {
  id: string;
  mode: string;
  scopeId?: string | null;
  subjectId: string | null;
  topicId: string | null;
  answered: number;
  total: number;
}

export interface RemoteQuiz {
  sessionId: string;
  mode: string;
  subjectId: string | null;
  topicId: string | null;
  title?: string | null;
  answered: number;
  total: number;
}

export interface RandomSubject {
  subjectId: string;
  total: number;
  pass: number;
  done: number;
  drawn: number;
  accuracy: number;
}

export interface RandomProgress {
  subjects: RandomSubject[];
  drawn: number;
  rollingPercent: number;
  rollingSample: number;
  rollingWindow?: number;
  cadence7d: boolean[];
}

export interface StudyOverview {
  exams: { id: string; shortName: string; name?: string }[];
  exam: StudyExam | null;
  subjects: Subject[];
  counts: { bookmarks: number; mistakes: number; sessions: number };
  active: ActiveQuiz[];
  remote: RemoteQuiz[];
  passingPercent?: number;
  random?: RandomProgress;
}

export interface StudyReply {
  overview: StudyOverview;
  settings: Record<string, unknown>;
}
