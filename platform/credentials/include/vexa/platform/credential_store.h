// The operating system's credential store.
//
// The interface is the account side's port (`vexa::account::CredentialStore`: keyring_get,
// keyring_set, keyring_delete; a locked, refused or unreachable store is an error, never "no
// entry"); this layer supplies the Linux backend, the Secret Service through libsecret.
#pragma once

#include "vexa/account/credential_store.h"

#include <memory>

namespace vexa::platform {

using CredentialStore = account::CredentialStore;

// The credential store of this desktop session (the Secret Service on the session bus).
std::unique_ptr<CredentialStore> make_os_credential_store();

}  // namespace vexa::platform
