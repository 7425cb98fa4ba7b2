// The account gate: until the account is usable the window shows this instead of the
// application: the sign-in screen, or a page that says why this computer cannot start yet and
// offers the action that helps. Every state has a page with a way forward (`statePage`).

import type { Access } from "../../frame/account";
import { GatePage } from "../common/gate";
import { SignedOut } from "./SignInScreen";
import { statePage } from "./StatePages";

export function AccountGate({ access, hasUser = false }: { access: Access; hasUser?: boolean }) {
  if (access?.state === "signed_out") return <SignedOut reason={access.reason} />;
  // Each page follows one the learner acted on (sign-in started, a retry): the focus goes to its way forward.
  return <GatePage {...statePage(access, hasUser)} landFocus />;
}
