// The shapes the tutor screens read from the tutor routes.

export interface TutorMode {
  key: string;
  label: string;
  description?: string;
  icon?: string;
  accent?: string;
}

export interface ConversationSummary {
  id: string;
  title: string | null;
  modeKey?: string | null;
  starred?: boolean;
  updatedAt?: number;
}

export interface TutorHome {
  modes?: TutorMode[];
  balance?: number;
  exam?: { id: string; code?: string; name?: string } | null;
  examId?: string | null;
  conversations?: ConversationSummary[];
}

export interface ThreadItem {
  id: string;
  kind: string;
  text?: string | null;
  [field: string]: unknown;
}

export interface PickerTopic {
  id: string;
  name: string;
  scope?: string | null;
  status?: string | null;
}

export interface Picker {
  subjects: { id: string; name: string; topics: PickerTopic[] }[];
  recommendedSubjectId?: string | null;
  recommendedTopicId?: string | null;
}

export interface ConversationView {
  conversation: {
    id: string;
    title: string | null;
    modeKey?: string | null;
    starred?: boolean;
    contextTokens?: number;
    maxContextTokens?: number;
    isContextFull?: boolean;
    questionHelp?: boolean;
    handoutHelp?: boolean;
    updatedAt?: number;
  };
  thread: { items: ThreadItem[]; pending: { name: string; toolCallId: string } | null; failed?: boolean };
  picker: Picker | null;
  balance?: number;
}

export interface Budget {
  used: number;
  max: number;
  full: boolean;
  helpChat: boolean;
}

export function budgetFraction(b: Budget): number {
  if (b.full) return 1;
  return b.max > 0 ? Math.min(1, b.used / b.max) : 0;
}

export interface AskQuestion {
  where?: string;
  stem: string;
  stemImages?: string[];
  type: string;
  selectCount?: number | null;
  labelStyle?: string | null;
  options: { id: string; text: string; images?: string[]; isCorrect: boolean }[];
  picks?: string[];
  explanation?: string;
  explanationImages?: string[];
}
