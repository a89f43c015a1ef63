# orvane_windows_manifest(<target>)
# Gives a Windows program the project's application manifest, the one of the
# skin (skin/Orvane.manifest), as resource 1 of type 24. It sets the process
# code page to UTF-8, so the narrow texts the program keeps inside (paths,
# Chinese texts) reach the A functions and the C run-time unchanged on any
# system code page, asks for the common controls of version 6 and declares
# per-monitor DPI awareness (the kit scales its windows itself). The skin's
# resource script leaves the manifest out, so a program that links the skin
# carries this one manifest only. Does nothing outside Windows.
if(WIN32)
  enable_language(RC)
  set(ORVANE_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/../skin/Orvane.manifest)
  cmake_path(NORMAL_PATH ORVANE_MANIFEST_FILE)
  # windres looks for the manifest relative to where it runs: the script names it
  # by its full path.
  set(ORVANE_MANIFEST_RC ${CMAKE_BINARY_DIR}/OrvaneManifest.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/Manifest.rc.in ${ORVANE_MANIFEST_RC} @ONLY)
  set_property(SOURCE ${ORVANE_MANIFEST_RC} APPEND PROPERTY OBJECT_DEPENDS ${ORVANE_MANIFEST_FILE})
endif()

function(orvane_windows_manifest target)
  if(WIN32)
    target_sources(${target} PRIVATE ${ORVANE_MANIFEST_RC})
  endif()
endfunction()
