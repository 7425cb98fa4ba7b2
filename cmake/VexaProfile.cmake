# The build's profile: where the program points (its endpoints) and whether its test hooks are
# compiled in. Read before anything else is configured, so a build that must not exist stops at
# once.
#
#   release  a program for users: real https endpoints, no test hooks (the environment cannot
#            enable automation, name other endpoints or keys, a file keyring or test commands)
#   test     test builds (hooks allowed)
#   demo     the local demo backend of scripts/run (hooks allowed)
set(VEXA_ENDPOINT_PROFILE "release" CACHE STRING "Endpoint profile: release, test or demo")
set_property(CACHE VEXA_ENDPOINT_PROFILE PROPERTY STRINGS release test demo)
# Off unless asked for: a shipped program must not let its environment enable automation.
# scripts/build turns it on for the demo and test profiles only.
option(VEXA_TEST_HOOKS "Let test settings (environment) drive the program: automation, captured opener, test commands" OFF)

set(VEXA_API_BASE "https://api.vexa.invalid" CACHE STRING "Product API base URL (no trailing /)")
set(VEXA_AUTH_BASE "https://auth.vexa.invalid" CACHE STRING "Hosted authentication base URL")
set(VEXA_AUTH_PUBLISHABLE_KEY "" CACHE STRING "Publishable key of the hosted authentication service")
set(VEXA_SITE_BASE "https://www.vexa.invalid" CACHE STRING "Product web site (desktop sign-in page at /auth/desktop)")
set(VEXA_STORAGE_ORIGIN "https://storage.vexa.invalid" CACHE STRING
    "HTTPS origin of the hosted storage service (img-src of the security policy)")
set(VEXA_UPDATE_ENDPOINT "https://download.vexa.invalid/desktop/latest.json" CACHE STRING
    "Release manifest the updater reads")
set(VEXA_UPDATE_PUBKEY "" CACHE STRING "Update signature public key (base64 minisign key file)")

if(NOT VEXA_ENDPOINT_PROFILE MATCHES "^(release|test|demo)$")
  message(FATAL_ERROR "VEXA_ENDPOINT_PROFILE must be release, test or demo")
endif()

if(VEXA_ENDPOINT_PROFILE STREQUAL "release")
  if(VEXA_TEST_HOOKS)
    message(FATAL_ERROR "VEXA_TEST_HOOKS is for the test and demo profiles; a release build has no test hooks "
                        "(configure it without -DVEXA_TEST_HOOKS=ON)")
  endif()
  set(loopback "^[a-z]+://(127\\.|localhost([:/]|$)|\\[::1\\]|0\\.0\\.0\\.0)")
  # The backend, the sign-in service and the site: https, and never this computer.
  foreach(url VEXA_API_BASE VEXA_AUTH_BASE VEXA_SITE_BASE)
    if("${${url}}" MATCHES "${loopback}")
      message(FATAL_ERROR "${url} names a loopback host; only the test and demo profiles may")
    endif()
    if(NOT "${${url}}" MATCHES "^https://")
      message(FATAL_ERROR "${url} must be https in the release profile")
    endif()
  endforeach()
  # The update manifest (and the packages it names) and the storage origin: https, or plain http
  # to this computer only (a local mirror); never plain http across a network.
  foreach(url VEXA_UPDATE_ENDPOINT VEXA_STORAGE_ORIGIN)
    if(NOT "${${url}}" MATCHES "^https://" AND NOT "${${url}}" MATCHES "^http://(127\\.|localhost([:/]|$)|\\[::1\\])")
      message(FATAL_ERROR "${url} must be https (or http to a loopback host) in the release profile")
    endif()
  endforeach()
endif()

# The demo profile trusts the CA of the local demo backend (scripts/run keeps its state in
# <build>/demo-backend); no other profile trusts anything but the system's roots.
if(VEXA_ENDPOINT_PROFILE STREQUAL "demo")
  set(VEXA_DEMO_CA_FILE "${CMAKE_BINARY_DIR}/demo-backend/ca.pem")
else()
  set(VEXA_DEMO_CA_FILE "")
endif()

if(VEXA_TEST_HOOKS)
  set(VEXA_TEST_HOOKS_VALUE 1)
else()
  set(VEXA_TEST_HOOKS_VALUE 0)
endif()
