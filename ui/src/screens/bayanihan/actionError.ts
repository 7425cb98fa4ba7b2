// The words for a failed catalogue action (add, update, unpublish, report): the library's.

import { errorText } from "../../frame/route";
import { libraryErrorText } from "../common/library";

export const actionError = (error: string, reason?: string) => libraryErrorText(error, reason, errorText);
