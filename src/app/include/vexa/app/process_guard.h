// What the program does to its own process before anything else: the process holds account keys
// and decrypted pages, so a crash must not write them into a core file, and its TLS sessions'
// keys must not be written anywhere.
#pragma once

namespace vexa::app {

// True in builds for users (no test hooks); test builds keep core dumps for debugging.
bool core_dumps_forbidden_in_this_build();

// Marks the process as not dumpable (no core file, no ptrace attach by other processes of the
// same user) and sets its core file size limit to 0. True when both took effect.
bool forbid_core_dumps();

// Removes SSLKEYLOGFILE from the environment: libcurl writes every TLS session's keys to the file
// it names. Call it while the process has a single thread, before the HTTP client starts (builds
// for users; test builds keep it for debugging their traffic).
void forget_tls_key_log();

}  // namespace vexa::app
