# Renders the manual page as plain text for systems without man(1):
#   cmake -DGROFF=groff -DPAGE=mkload.1 -DTEXT=mkload.txt -P render_man_page.cmake
# ASCII without overstrikes or escape sequences (-P-cbou) and without
# hyphenation, so that any editor shows it as it is.
execute_process(COMMAND "${GROFF}" -man -rHY=0 -Tascii -P-cbou
                INPUT_FILE "${PAGE}" OUTPUT_FILE "${TEXT}.new" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${TEXT}.new")
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
file(RENAME "${TEXT}.new" "${TEXT}")
