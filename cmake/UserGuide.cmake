# The user guide beside the programs: Velto.html, made from the user sections of README.md. Help
# (F1) in Quintaro opens it in the desktop's browser.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_custom_command(OUTPUT ${VELTO_BIN_DIR}/Velto.html
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/UserGuide.py ${PROJECT_SOURCE_DIR}/README.md
            ${VELTO_BIN_DIR}/Velto.html
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/UserGuide.py
    COMMENT "User guide bin/Velto.html from README.md")
  add_custom_target(user_guide ALL DEPENDS ${VELTO_BIN_DIR}/Velto.html)
else()
  message(STATUS "No python3: the user guide bin/Velto.html is not made")
endif()
