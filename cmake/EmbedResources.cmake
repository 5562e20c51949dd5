# Script mode: writes OUTPUT, a C++ file holding each file of RESOURCES
# ("id;file;id;file...") as a byte array registered under TYPE and its id.
set(text "// Generated from the resource files; do not edit.\n#include \"platform/sim/embedded_resources.h\"\n\nnamespace {\n")
list(LENGTH RESOURCES count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR fileIndex "${index} + 1")
  list(GET RESOURCES ${index} id)
  list(GET RESOURCES ${fileIndex} file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
  # An empty file still needs an array of one element; its size stays 0.
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND text "\nconst uint8_t kResource${id}[] = {\n  ${bytes}};\n"
         "const kvr::platform::sim::EmbeddedResource kRegister${id}(\"${TYPE}\", ${id}, kResource${id}, ${size});\n")
endforeach()
string(APPEND text "\n}  // namespace\n")
file(WRITE ${OUTPUT} "${text}")
