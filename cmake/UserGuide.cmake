# The user guide beside the programs: Velto.html, made from the user sections of README.md and the
# pages under docs/ that it lists for users (cmake/UserGuide.py says how it tells them from the
# pages for developers). Help (F1) in Quintaro and the test tools opens it in the desktop's browser.
# Making it checks the documents: a page under docs/ that the README does not link, or a link
# between them that leads nowhere, fails the build. The glob is made again at each build, so a new
# page is checked as soon as it is there.
find_package(Python3 COMPONENTS Interpreter)
file(GLOB VELTO_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
if(Python3_Interpreter_FOUND)
  add_custom_command(OUTPUT ${VELTO_BIN_DIR}/Velto.html
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/UserGuide.py ${PROJECT_SOURCE_DIR}
            ${VELTO_BIN_DIR}/Velto.html
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${VELTO_DOC_PAGES} ${PROJECT_SOURCE_DIR}/cmake/UserGuide.py
    COMMENT "User guide bin/Velto.html from README.md and docs/")
  add_custom_target(user_guide ALL DEPENDS ${VELTO_BIN_DIR}/Velto.html)
else()
  message(STATUS "No python3: the user guide bin/Velto.html is not made")
endif()
