# Compresses one file as distributions compress man pages and changelogs:
# cmake -DGZIP=gzip -DIN=file -DOUT=file.gz -P gzip.cmake  (gzip -9n).
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT}.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "gzip ${IN} failed: ${rc}")
endif()
file(RENAME ${OUT}.part ${OUT})
