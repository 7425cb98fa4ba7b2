// Ids taken from the page address are checked before any read.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const SESSION_ID = /^[A-Za-z0-9_-]{1,160}$/;
const ITEM_ID = /^[A-Za-z0-9_-]{1,100}$/;

export const isUuid = (id: string | undefined | null): id is string => !!id && UUID.test(id);
/** Session and history ids: 1 to 160 letters, digits, "_" and "-". */
export const isSessionId = (id: string | undefined | null): id is string => !!id && SESSION_ID.test(id);
/** Library item ids (own tests, decks): 1 to 100 letters, digits, "_" and "-". */
export const isItemId = (id: string | undefined | null): id is string => !!id && ITEM_ID.test(id);
