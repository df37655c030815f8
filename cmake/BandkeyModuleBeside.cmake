# bandkey_module_beside(TARGET FOLDER): after TARGET is built, links the module and the platform
# library it imports into FOLDER, where a front end built there (the Python extension, the frei0r
# plug-in) finds them in the build tree as it finds them installed.
include_guard(GLOBAL)
function(bandkey_module_beside target folder)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../$<TARGET_FILE_NAME:Bandkey>
            ${folder}/$<TARGET_FILE_NAME:Bandkey>
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../$<TARGET_FILE_NAME:bandkey_platform>
            ${folder}/$<TARGET_FILE_NAME:bandkey_platform>
    VERBATIM)
endfunction()
