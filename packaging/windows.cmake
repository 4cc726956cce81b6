# What Windows users get, in two forms made from one install: a ZIP with the
# programs at its top and an installer (NSIS) that puts the same files under
# Program Files, adds a Start-menu entry for the window and registers its
# uninstaller. The language file and its icon sit in Language\ beside the
# programs, where they look for them. `cpack -G ZIP` and `cpack -G NSIS` in
# the cross build make them.
set(TAVRO_WINDOWS_COMPONENT windows)
install(TARGETS tavro-update-cli RUNTIME DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})
if(TARGET tavro-sim)
  install(TARGETS tavro-sim RUNTIME DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/Language/Eng.ini DESTINATION Language COMPONENT ${TAVRO_WINDOWS_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})

# The window with the part of Qt it loads: three DLLs, the Windows platform
# plugin and the native style, and the compiler's runtime DLLs that Qt's
# DLLs need (the programs themselves link it statically).
set(TAVRO_NOTICE_PARTS hidapi CLI11 libsodium xxhash mingw-w64-runtime gcc-runtime)
if(TARGET tavro-update)
  install(TARGETS tavro-update RUNTIME DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})
  install(FILES ${CMAKE_BINARY_DIR}/Language/tavro-update.png DESTINATION Language
          COMPONENT ${TAVRO_WINDOWS_COMPONENT})
  if(NOT TAVRO_QT_PREFIX)
    get_filename_component(TAVRO_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
  endif()
  set(TAVRO_QT_DLLS Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  list(TRANSFORM TAVRO_QT_DLLS PREPEND ${TAVRO_QT_PREFIX}/bin/)
  install(FILES ${TAVRO_QT_DLLS} DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})
  install(FILES ${TAVRO_QT_PREFIX}/plugins/platforms/qwindows.dll DESTINATION platforms
          COMPONENT ${TAVRO_WINDOWS_COMPONENT})
  install(FILES ${TAVRO_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles
          COMPONENT ${TAVRO_WINDOWS_COMPONENT})
  list(APPEND TAVRO_NOTICE_PARTS Qt)
endif()

# The licences of everything the programs contain: hidapi, CLI11, libsodium,
# xxhash and the compiler's runtime linked statically (gathered by
# scripts/windows-deps), Qt loaded as DLLs (scripts/windows-qt records the
# Debian source it was built from and how to build it again).
set(TAVRO_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
file(WRITE ${TAVRO_NOTICES} "tavro-update for Windows contains the following software, under these licences.\n")
set(TAVRO_NOTICES_FOUND)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH TAVRO_QT_PREFIX)
  foreach(part IN LISTS TAVRO_NOTICE_PARTS)
    set(licence ${prefix}/share/licenses/${part}.txt)
    if(part STREQUAL "Qt")
      set(licence ${prefix}/share/licenses/Qt-LGPL-3.0.txt)
    endif()
    if(EXISTS ${licence} AND NOT part IN_LIST TAVRO_NOTICES_FOUND)
      file(READ ${licence} text)
      if(part STREQUAL "Qt")
        file(READ ${prefix}/BUILT-FROM.txt origin)
        set(text "${origin}\nThe Qt DLLs may be replaced by other builds of the same Qt version.\n\n${text}")
      endif()
      file(APPEND ${TAVRO_NOTICES} "\n==== ${part} ====\n\n${text}")
      list(APPEND TAVRO_NOTICES_FOUND ${part})
    endif()
  endforeach()
endforeach()
list(LENGTH TAVRO_NOTICE_PARTS wanted)
list(LENGTH TAVRO_NOTICES_FOUND found)
if(found LESS wanted)
  message(WARNING "The licences of the linked libraries were not all found (${TAVRO_NOTICES_FOUND} of "
                  "${TAVRO_NOTICE_PARTS}; scripts/windows-deps and scripts/windows-qt gather them): "
                  "the notices are incomplete.")
endif()
install(FILES ${TAVRO_NOTICES} DESTINATION . COMPONENT ${TAVRO_WINDOWS_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT ${TAVRO_WINDOWS_COMPONENT})

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME tavro-update)
set(CPACK_PACKAGE_VENDOR Tavro)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_COMPONENTS_ALL ${TAVRO_WINDOWS_COMPONENT})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_WINDOWS_DISPLAY_NAME "tavro-update")
set(CPACK_COMPONENT_WINDOWS_REQUIRED ON)
set(CPACK_COMPONENT_WINDOWS_HIDDEN ON)

# The installer: per machine under Program Files, the licence to accept, a
# Start-menu entry for the window, an uninstaller in Add/Remove Programs.
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavro-update)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY tavro-update)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for 64-bit programs: the real Program Files and the
# registry's own view, not the 32-bit ones.
set(CPACK_NSIS_EXECUTABLE ${CMAKE_SOURCE_DIR}/packaging/windows/makensis-amd64)
set(CPACK_NSIS_PACKAGE_NAME "tavro-update ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "tavro-update")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
if(TARGET tavro-update)
  set(CPACK_PACKAGE_EXECUTABLES tavro-update tavro-update)
  set(CPACK_NSIS_INSTALLED_ICON_NAME tavro-update.exe)
  set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/icons/tavro-update.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/icons/tavro-update.ico)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/windows/CPackOptions.cmake)
include(CPack)
