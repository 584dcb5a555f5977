# cmake -DSOURCE_DIR=<top of the sources> -DPO4A_UPDATEPO=<po4a-updatepo>
#       -DOUTPUT=<file.pot> -P ExtractManual.cmake
#
# Collects the text of every manual page (packaging/*.1.in) into the
# template OUTPUT, the one that man/<language>.po translates.
foreach(required SOURCE_DIR PO4A_UPDATEPO OUTPUT)
  if(NOT ${required})
    message(FATAL_ERROR "ExtractManual.cmake: ${required} is not set")
  endif()
endforeach()

file(GLOB pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/packaging/*.1.in)
list(SORT pages)
set(masters)
foreach(page ${pages})
  list(APPEND masters -m ${page})
endforeach()
# po4a-updatepo merges into an existing file: a template starts afresh.
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${PO4A_UPDATEPO} -f man -M UTF-8 --package-name ajustecupons
          --copyright-holder "ajustecupons developers"
          --msgid-bugs-address ajustecupons@example.org ${masters} -p ${OUTPUT}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "po4a-updatepo could not collect the manual pages' text (${failed})")
endif()
