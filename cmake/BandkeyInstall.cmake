# The installed layout: a plug-ins folder holding the module with the platform library it
# imports beside it (the module finds it through $ORIGIN), and the bandkey command in bin/,
# whose run-time path reaches that library in the plug-ins folder.
#
# On Windows the platform library belongs beside the host's executable, not the module, so the
# cross build installs nothing.
include_guard(GLOBAL)
if(BANDKEY_WINDOWS)
  return()
endif()

set(BANDKEY_INSTALL_BINDIR bin)
set(BANDKEY_INSTALL_PLUGINDIR lib/bandkey/plug-ins)

install(TARGETS Bandkey bandkey_platform LIBRARY DESTINATION ${BANDKEY_INSTALL_PLUGINDIR})
install(TARGETS bandkey RUNTIME DESTINATION ${BANDKEY_INSTALL_BINDIR})

# Each installed file is linked with its installed run-time path, in the build tree too: CMake's
# edit of the path at install time pads the build tree's path with empty entries, which the
# loader reads as the current folder. So the paths start from $ORIGIN and hold in both trees:
# the module's finds the platform library beside it in either, and the command's looks in the
# plug-ins folder, then beside itself, where the build tree keeps that library.
set_target_properties(Bandkey bandkey_platform bandkey PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
file(RELATIVE_PATH BANDKEY_BIN_TO_PLUGINS /${BANDKEY_INSTALL_BINDIR} /${BANDKEY_INSTALL_PLUGINDIR})
set_target_properties(bandkey PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${BANDKEY_BIN_TO_PLUGINS};\$ORIGIN")
