# cmake -DINPUT=<page.1.in> -DOUTPUT=<page.1> -DPROJECT_VERSION=<version>
#       -P ConfigurePage.cmake
#
# A translated manual page gets the version the way the English one does
# (configure_file at configure time), only later, once po4a has made it.
configure_file(${INPUT} ${OUTPUT} @ONLY)
