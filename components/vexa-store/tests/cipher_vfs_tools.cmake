# The crash test's helper: commits a stream of transactions through the encryption VFS until killed.
add_executable(vexa_cipher_vfs_crash_tool ${CMAKE_CURRENT_LIST_DIR}/cipher_vfs_crash_tool.cc)
target_link_libraries(vexa_cipher_vfs_crash_tool PRIVATE vexa_store)
if(TARGET vexa_store_vfs_tests)
  add_dependencies(vexa_store_vfs_tests vexa_cipher_vfs_crash_tool)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/cipher_vfs_test.cc APPEND PROPERTY COMPILE_DEFINITIONS
               "VEXA_CIPHER_CRASH_TOOL=\"$<TARGET_FILE:vexa_cipher_vfs_crash_tool>\"")
endif()
