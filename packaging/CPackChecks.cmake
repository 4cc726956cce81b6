# Read by cpack for every generator. The programs look for their language file
# under the prefix the build was configured with, and a Debian package belongs
# in /usr: refuse a package whose programs would miss their files.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "A Debian package installs under /usr, but this build was configured "
                      "for ${CPACK_PACKAGING_INSTALL_PREFIX}: configure it again with "
                      "-DCMAKE_INSTALL_PREFIX=/usr, build it, then run cpack -G DEB.")
endif()
