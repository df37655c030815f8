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
file(RELATIVE_PATH BANDKEY_BIN_TO_PLUGINS /${BANDKEY_INSTALL_BINDIR} /${BANDKEY_INSTALL_PLUGINDIR})
set_target_properties(bandkey PROPERTIES INSTALL_RPATH "\$ORIGIN/${BANDKEY_BIN_TO_PLUGINS}")
