# The publisher key built into the installer: the cache option PublisherKey,
# the base64 line of the publisher's NAME.pub (orvane-publish keygen; what
# minisign -P takes). Without one the build carries the demo's key pair of
# this checkout, build/demo-key/publisher.{key,pub} (tools/demo_key.py makes
# it on first use), which the demo package service signs with; such a build
# must not ship.
#
# Sets ORVANE_BUILT_IN_PUBLISHER_KEY, and ORVANE_DEMO_KEY_DIR when the demo
# key is the one built in.

set(PublisherKey "" CACHE STRING
  "publisher's public key: the base64 line of NAME.pub (empty: the demo key of build/demo-key)")
option(RequireSignedPackages "refuse packages that come without a signed manifest" ON)

if(PublisherKey STREQUAL "")
  find_program(ORVANE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT ORVANE_PYTHON3)
    find_program(ORVANE_PYTHON3 NAMES python3 REQUIRED)
  endif()
  set(ORVANE_DEMO_KEY_DIR ${CMAKE_SOURCE_DIR}/build/demo-key)
  execute_process(COMMAND ${ORVANE_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/demo_key.py ${ORVANE_DEMO_KEY_DIR}
    RESULT_VARIABLE _demo_key_result ERROR_VARIABLE _demo_key_error)
  if(NOT _demo_key_result EQUAL 0)
    message(FATAL_ERROR "The demo key pair could not be made: ${_demo_key_error}")
  endif()
  file(STRINGS ${ORVANE_DEMO_KEY_DIR}/publisher.pub _demo_key_lines)
  list(GET _demo_key_lines 1 ORVANE_BUILT_IN_PUBLISHER_KEY)
  # A new demo key pair (the folder removed) configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANE_DEMO_KEY_DIR}/publisher.pub)
  message(STATUS "Publisher key: the DEMO key ${ORVANE_BUILT_IN_PUBLISHER_KEY} of ${ORVANE_DEMO_KEY_DIR} "
    "(for the demo and the tests; never ship this build: set -DPublisherKey=...)")
else()
  set(ORVANE_BUILT_IN_PUBLISHER_KEY "${PublisherKey}")
  message(STATUS "Publisher key: ${PublisherKey}")
endif()

# An Ed25519 public key in minisign's form is 42 bytes: 56 base64 characters
# beginning "RW" (the algorithm "Ed").
string(LENGTH "${ORVANE_BUILT_IN_PUBLISHER_KEY}" _key_length)
if(NOT _key_length EQUAL 56 OR NOT ORVANE_BUILT_IN_PUBLISHER_KEY MATCHES "^RW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "PublisherKey must be the base64 line of a minisign public key (NAME.pub's second "
    "line, 56 characters beginning RW), not \"${ORVANE_BUILT_IN_PUBLISHER_KEY}\"")
endif()
