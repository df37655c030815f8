# The Debian package: `cpack --config CPackConfig.cmake` over a build lays out every install rule
# of the default component under /usr, so an install() added anywhere later (without a
# COMPONENT of its own) is packaged with no change here, and a rule given another component (a
# test program's, a benchmark's) is not.
include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bandkey)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Bandkey developers")
set(CPACK_PACKAGE_CONTACT "Bandkey developers <maintainers@bandkey.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "key images by a range of one channel")
# Debian's long description: lines of at most 80 columns. It names the frei0r filter and the
# Python module where the build has them (frei0r/ and python/ are added before this is
# included).
set(CPACK_PACKAGE_DESCRIPTION
    "bandkey keys images through the Bandkey effect module, as a host application\n\
would: it changes only the alpha of PNG, TIFF, OpenEXR and DPX files and their\n\
frame sequences, keeping every other channel, part, attribute and bit depth.\n\
It also draws the module's control, plays drags on it, prints histograms, and\n\
previews the key live in a window. This package holds the command, the module\n\
with its platform library in /usr/lib/bandkey/plug-ins, the manual page and\n\
the bash completion.")
if(TARGET bandkey_frei0r)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\
It also holds /usr/lib/frei0r-1/bandkey.so, a frei0r filter through which\n\
ffmpeg and MLT (melt, and the editors built on it) key every frame of a video\n\
with the module.")
endif()
if(TARGET bandkey_python)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\
And it holds the bandkey Python module for python3 (import bandkey), which keys\n\
NumPy arrays and image files through the same module.")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# Depends is what dpkg-shlibdeps finds the installed files need, and what a folder that installs
# more names in BANDKEY_PACKAGE_DEPENDS (the Python extension: its interpreter and NumPy).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_property(bandkey_package_depends GLOBAL PROPERTY BANDKEY_PACKAGE_DEPENDS)
list(JOIN bandkey_package_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
